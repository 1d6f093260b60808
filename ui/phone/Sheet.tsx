import { useEffect, useId, type ReactNode } from 'react';
import { X } from 'lucide-react';

export interface SheetProps {
  title: ReactNode;
  subtitle?: ReactNode;
  onClose: () => void;
  children: ReactNode;
  /** Centred card instead of a sheet rising from the bottom. */
  center?: boolean;
  closeLabel?: string;
}

/** A dialog that rises from the bottom of the phone, where the thumb is. */
export function Sheet({ title, subtitle, onClose, children, center, closeLabel = 'Cerrar' }: SheetProps) {
  const titleId = useId();
  useEffect(() => {
    const previous = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      document.body.style.overflow = previous;
      window.removeEventListener('keydown', onKey);
    };
  }, [onClose]);
  return (
    <div className="ph-sheet-back" onClick={(event) => event.target === event.currentTarget && onClose()}>
      <div className={center ? 'ph-sheet ph-sheet--center' : 'ph-sheet'} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="ph-sheet__head">
          <div style={{ flex: 1, minWidth: 0 }}>
            <h2 className="ph-sheet__title" id={titleId}>
              {title}
            </h2>
            {subtitle ? <p className="ph-sheet__sub">{subtitle}</p> : null}
          </div>
          <button type="button" className="ph-icon-btn" aria-label={closeLabel} onClick={onClose}>
            <X size={20} />
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}
