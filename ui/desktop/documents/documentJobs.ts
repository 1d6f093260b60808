// The document jobs the desktop runs off the page: each makes a file's bytes
// (or the data file's text) from a header and the records handed over, or
// reads a file into records. The worker serves these tables, and the page
// runs them itself where no worker can start.

import { BackupWriter, restorePieces, type BackupPiece } from '../../core';
import { CataloguePdfWriter, type CatalogueLayout, type PreparedPhoto } from '../catalogue/cataloguePdf';
import { MovementsCsvWriter } from '../movements/movementsList';
import { ReportPdfWriter, type ReportPdfHeader } from '../reports/reportPdf';
import type { JobBuilder, JobTable, ReaderTable } from '../../shared/offMain';
import { documentTextBuilder } from './textJob';

function backupFile(): JobBuilder<BackupPiece> {
  const writer = new BackupWriter();
  return {
    add: (pieces) => writer.add(pieces),
    finish: () => new TextEncoder().encode(writer.text()),
  };
}

export const documentJobs = {
  reportPdf: (header: ReportPdfHeader) => new ReportPdfWriter(header),
  cataloguePdf: (header: CatalogueLayout) => new CataloguePdfWriter(header) as JobBuilder<PreparedPhoto | null>,
  movementsCsv: (header: { names: [string, string][] }) => new MovementsCsvWriter(header),
  backup: backupFile,
  documentText: documentTextBuilder,
} satisfies JobTable;

export const documentReaders = {
  // A byte order mark at the start is dropped, as a text editor would.
  backup: (bytes: Uint8Array) => restorePieces(new TextDecoder().decode(bytes)),
} satisfies ReaderTable;

export type DocumentJob = keyof typeof documentJobs;
