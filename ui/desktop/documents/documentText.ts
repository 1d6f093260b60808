// The data file's whole text written on the documents' worker, so that the
// save of a restore does not hold the page while JSON.stringify runs; and the
// worker's start, shared with the other documents. Kept apart from the PDF
// writers, which the window does not need loaded to save.

import { backupPieces, type BackupPiece, type BusinessDocument } from '../../core';
import { runJob } from '../../shared/offMain';
import { documentTextBuilder } from './textJob';

/** Starts the worker that writes and reads the desktop's documents. */
export function startDocumentsWorker(): Worker {
  return new Worker(new URL('./documents.worker.ts', import.meta.url), { type: 'module', name: 'documentos' });
}

/** The data file's text of a whole document, written on the worker (on the page, slice by slice, without one). */
export function documentText(document: BusinessDocument): Promise<string> {
  return runJob<BackupPiece, string>({
    job: 'documentText',
    header: {},
    items: backupPieces(document),
    startWorker: startDocumentsWorker,
    table: { documentText: documentTextBuilder },
    sliceSize: 1000,
  });
}
