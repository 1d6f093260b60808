import { cloneElement, useState, type FocusEvent, type MouseEvent, type ReactElement } from 'react';
import { createPortal } from 'react-dom';

interface TriggerProps {
  onMouseEnter?: (event: MouseEvent<HTMLElement>) => void;
  onMouseLeave?: (event: MouseEvent<HTMLElement>) => void;
  onFocus?: (event: FocusEvent<HTMLElement>) => void;
  onBlur?: (event: FocusEvent<HTMLElement>) => void;
}

function focusVisible(element: HTMLElement): boolean {
  try {
    return element.matches(':focus-visible');
  } catch {
    return false;
  }
}

/**
 * A dark label shown to the right of its trigger while the pointer rests on it
 * or it has the keyboard focus. It is drawn over everything (outside any
 * scrolling or clipped container) and is hidden from assistive technology: the
 * trigger carries its own accessible name.
 */
export function Tooltip({ label, children, disabled = false }: { label: string; children: ReactElement<TriggerProps>; disabled?: boolean }) {
  const [anchor, setAnchor] = useState<DOMRect | null>(null);
  const show = (element: HTMLElement) => setAnchor(element.getBoundingClientRect());
  const hide = () => setAnchor(null);
  const props = children.props;
  const trigger = cloneElement(children, {
    onMouseEnter: (event: MouseEvent<HTMLElement>) => {
      props.onMouseEnter?.(event);
      show(event.currentTarget);
    },
    onMouseLeave: (event: MouseEvent<HTMLElement>) => {
      props.onMouseLeave?.(event);
      hide();
    },
    onFocus: (event: FocusEvent<HTMLElement>) => {
      props.onFocus?.(event);
      // Only keyboard focus shows it: focus given back by a closing dialog does not.
      if (focusVisible(event.currentTarget)) show(event.currentTarget);
    },
    onBlur: (event: FocusEvent<HTMLElement>) => {
      props.onBlur?.(event);
      hide();
    },
  });
  return (
    <>
      {trigger}
      {anchor &&
        !disabled &&
        createPortal(
          <div className="mk-tooltip" aria-hidden="true" style={{ left: anchor.right + 10, top: anchor.top + anchor.height / 2 }}>
            {label}
          </div>,
          document.body,
        )}
    </>
  );
}
