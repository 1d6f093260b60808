// The data file's whole text written on the documents' worker, so that a save
// of a whole large document (a restore, the first write of a file in another
// form) does not hold the page while JSON.stringify runs. Kept apart from the
// PDF writers, which the window does not need loaded to save.

import { backupPieces, type BackupPiece, type BusinessDocument } from '../../core';
import { runJob } from '../../shared/offMain';
import { documentTextBuilder } from './textJob';

function startWorker(): Worker {
  return new Worker(new URL('./documents.worker.ts', import.meta.url), { type: 'module', name: 'documentos' });
}

/** The data file's text of a whole document, written on the worker (on the page, slice by slice, without one). */
export function documentText(document: BusinessDocument): Promise<string> {
  return runJob<BackupPiece, string>({
    job: 'documentText',
    header: {},
    items: backupPieces(document),
    startWorker,
    table: { documentText: documentTextBuilder },
    sliceSize: 1000,
  });
}
