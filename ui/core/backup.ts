// Backups of the whole document: the file written, the checks before a
// restore, what the confirmation shows, and the restore itself.

import { DOCUMENT_KEYS, normalizeDocument, type BusinessDocument } from './document';
import { mergeDocuments } from './merge';
import { hasPermission } from './permissions';

export const INVALID_BACKUP_MESSAGE = 'Archivo inválido. Asegúrate de seleccionar un archivo de respaldo correcto.';
export const NO_ADMIN_BACKUP_MESSAGE = 'El respaldo no tiene ningún usuario administrador; no se puede restaurar.';

/** The backup's file name: "respaldo-" and the UTC date. */
export function backupFileName(now: Date = new Date()): string {
  return `respaldo-${now.toISOString().slice(0, 10)}.json`;
}

/** The backup file's text: the ten collections in their fixed order, indented by two spaces. */
export function backupText(document: BusinessDocument): string {
  const ordered: Record<string, unknown> = {};
  for (const key of DOCUMENT_KEYS) ordered[key] = document[key];
  return JSON.stringify(ordered, null, 2);
}

/** One record of a collection, or a value kept whole (the settings), as the backup writer takes them. */
export type BackupPiece = { key: string; record: unknown } | { key: string; value: unknown };

/** The document as pieces in the backup's order: a large shop can then be written a few records at a time. */
export function* backupPieces(document: BusinessDocument): Generator<BackupPiece> {
  for (const key of DOCUMENT_KEYS) {
    const value: unknown = document[key];
    if (Array.isArray(value)) {
      // An empty list is still written ("[]").
      if (value.length === 0) yield { key, value };
      else for (const record of value) yield { key, record };
    } else {
      yield { key, value };
    }
  }
}

/**
 * Writes `backupText` piece by piece: the same text, byte for byte, without
 * holding the whole document in one call. `compact` writes what
 * `JSON.stringify` of the document gives instead (the data file's text).
 */
export class BackupWriter {
  private readonly parts: string[] = [];
  private open: string | null = null;
  private keys = 0;
  private readonly space: 0 | 2;

  constructor(options: { compact?: boolean } = {}) {
    this.space = options.compact ? 0 : 2;
  }

  add(pieces: readonly BackupPiece[]): void {
    for (const piece of pieces) {
      if ('record' in piece) {
        if (this.open !== piece.key) {
          this.close();
          this.member(piece.key, '[');
          this.open = piece.key;
        } else {
          this.parts.push(',');
        }
        const text = JSON.stringify(piece.record, null, this.space) ?? 'null';
        this.parts.push(...(this.space ? ['\n    ', text.replace(/\n/g, '\n    ')] : [text]));
      } else {
        this.close();
        const text = JSON.stringify(piece.value, null, this.space);
        // A value JSON leaves out (undefined) leaves its key out too.
        if (text !== undefined) this.member(piece.key, this.space ? text.replace(/\n/g, '\n  ') : text);
      }
    }
  }

  text(): string {
    this.close();
    if (this.keys === 0) return '{}';
    return `${this.parts.join('')}${this.space ? '\n}' : '}'}`;
  }

  private member(key: string, start: string) {
    const opening = this.keys === 0 ? '{' : ',';
    this.parts.push(this.space ? `${opening}\n  ` : opening, JSON.stringify(key), this.space ? ': ' : ':', start);
    this.keys++;
  }

  private close() {
    if (this.open === null) return;
    this.parts.push(this.space ? '\n  ]' : ']');
    this.open = null;
  }
}

export interface DocumentCounts {
  products: number;
  sales: number;
  movements: number;
  users: number;
  /** The newest sale's date (ISO text), or null without sales. */
  newestSale: string | null;
}

const DAY_MS = 86_400_000;

/** Whether a text starts with a date the ISO way ("2025-03-05…"), so that its first ten characters are its day. */
function startsWithIsoDay(at: string): boolean {
  const first = at.charCodeAt(0);
  return at.length >= 10 && first >= 48 && first <= 57 && at.charCodeAt(4) === 45 && at.charCodeAt(7) === 45;
}

