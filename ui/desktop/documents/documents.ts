// The desktop's heavy documents, written off the page: the sales report PDF,
// the catalogue PDF, the movements CSV and the backup. Each gives the file's
// bytes; the records are handed over in slices that cost the page a few
// milliseconds each. A backup to restore is read there too, and comes back in
// slices.

import {
  backupPieces,
  restoredFromPieces,
  DOCUMENT_KEYS,
  currentCurrencyPrefix,
  type BusinessDocument,
  type Category,
  type DocumentCounts,
  type RestorePiece,
  type MovementRecord,
  type Product,
  type SaleRecord,
} from '../../core';
import { readJob, runJob, type JobProgress } from '../../shared/offMain';
import { catalogueLayout, preparedPhotos, type CataloguePdfProgress, type PhotoPreparer } from '../catalogue/cataloguePdf';
import { documentJobs, documentReaders, type DocumentJob } from './documentJobs';
import { startDocumentsWorker as startWorker } from './documentText';

type RunMore = { total?: number; sliceSize?: number; onProgress?: (progress: JobProgress) => void };

function run<Item>(job: DocumentJob, header: unknown, items: Iterable<Item> | AsyncIterable<Item>, more: RunMore = {}) {
  return runJob<Item>({ job, header, items, startWorker, table: documentJobs, ...more });
}

/** The number of pieces `backupPieces` makes of a document: the progress's whole. */
function pieceCount(document: BusinessDocument): number {
  let total = 0;
  for (const key of DOCUMENT_KEYS) {
    const value: unknown = document[key];
    total += Array.isArray(value) && value.length > 0 ? value.length : 1;
  }
  return total;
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
  return run('backup', {}, backupPieces(document), { total: pieceCount(document), sliceSize: 1000, onProgress });
}

/**
 * A backup file read and checked on the worker: the document to restore and
 * what the confirmation shows of it. The bytes are moved there (not usable
 * afterwards). A refused backup throws its message.
 */
export async function readBackupFile(bytes: Uint8Array): Promise<{ document: BusinessDocument; counts: DocumentCounts }> {
  const pieces = await readJob<RestorePiece>({ job: 'backup', bytes, startWorker, readers: documentReaders, sliceSize: 500 });
  return restoredFromPieces(pieces);
}
