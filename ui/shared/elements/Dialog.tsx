import { useEffect, useId, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';

export type DialogSize = 'sm' | 'md' | 'lg';

export interface DialogProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  description?: ReactNode;
  /** A short line above the title (for example the step of a guide). */
  eyebrow?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  size?: DialogSize;
  /** Accessible name of the close button at the top right. */
  closeLabel?: string;
  /** The dialog's accessible name when it is not its title. */
  label?: string;
}

// Dialogs can open over each other (a confirmation over a form). Only the
// topmost one answers Escape, and page scrolling stays locked until the last
// one closes.
const openDialogs: symbol[] = [];
let savedOverflow = '';

function lockScroll(): void {
  if (openDialogs.length === 0) {
    savedOverflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
  }
}

function unlockScroll(): void {
  if (openDialogs.length === 0) document.body.style.overflow = savedOverflow;
}

const focusableSelector =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function DialogPanel({ onClose, title, description, eyebrow, children, footer, size = 'md', closeLabel = 'Cerrar', label }: Omit<DialogProps, 'open'>) {
  const titleId = useId();
  const descriptionId = useId();
  const panelRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  // Taken while rendering, before a field inside with autoFocus takes the focus.
  const [previouslyFocused] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));

  useEffect(() => {
    const token = Symbol('dialog');
    lockScroll();
    openDialogs.push(token);

    // Fields with autoFocus have taken the focus already; otherwise the
    // panel itself holds it so that Tab starts inside the dialog.
    const panel = panelRef.current;
    if (panel && !panel.contains(document.activeElement)) panel.focus({ preventScroll: true });

    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (openDialogs[openDialogs.length - 1] !== token) return;
      event.preventDefault();
      onCloseRef.current();
    };
    document.addEventListener('keydown', onKeyDown);

    return () => {
      document.removeEventListener('keydown', onKeyDown);
      const index = openDialogs.indexOf(token);
      if (index >= 0) openDialogs.splice(index, 1);
      unlockScroll();
      // The panel leaves the page before this runs when the dialog really
      // closes. Still on the page, it is only being set up again (React's
      // development check runs every effect twice): the focus stays where it is,
      // on a field with autoFocus for example.
      if (panel?.isConnected) return;
      if (previouslyFocused && previouslyFocused.isConnected) previouslyFocused.focus({ preventScroll: true });
    };
  }, [previouslyFocused]);

  const onBackdropMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget && event.button === 0) onCloseRef.current();
  };

  // Tab and Shift+Tab cycle through the dialog's own controls.
  const onPanelKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Tab' || !panelRef.current) return;
    const items = Array.from(panelRef.current.querySelectorAll<HTMLElement>(focusableSelector)).filter(
      (element) => element.offsetParent !== null || element === document.activeElement,
    );
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === panelRef.current)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return createPortal(
    <div className="mk-dialog-backdrop" onMouseDown={onBackdropMouseDown} data-testid="dialog-backdrop">
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={label === undefined ? titleId : undefined}
        aria-label={label}
        aria-describedby={description !== undefined ? descriptionId : undefined}
        tabIndex={-1}
        className={`mk-dialog mk-dialog--${size}`}
        onKeyDown={onPanelKeyDown}
      >
        <div className="mk-dialog__header">
          {eyebrow !== undefined && <div className="mk-dialog__eyebrow">{eyebrow}</div>}
          <h2 id={titleId} className="mk-dialog__title">
            {title}
          </h2>
          {description !== undefined && (
            <p id={descriptionId} className="mk-dialog__description">
              {description}
            </p>
          )}
        </div>
        <button type="button" className="mk-dialog__close" aria-label={closeLabel} title={closeLabel} onClick={() => onCloseRef.current()}>
          <X size={18} aria-hidden="true" />
        </button>
        <div className="mk-dialog__body">{children}</div>
        {footer !== undefined && <div className="mk-dialog__footer">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}

/**
 * A modal dialog over a dimmed backdrop. Escape, a press on the backdrop
 * itself and the close button call onClose; the page does not scroll while it
 * is open.
 */
export function Dialog({ open, ...rest }: DialogProps) {
  if (!open) return null;
  return <DialogPanel {...rest} />;
}
