// The document jobs the desktop runs off the page: each makes a file's bytes
// from a header and the records handed over. The worker serves this table, and
// the page runs it itself where no worker can start.

import { BackupWriter, type BackupPiece } from '../../core';
import { CataloguePdfWriter, type CatalogueLayout, type PreparedPhoto } from '../catalogue/cataloguePdf';
import { MovementsCsvWriter } from '../movements/movementsList';
import { ReportPdfWriter, type ReportPdfHeader } from '../reports/reportPdf';
import type { JobBuilder, JobTable } from '../../shared/offMain';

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
} satisfies JobTable;

export type DocumentJob = keyof typeof documentJobs;
