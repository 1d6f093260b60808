// The job that writes the data file's whole text, shared by the worker's table
// and the page's own fallback (documentText.ts).

import { BackupWriter, type BackupPiece } from '../../core';
import type { JobBuilder } from '../../shared/offMain';

/** The data file's text of a whole document, piece by piece: what JSON.stringify of it gives. */
export function documentTextBuilder(): JobBuilder<BackupPiece, string> {
  const writer = new BackupWriter({ compact: true });
  return {
    add: (pieces) => writer.add(pieces),
    finish: () => writer.text(),
  };
}
