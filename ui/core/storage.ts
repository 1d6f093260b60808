// Where the document is kept: the host's data file (read_db_revision and
// write_db_if_revision, so a write never replaces what another writer stored
// since this one last looked), or the browser's local storage outside the host.

import { decodeDocumentText } from './document';
import { hostInvoke, type HostInvoke } from './host';
import { decodeStoredChanges, type StoredChanges } from './storedChanges';

/** The data folder name the host stores the document under. */
export const APP_KEY = 'Merkabo VIZ Rari';
/** Local-storage key of the document (browser only). */
export const DOCUMENT_STORAGE_KEY = 'merkabo-pro-plus-db';
/** Local-storage key of the signed-in user's id. */
export const SESSION_STORAGE_KEY = 'merkabo-pro-plus-session';
export const SAVE_DELAY_MS = 180;
/**
 * A sale or a cash session is saved after this short pause only: long enough
 * for the screen to show it first, the save's work then being a task of its
 * own rather than a longer one with the click's.
 */
export const SALE_SAVE_DELAY_MS = 20;
/** Changes that keep coming without that pause are saved this long after the first of them. */
export const SAVE_MAX_DELAY_MS = 1000;
/** How often the root re-reads the data file. */
export const REFRESH_INTERVAL_MS = 1500;
/** The longest one wait for the data file to move on lasts before the host answers. */
export const FILE_WAIT_LIMIT_MS = 20_000;

/** One stored version of the document: an opaque revision (null: none stored) and its text. */
export interface StoredRead {
  revision: string | null;
  /** The caller's known revision is still current: no text was read. */
  unchanged: boolean;
  text: string | null;
}

export interface ConditionalWrite {
  written: boolean;
  /** The revision now stored. */
  revision: string | null;
  /** When not written: the text now stored. */
  text: string | null;
}

/** The answer to a save of the changes only. */
export interface ChangesApplied {
  /** False: nothing was written (the reason says why), and the whole document must be saved instead. */
  applied: boolean;
  /** Another writer had stored since the base revision: its changes and ours were merged. */
  moved: boolean;
  /** The revision now stored. */
  revision: string | null;
  reason: string | null;
  /** When moved: what the file holds now against the base revision, if the host could tell. */
  changes: StoredChanges | null;
}

/** The answer to a re-read in proportion to the change. */
export interface ChangesRead {
  revision: string | null;
  /** The base revision is still current. */
  unchanged: boolean;
  /** What changed since the base revision; null: the whole file must be read. */
  changes: StoredChanges | null;
}

export interface DocumentBackend {
  /** Reads the stored document unless `knownRevision` is still current. */
  read(knownRevision?: string | null): Promise<StoredRead>;
  /** Writes only while the stored revision is `baseRevision` (null: nothing stored). */
  writeIfRevision(text: string, baseRevision: string | null): Promise<ConditionalWrite>;
  /**
   * Applies the changes (merge.ts's DocumentChanges as JSON text) to the
   * document as it is stored now, merging with what another writer stored
   * since `baseRevision` (the host's data file only).
   */
  applyChanges?(changesText: string, baseRevision: string | null): Promise<ChangesApplied>;
  /**
   * What the stored document changed since `baseRevision`, the version this
   * store last read whole or wrote (the host's data file only).
   */
  readChanges?(baseRevision: string): Promise<ChangesRead>;
  /**
   * Resolves once the stored revision is another than `revision`: true, or
   * false after about `limitMs` without a change (the host's data file only,
   * which sees at once what its own program writes, the server for phones
   * among it).
   */
  waitForChange?(revision: string | null, limitMs: number): Promise<boolean>;
  /** The stored document's list of users as stored (null: none), read on its own (the host's data file only). */
  readUsers?(): Promise<unknown>;
  /** The journal of changes not yet in the stored document (the host's data file only). */
  journal?: JournalStore;
}

export interface JournalStore {
  /** Its text, or null when there is none. */
  read(): Promise<string | null>;
  /** Replaces it durably. */
  write(text: string): Promise<void>;
  /** Removes it once its changes are in the stored document. */
  clear(): Promise<void>;
}

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

const UNEXPECTED_REPLY = 'Respuesta inesperada del programa al acceder al archivo de datos.';

function nullableText(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value !== 'string') throw new Error(UNEXPECTED_REPLY);
  return value;
}

function replyObject(value: unknown): Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new Error(UNEXPECTED_REPLY);
  return value as Record<string, unknown>;
}

