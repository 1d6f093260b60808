// The desktop's heavy documents, written off the page: the sales report PDF,
// the catalogue PDF, the movements CSV and the backup. Each gives the file's
// bytes; the records are handed over in slices that cost the page a few
// milliseconds each.

import {
  backupPieces,
  DOCUMENT_KEYS,
  currentCurrencyPrefix,
  type BusinessDocument,
  type Category,
  type MovementRecord,
  type Product,
  type SaleRecord,
} from '../../core';
import { runJob, type JobProgress } from '../../shared/offMain';
import { catalogueLayout, preparedPhotos, type CataloguePdfProgress, type PhotoPreparer } from '../catalogue/cataloguePdf';
import { documentJobs, type DocumentJob } from './documentJobs';

function startWorker(): Worker {
  return new Worker(new URL('./documents.worker.ts', import.meta.url), { type: 'module', name: 'documentos' });
}

function run<Item>(job: DocumentJob, header: unknown, items: Iterable<Item> | AsyncIterable<Item>, more: { total?: number; sliceSize?: number; onProgress?: (progress: JobProgress) => void } = {}) {
  return runJob<Item>({ job, header, items, startWorker, table: documentJobs, ...more });
}

/** The sales report of a period as PDF bytes. */
export function reportPdfFile(businessName: string, label: string, detail: readonly SaleRecord[]): Promise<Uint8Array> {
  return run('reportPdf', { businessName, label, currency: currentCurrencyPrefix() }, detail, { sliceSize: 1000 });
}

/** The catalogue PDF of the products with a photo; progress after each photo prepared. */
export function cataloguePdfFile(
  products: readonly Product[],
  categories: readonly Category[],
  businessName: string,
  onProgress: (progress: CataloguePdfProgress) => void = () => {},
  prepare?: PhotoPreparer,
): Promise<Uint8Array> {
  const { layout, photos } = catalogueLayout(products, categories, businessName);
  // One photo per slice: each goes over as soon as it is ready.
  return run('cataloguePdf', layout, preparedPhotos(photos, onProgress, prepare), { sliceSize: 1 });
}

/** The movements CSV (UTF-8 with its mark); `onProgress` hears as the records are handed over. */
export function movementsCsvFile(movements: readonly MovementRecord[], products: readonly Product[], onProgress?: (progress: JobProgress) => void): Promise<Uint8Array> {
  const names = products.map((product): [string, string] => [product.id, String(product.name ?? '')]);
  return run('movementsCsv', { names }, movements, { total: movements.length, sliceSize: 2000, onProgress });
}

/** The backup file's bytes, the same text as `backupText`. */
export function backupFile(document: BusinessDocument, onProgress?: (progress: JobProgress) => void): Promise<Uint8Array> {
  let total = 0;
  for (const key of DOCUMENT_KEYS) {
    const value: unknown = document[key];
    total += Array.isArray(value) && value.length > 0 ? value.length : 1;
  }
  return run('backup', {}, backupPieces(document), { total, sliceSize: 1000, onProgress });
}
