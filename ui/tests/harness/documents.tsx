// A page for the benchmarks of the desktop's heavy work in a real page: the
// shop (any size: the browser's storage cannot hold the large one) is fetched
// from /shop.json and put in the store; the page then shows the movements or
// the dashboard screen, or writes a document, while a meter records the
// longest stretch the page could not draw.
import { createRoot } from 'react-dom/client';
import {
  appStore,
  backupText,
  csvFileText,
  normalizeDocument,
  readBackup,
  setCurrencyPrefix,
  snapshotDocument,
  type BusinessDocument,
} from '../../core';
import { DashboardScreen } from '../../desktop/dashboard/DashboardScreen';
import { backupFile, cataloguePdfFile, movementsCsvFile, readBackupFile, reportPdfFile } from '../../desktop/documents/documents';
import { documentText } from '../../desktop/documents/documentText';
import { cataloguePdf } from '../../desktop/catalogue/cataloguePdf';
import { MovementsScreen } from '../../desktop/movements/MovementsScreen';
import { movementsCsvRows, productNames } from '../../desktop/movements/movementsList';
import { reportPdfBytes } from '../../desktop/reports/reportPdf';
import '../../shared/theme.css';

/** The longest gap between two animation frames, and the longest task the browser saw, while `work` runs. */
async function stalls(work: () => Promise<unknown>): Promise<{ ms: number; longestFrameGap: number; longestTask: number; bytes: number }> {
  let longestTask = 0;
  const observer = typeof PerformanceObserver !== 'undefined' && PerformanceObserver.supportedEntryTypes?.includes('longtask')
    ? new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) longestTask = Math.max(longestTask, entry.duration);
      })
    : null;
  observer?.observe({ type: 'longtask' });
  let running = true;
  let last = performance.now();
  let longestFrameGap = 0;
  const frame = (at: number) => {
    longestFrameGap = Math.max(longestFrameGap, at - last);
    last = at;
    if (running) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  await new Promise((resolve) => setTimeout(resolve, 50));
  last = performance.now();
  longestFrameGap = 0;
  const start = performance.now();
  const result = await work();
  const ms = performance.now() - start;
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  running = false;
  await new Promise((resolve) => setTimeout(resolve, 0));
  observer?.takeRecords().forEach((entry) => (longestTask = Math.max(longestTask, entry.duration)));
  observer?.disconnect();
  const bytes = result instanceof Uint8Array ? result.length : typeof result === 'string' ? result.length : 0;
  return { ms, longestFrameGap, longestTask, bytes };
}

let shop: BusinessDocument | null = null;
/** The shop's backup text, made once at the load: what a restore reads. */
let shopBackup = '';
let shopBackupBytes = new Uint8Array();
let freshBackupBytes = new Uint8Array();
const root = createRoot(document.getElementById('root')!);

const jobs: Record<string, (doc: BusinessDocument) => Promise<unknown>> = {
  'report PDF, a year, on the page': async (doc) => reportPdfBytes('Tienda', 'Año', doc.sales),
  'report PDF, a year, on the worker': (doc) => reportPdfFile('Tienda', 'Año', doc.sales),
  'report PDF, 30 days, on the page': async (doc) => reportPdfBytes('Tienda', '30 días', doc.sales.slice(0, 3000)),
  'report PDF, 30 days, on the worker': (doc) => reportPdfFile('Tienda', '30 días', doc.sales.slice(0, 3000)),
  'catalogue PDF, on the page': (doc) => cataloguePdf(doc.products, doc.categories, 'Tienda'),
  'catalogue PDF, on the worker': (doc) => cataloguePdfFile(doc.products, doc.categories, 'Tienda'),
  'backup, on the page': async (doc) => new TextEncoder().encode(backupText(doc)),
  'backup, on the worker': (doc) => backupFile(doc),
  'movements CSV, on the page': async (doc) => new TextEncoder().encode(csvFileText(movementsCsvRows(doc.movements, productNames(doc.products)))),
  'movements CSV, on the worker': (doc) => movementsCsvFile(doc.movements, doc.products),
  'restore, backup read on the page': async () => readBackup(shopBackup),
  // The bytes move to the worker: each run reads a fresh copy, made before it is timed.
  'restore, backup read on the worker': () => readBackupFile(freshBackupBytes),
  'whole save, text on the page': async (doc) => JSON.stringify(doc),
  'whole save, text on the worker': (doc) => documentText(doc),
};

/** Key → the frame that shows it: from the key's event time to the frame after the screen answered. */
function keyToFrame(): Promise<number> {
  return new Promise((resolve) => {
    const onKey = (event: Event) => {
      window.removeEventListener('input', onKey, true);
      const typed = event.timeStamp;
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - typed), 0));
    };
    window.addEventListener('input', onKey, true);
  });
}

const bench = {
  async load(): Promise<string> {
    const text = await (await fetch('/shop.json')).text();
    shop = normalizeDocument(JSON.parse(text));
    shopBackup = backupText(shop);
    shopBackupBytes = new TextEncoder().encode(shopBackup);
    setCurrencyPrefix(shop.settings.currency);
    // Not "hydrated": nothing here is written back.
    appStore.setState({ ...shop, hydrated: false });
    return `${shop.products.length} productos, ${shop.sales.length} ventas, ${shop.movements.length} movimientos`;
  },
  jobs: () => Object.keys(jobs),
  run: (name: string) => {
    freshBackupBytes = shopBackupBytes.slice();
    return stalls(() => jobs[name](snapshotDocument(appStore.getState())));
  },
  show(screen: 'movements' | 'dashboard' | 'none'): Promise<number> {
    const start = performance.now();
    root.render(screen === 'movements' ? <MovementsScreen /> : screen === 'dashboard' ? <DashboardScreen /> : <></>);
    return new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0)));
  },
  /**
   * Arms the key meters: the next input event's time to its frame, and with a
   * selector, to the frame after that element's text changed (NaN when it
   * did not change within 3 s).
   */
  armKey(watched?: string): void {
    const meters = window as unknown as { keyFrame: Promise<number>; keyShown: Promise<number> };
    meters.keyFrame = keyToFrame();
    const element = watched ? document.querySelector(watched) : null;
    meters.keyShown = new Promise((resolve) => {
      if (!element) return resolve(Number.NaN);
      let typed = Number.NaN;
      window.addEventListener('input', (event) => (typed = event.timeStamp), { capture: true, once: true });
      const before = element.textContent;
      const timer = setTimeout(() => {
        observer.disconnect();
        resolve(Number.NaN);
      }, 3000);
      const observer = new MutationObserver(() => {
        if (element.textContent === before) return;
        observer.disconnect();
        clearTimeout(timer);
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - typed), 0));
      });
      observer.observe(element, { childList: true, characterData: true, subtree: true });
    });
  },
  /** A new list of sales (as a re-read brings): the time until the screen has drawn it. */
  salesChanged(): Promise<number> {
    const start = performance.now();
    appStore.setState({ sales: appStore.getState().sales.slice() });
    return new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0)));
  },
};
(window as unknown as { bench: typeof bench }).bench = bench;
