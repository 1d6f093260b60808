// Prints a standalone HTML page through the web view's own print dialog, from
// an invisible frame so the application stays as it is behind the dialog.

export const printFrameTitle = 'Impresión de comprobante';
/** Time given to the frame's layout (pictures included) before printing. */
export const printDelayMs = 250;
/** The frame is removed this long after the print request, whatever happened. */
export const frameRemovalDelayMs = 2000;

export interface PrintOptions {
  /** Runs on the frame's document once it has loaded, just before the print request. */
  prepare?: (document: Document) => void;
  host?: Document;
}

export function printHtml(html: string, { prepare, host = document }: PrintOptions = {}): void {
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
      try {
        prepare?.(frameDocument);
        frameWindow.focus();
        frameWindow.print();
      } catch (reason) {
        console.error('No se pudo abrir el diálogo de impresión', reason);
      }
      setTimeout(remove, frameRemovalDelayMs);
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