/** The host's data file, through its command bridge. Failures reject with the host's text. */
export function hostBackend(invoke: HostInvoke, appKey = APP_KEY): DocumentBackend {
  return {
    async read(knownRevision) {
      const args: Record<string, unknown> = { appKey };
      if (knownRevision !== undefined && knownRevision !== null) args.knownRevision = knownRevision;
      const reply = replyObject(await invoke('read_db_revision', args));
      if (typeof reply.unchanged !== 'boolean') throw new Error(UNEXPECTED_REPLY);
      return { revision: nullableText(reply.revision), unchanged: reply.unchanged, text: nullableText(reply.data) };
    },
    async writeIfRevision(text, baseRevision) {
      const reply = replyObject(await invoke('write_db_if_revision', { appKey, data: text, baseRevision }));
      if (typeof reply.written !== 'boolean') throw new Error(UNEXPECTED_REPLY);
      return { written: reply.written, revision: nullableText(reply.revision), text: nullableText(reply.data) };
    },
    async applyChanges(changesText, baseRevision) {
      const reply = replyObject(await invoke('apply_db_changes', { appKey, changes: changesText, baseRevision }));
      if (typeof reply.applied !== 'boolean' || typeof reply.moved !== 'boolean') throw new Error(UNEXPECTED_REPLY);
      return {
        applied: reply.applied,
        moved: reply.moved,
        revision: nullableText(reply.revision),
        reason: nullableText(reply.reason),
        changes: decodeStoredChanges(reply.changes),
      };
    },
    async readChanges(baseRevision) {
      const reply = replyObject(await invoke('read_db_changes', { appKey, baseRevision }));
      if (typeof reply.unchanged !== 'boolean') throw new Error(UNEXPECTED_REPLY);
      return {
        revision: nullableText(reply.revision),
        unchanged: reply.unchanged,
        changes: decodeStoredChanges(reply.changes),
      };
    },
    async waitForChange(revision, limitMs) {
      const reply = replyObject(await invoke('wait_data_file_change', { appKey, revision, limitMs }));
      if (typeof reply.changed !== 'boolean') throw new Error(UNEXPECTED_REPLY);
      return reply.changed;
    },
    async readUsers() {
      return replyObject(await invoke('read_db_users', { appKey })).users ?? null;
    },
    journal: {
      async read() {
        return nullableText(await invoke('read_journal', { appKey }));
      },
      async write(text) {
        await invoke('write_journal', { appKey, data: text });
      },
      async clear() {
        await invoke('clear_journal', { appKey });
      },
    },
  };
}

/** The browser's local storage; the stored text itself serves as its revision. */
export function browserBackend(storage: StorageLike, key = DOCUMENT_STORAGE_KEY): DocumentBackend {
  return {
    async read(knownRevision) {
      const text = storage.getItem(key);
      if (knownRevision !== undefined && knownRevision !== null && text === knownRevision) {
        return { revision: text, unchanged: true, text: null };
      }
      return { revision: text, unchanged: false, text };
    },
    async writeIfRevision(text, baseRevision) {
      const current = storage.getItem(key);
      if (current !== baseRevision) return { written: false, revision: current, text: current };
      try {
        storage.setItem(key, text);
      } catch (error) {
        throw new Error(`El navegador no pudo guardar los datos: ${error instanceof Error ? error.message : String(error)}`, {
          cause: error,
        });
      }
      return { written: true, revision: text, text: null };
    },
  };
}

/** The page's local storage, or null where there is none (Node, blocked storage). */
export function pageStorage(): StorageLike | null {
  try {
    const storage = (globalThis as { localStorage?: StorageLike }).localStorage;
    return storage && typeof storage.getItem === 'function' ? storage : null;
  } catch {
    return null;
  }
}

/** The host's data file inside the desktop host, local storage in a browser. */
export function defaultBackend(): DocumentBackend {
  const invoke = hostInvoke();
  if (invoke) return hostBackend(invoke);
  const storage = pageStorage();
  if (storage) return browserBackend(storage);
  throw new Error('No hay dónde guardar los datos en este entorno.');
}

/** The stored document, parsed, or null (none, unreadable or not a document). */
export async function readDocument(backend: DocumentBackend = defaultBackend()): Promise<unknown | null> {
  const read = await backend.read().catch(() => null);
  if (!read) return null;
  const decoded = decodeDocumentText(read.text);
  return decoded.kind === 'document' ? decoded.value : null;
}

// --- The signed-in user's id on this computer ------------------------------------

export function readSessionUserId(storage: StorageLike | null = pageStorage()): string | null {
  try {
    return storage?.getItem(SESSION_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

export function storeSessionUserId(id: string, storage: StorageLike | null = pageStorage()): void {
  try {
    storage?.setItem(SESSION_STORAGE_KEY, id);
  } catch {
    // no storage: the sign-in lasts for this run only
  }
}

export function clearSessionUserId(storage: StorageLike | null = pageStorage()): void {
  try {
    storage?.removeItem(SESSION_STORAGE_KEY);
  } catch {
    // nothing stored
  }
}