/**
 * The newest instant among the sales' times. Parsing 36 000 times costs the
 * page tens of milliseconds, so a time is parsed only when it can be newer:
 * one whose day lies two days or more before the newest day found cannot be,
 * whatever its zone (zones stay within 14 hours of UTC). The first and last
 * sales are looked at first, as the newest usually stand at one end.
 */
function newestSaleTime(sales: readonly unknown[]): number {
  let newest = -Infinity;
  // Times whose text sorts below this day are skipped (a day's text sorts below its times').
  let below = '';
  const consider = (sale: unknown) => {
    const at = (sale as { createdAt?: unknown } | null)?.createdAt;
    if (typeof at !== 'string') return;
    if (below !== '' && at < below && startsWithIsoDay(at)) return;
    const time = Date.parse(at);
    if (!(time > newest)) return;
    newest = time;
    below = new Date(time - DAY_MS).toISOString().slice(0, 10);
  };
  if (sales.length > 0) {
    consider(sales[0]);
    consider(sales[sales.length - 1]);
  }
  for (const sale of sales) consider(sale);
  return newest;
}

/** What the confirmation compares: the size of each collection and the newest sale. */
export function documentCounts(document: BusinessDocument): DocumentCounts {
  const newest = newestSaleTime(document.sales);
  return {
    products: document.products.length,
    sales: document.sales.length,
    movements: document.movements.length,
    users: document.users.length,
    newestSale: Number.isFinite(newest) ? new Date(newest).toISOString() : null,
  };
}

/** True when some user's role holds "usuarios": someone can still manage the shop after a restore. */
export function hasAdministrator(document: BusinessDocument): boolean {
  const roles = new Map(document.roles.map((role) => [role.id, role]));
  return document.users.some((user) => hasPermission(roles.get(user.roleId), 'usuarios'));
}

/**
 * A backup's text read as a document to restore, or the message that refuses
 * it: not JSON, not an object whose `products` is a list, or without any user
 * who could manage the shop afterwards.
 */
export function readBackup(text: string): { document: BusinessDocument } | { error: string } {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { error: INVALID_BACKUP_MESSAGE };
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed) || !Array.isArray((parsed as { products?: unknown }).products)) {
    return { error: INVALID_BACKUP_MESSAGE };
  }
  const document = normalizeDocument(parsed);
  if (!hasAdministrator(document)) return { error: NO_ADMIN_BACKUP_MESSAGE };
  return { document };
}

/** What a backup's reading hands the page: first its counts, then the document as pieces. */
export type RestorePiece = { counts: DocumentCounts } | BackupPiece;

/**
 * Reads a backup's text as `readBackup` does, as pieces the page can take a
 * few at a time: the counts first, then the checked document. A refused
 * backup throws its message.
 */
export function* restorePieces(text: string): Generator<RestorePiece> {
  const read = readBackup(text);
  if ('error' in read) throw new Error(read.error);
  yield { counts: documentCounts(read.document) };
  yield* backupPieces(read.document);
}

/** The document and counts that `restorePieces` handed over, put back together. */
export function restoredFromPieces(pieces: Iterable<RestorePiece>): { document: BusinessDocument; counts: DocumentCounts } {
  let counts: DocumentCounts | null = null;
  const out: Record<string, unknown> = {};
  for (const piece of pieces) {
    if ('counts' in piece) counts = piece.counts;
    else if ('record' in piece) {
      const list = out[piece.key];
      if (Array.isArray(list)) list.push(piece.record);
      else out[piece.key] = [piece.record];
    } else out[piece.key] = piece.value;
  }
  if (counts === null) throw new Error(INVALID_BACKUP_MESSAGE);
  const document = {} as Record<string, unknown>;
  for (const key of DOCUMENT_KEYS) document[key] = out[key];
  return { document: document as unknown as BusinessDocument, counts };
}

/**
 * The document a confirmed restore puts in the store. `shown` is the shop as
 * it stood when the confirmation opened: the backup replaces that, while what
 * was added or changed since (a phone sale taken during the confirmation,
 * read in by the re-read) is kept on top of the backup.
 */
export function restoredDocument(shown: BusinessDocument, backup: BusinessDocument, current: BusinessDocument): BusinessDocument {
  return mergeDocuments(shown, backup, current);
}

