// Prints a standalone HTML page through the web view's own print dialog, from
// an invisible frame so the application stays as it is behind the dialog.

import { errorText, hostInvoke } from '../../core';
import type { PrintPaper } from './receiptHtml';

export const printFrameTitle = 'Impresión de comprobante';
/** Time given to the frame's layout (pictures included) before printing. */
export const printDelayMs = 250;
/** The frame is removed this long after the print request, whatever happened. */
export const frameRemovalDelayMs = 2000;

export interface PrintOptions {
  /** Runs on the frame's document once it has loaded, just before the print request. */
  prepare?: (document: Document) => void;
  /**
   * The paper of the laid-out page, told to the desktop host before printing
   * (its print dialog takes the paper from there, not from CSS).
   */
  paper?: (document: Document) => PrintPaper | null;
  host?: Document;
}

export function printHtml(html: string, { prepare, paper, host = document }: PrintOptions = {}): void {
  const view = host.defaultView ?? window;
  const frame = host.createElement('iframe');
  frame.title = printFrameTitle;
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  Object.assign(frame.style, {
    position: 'fixed',
    right: '0',
    bottom: '0',
    width: '0',
    height: '0',
    border: '0',
  });
  host.body.appendChild(frame);

  const remove = () => {
    try {
      frame.remove();
    } catch {
      // already gone with its page
    }
  };

  const frameWindow = frame.contentWindow;
  const frameDocument = frameWindow?.document ?? frame.contentDocument;
  if (!frameWindow || !frameDocument) {
    remove();
    view.print();
    return;
  }

  frameDocument.open();
  frameDocument.write(html);
  frameDocument.close();

  let started = false;
  const printWhenLoaded = () => {
    if (started) return;
    started = true;
    setTimeout(() => {
      const print = () => {
        try {
          frameWindow.focus();
          frameWindow.print();
        } catch (reason) {
          console.error('No se pudo abrir el diálogo de impresión', reason);
        }
        setTimeout(remove, frameRemovalDelayMs);
      };
      let size: PrintPaper | null = null;
      try {
        prepare?.(frameDocument);
        size = paper?.(frameDocument) ?? null;
      } catch (reason) {
        console.error('No se pudo preparar la página para imprimir', reason);
      }
      const invoke = hostInvoke();
      if (!size || !invoke) {
        print();
        return;
      }
      // A paper the host refuses prints on its default paper.
      invoke('set_print_paper', { ...size }).then(print, (reason: unknown) => {
        console.error(errorText(reason) || 'No se pudo fijar el papel de impresión');
        print();
      });
    }, printDelayMs);
  };

  if (frameDocument.readyState === 'complete') printWhenLoaded();
  else {
    // Depending on the engine the written document reports its end on the
    // frame element or on the frame's window; whichever comes first starts.
    frame.addEventListener('load', printWhenLoaded, { once: true });
    frameWindow.addEventListener('load', printWhenLoaded, { once: true });
  }
}
