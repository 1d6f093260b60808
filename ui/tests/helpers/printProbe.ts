import type { BrowserContext, Page } from 'playwright-core';

export interface PrintRecord {
  /** "frame" for a print of a frame's document, "window" for the whole page. */
  target: 'frame' | 'window';
  title: string;
  text: string;
  /** Milliseconds from the frame's insertion to the print request (frames only). */
  afterInsertMs: number;
  /** Milliseconds from the print request to the frame's removal, once removed. */
  removedAfterMs?: number;
}

/**
 * Records print requests instead of opening the print dialog: the whole
 * window's, and those of every frame added to the page, with the printed
 * document's title and text and the timing of the frame's life.
 */
export async function installPrintProbe(context: BrowserContext): Promise<void> {
  await context.addInitScript(() => {
    const records: PrintRecord[] = [];
    (window as unknown as { __prints: PrintRecord[] }).__prints = records;
    window.print = () => {
      records.push({ target: 'window', title: document.title, text: '', afterInsertMs: 0 });
    };
    const watch = () => {
      new MutationObserver((changes) => {
        for (const change of changes) {
          for (const node of change.addedNodes) {
            if (!(node instanceof HTMLIFrameElement) || !node.contentWindow) continue;
            const frame = node;
            const inserted = performance.now();
            const frameWindow = frame.contentWindow!;
            frameWindow.print = () => {
              const doc = frameWindow.document;
              const record: PrintRecord = {
                target: 'frame',
                title: doc.title,
                text: doc.body?.innerText ?? '',
                afterInsertMs: performance.now() - inserted,
              };
              records.push(record);
              const printedAt = performance.now();
              const gone = new MutationObserver(() => {
                if (frame.isConnected) return;
                record.removedAfterMs = performance.now() - printedAt;
                gone.disconnect();
              });
              gone.observe(document.body, { childList: true });
            };
          }
        }
      }).observe(document.body, { childList: true });
    };
    if (document.body) watch();
    else document.addEventListener('DOMContentLoaded', watch);
  });
}

export function printRecords(page: Page): Promise<PrintRecord[]> {
  return page.evaluate(() => (window as unknown as { __prints: PrintRecord[] }).__prints);
}
