// Keeps the store and the stored document together.
//
// Saving: 180 ms after the last change of a document collection the whole
// document is written, but only while the file is still at the revision this
// store last read or wrote. When another writer (the mobile server, another
// copy of the program) replaced the file in the meantime, its text comes back
// instead; it is merged three ways with what this store last saw and what it
// holds now (merge.ts), the merge is taken into the store, and written again.
//
// Reading: every re-read sends the revision it knows; when the file has not
// moved on, nothing is read or parsed. A changed file is merged the same way,
// so changes still waiting here are never rolled back.
//
// Saves, re-reads and loads run one at a time; a re-read is skipped while a
// save waits for its delay or runs. Nothing is written while the stored file
// could not be read (`persistenceError`).

import type { StoreApi } from 'zustand/vanilla';
import {
  DOCUMENT_KEYS,
  decodeDocumentText,
  emptyDocument,
  isPlainObject,
  normalizeDocument,
  snapshotDocument,
  type BusinessDocument,
} from './document';
import { setCurrencyPrefix } from './format';
import { errorText } from './host';
import { canonicalize, mergeDocuments, sameKeys } from './merge';
import type { AppState } from './state';
import { readSessionUserId, SAVE_DELAY_MS, type DocumentBackend, type StorageLike, type StoredRead } from './storage';

const NOT_SAVED = 'No se guardará ningún cambio hasta que se pueda leer.';

export function readFailureMessage(reason: unknown): string {
  const detail = errorText(reason).trim().replace(/\.$/, '');
  return detail === ''
    ? `No se pudo leer el archivo de datos. ${NOT_SAVED}`
    : `No se pudo leer el archivo de datos: ${detail}. ${NOT_SAVED}`;
}

export const INVALID_DOCUMENT_MESSAGE = `El archivo de datos está dañado: no contiene un documento válido. ${NOT_SAVED}`;

export function saveFailureMessage(reason: unknown): string {
  const detail = errorText(reason).trim().replace(/\.$/, '');
  return detail === ''
    ? 'No se pudieron guardar los cambios; se volverá a intentar.'
    : `No se pudieron guardar los cambios (${detail}); se volverá a intentar.`;
}

/** What this store last read from or wrote to the stored document. */
interface Base {
  doc: BusinessDocument;
  revision: string | null;
  /** The stored text, kept after a load until the normalised form was compared with it. */
  text?: string;
  /** The stored document held all ten keys: it descends from a desktop write. */
  complete: boolean;
}

export interface LifecycleTarget {
  addEventListener(type: string, listener: () => void): void;
}

export interface SyncOptions {
  backend: () => DocumentBackend;
  session: () => StorageLike | null;
  /** The page, for the flush on unload. */
  lifecycle?: () => LifecycleTarget | null;
  /** Installs window.merkaboBeforeClose, awaited by the host before the window closes. */
  closeHook?: boolean;
  saveDelayMs?: number;
}

/** A document none of whose lists or settings is shared with any other. */
function freshEmpty(): BusinessDocument {
  return { ...emptyDocument(), settings: {} as BusinessDocument['settings'] };
}

export class DocumentSync {
  private base: Base | null = null;
  private hydration: Promise<void> | null = null;
  private queue: Promise<void> = Promise.resolve();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private saves = 0;
  private refreshing = false;
  private quiet = false;
  /** A write whose outcome is unknown (it failed): if it landed, its text is what the file holds. */
  private uncertain: { text: string; doc: BusinessDocument } | null = null;
  /** The revision of a stored text that could not be understood: re-reads wait for it to change. */
  private failedRevision: string | null | undefined = undefined;
  private lifecycleInstalled = false;
  private unloadFlushed = false;
  private backendCache: DocumentBackend | null = null;

  constructor(
    private readonly store: StoreApi<AppState>,
    private readonly options: SyncOptions,
  ) {
    store.subscribe((state, previous) => {
      if (this.quiet || !state.hydrated) return;
      if (DOCUMENT_KEYS.every((key) => state[key] === previous[key])) return;
      this.schedule();
    });
  }

  private get backend(): DocumentBackend {
    this.backendCache ??= this.options.backend();
    return this.backendCache;
  }

  private get state(): AppState {
    return this.store.getState();
  }

  /** Runs one operation after every one queued before it. */
  private exclusive(operation: () => Promise<void>): Promise<void> {
    const run = this.queue.then(operation).catch(() => undefined);
    this.queue = run;
    return run;
  }

  private setQuietly(patch: Partial<AppState>): void {
    this.quiet = true;
    try {
      this.store.setState(patch);
    } finally {
      this.quiet = false;
    }
  }

  private schedule(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.save();
    }, this.options.saveDelayMs ?? SAVE_DELAY_MS);
  }

  /** True when the store may hold something the stored document does not. */
  private unsaved(): boolean {
    if (!this.base) return false;
    return !sameKeys(snapshotDocument(this.state), this.base.doc) || this.base.text !== undefined;
  }

  /** The text to write, or null when the stored document already holds the store's. */
  private textToWrite(ours: BusinessDocument): string | null {
    const base = this.base as Base;
    if (sameKeys(ours, base.doc)) {
      if (base.text === undefined) return null;
      const text = JSON.stringify(ours);
      if (text === base.text) {
        base.text = undefined;
        return null;
      }
      return text;
    }
    return JSON.stringify(ours);
  }

  // --- Loading ---------------------------------------------------------------

  hydrate(): Promise<void> {
    this.installLifecycle();
    this.hydration ??= this.exclusive(() => this.load());
    return this.hydration;
  }

  /** Reads the stored document again; clears `persistenceError` when that succeeds. */
  retryLoad(): Promise<void> {
    if (!this.hydration) return this.hydrate();
    return this.exclusive(() => this.load());
  }

  private fail(message: string, revision?: string | null): void {
    this.failedRevision = revision;
    if (!this.base) this.base = { doc: snapshotDocument(this.state), revision: null, complete: false };
    this.setQuietly({ hydrated: true, persistenceError: message });
  }

  private async load(preread?: StoredRead): Promise<void> {
    let read = preread;
    if (!read) {
      try {
        read = await this.backend.read();
      } catch (error) {
        this.fail(readFailureMessage(error));
        return;
      }
    }
    try {
      const decoded = decodeDocumentText(read.text);
      if (decoded.kind === 'invalid') {
        this.fail(INVALID_DOCUMENT_MESSAGE, read.revision);
        return;
      }
      this.failedRevision = undefined;
      const firstLoad = this.base === null;
      if (firstLoad) this.base = { doc: snapshotDocument(this.state), revision: read.revision, complete: false };
      if (decoded.kind === 'none') {
        this.absorbNothing(read.revision);
        this.setQuietly({ hydrated: true, persistenceError: null, ...(firstLoad ? { currentUserId: null } : {}) });
      } else {
        this.absorb(read.revision, decoded.value);
        // The normalised document is written back when it differs from the stored text.
        if (this.base && !this.unsaved() && read.text !== null) this.base.text = read.text;
        const patch: Partial<AppState> = { hydrated: true, persistenceError: null };
        if (firstLoad || this.state.currentUserId === null) {
          const storedId = readSessionUserId(this.options.session());
          patch.currentUserId = this.state.users.some((user) => user.id === storedId) ? storedId : null;
        }
        this.setQuietly(patch);
      }
      if (this.unsaved()) this.schedule();
    } catch (error) {
      // Anything unexpected: the stored document cannot be trusted to be understood.
      this.fail(readFailureMessage(error));
    }
  }

  // --- Taking over the stored document ----------------------------------------

  /** Nothing is stored (any more): a file that vanished is written again from memory. */
  private absorbNothing(revision: string | null): void {
    if (!this.base || this.base.revision === revision) return;
    this.base = { doc: freshEmpty(), revision, complete: false };
  }

  /** Merges a stored document into the store and makes it the new base. */
  private absorb(revision: string | null, value: unknown): void {
    const base = this.base as Base;
    const complete = isPlainObject(value) && DOCUMENT_KEYS.every((key) => Object.hasOwn(value, key));
    const theirs = canonicalize(normalizeDocument(value), base.doc);
    // A stored document that lacks what every desktop write carries was not
    // made from the one this store saw last (the file was lost and started
    // again): nothing of it counts as deleted there.
    const mergeBase = base.complete && !complete ? freshEmpty() : base.doc;
    const ours = snapshotDocument(this.state);
    const merged = mergeDocuments(mergeBase, ours, theirs);
    const patch: Partial<AppState> = {};
    for (const key of DOCUMENT_KEYS) {
      if (merged[key] !== ours[key]) (patch as Record<string, unknown>)[key] = merged[key];
    }
    if (Object.keys(patch).length > 0) this.setQuietly(patch);
    setCurrencyPrefix(merged.settings.currency);
    this.base = { doc: theirs, revision, complete };
  }

  // --- Saving -------------------------------------------------------------------

  save(): Promise<void> {
    this.saves += 1;
    return this.exclusive(() => this.saveOnce()).finally(() => {
      this.saves -= 1;
    });
  }

  private async saveOnce(): Promise<void> {
    for (let attempt = 0; attempt < 8; attempt++) {
      const state = this.state;
      const base = this.base;
      if (!state.hydrated || state.persistenceError !== null || !base) return;
      const ours = snapshotDocument(state);
      const text = this.textToWrite(ours);
      if (text === null) return;
      let result;
      try {
        result = await this.backend.writeIfRevision(text, base.revision);
      } catch (error) {
        this.uncertain = { text, doc: ours };
        this.setQuietly({ saveError: saveFailureMessage(error) });
        return;
      }
      if (result.written) {
        this.base = { doc: ours, revision: result.revision, complete: true };
        this.uncertain = null;
        if (this.state.saveError !== null) this.setQuietly({ saveError: null });
        return;
      }
      // The file moved on.
      if (this.uncertain && result.text === this.uncertain.text) {
        // An earlier write that reported a failure did land.
        this.base = { doc: this.uncertain.doc, revision: result.revision, complete: true };
        this.uncertain = null;
        continue;
      }
      if (!this.takeOver(result.revision, result.text)) return;
    }
  }

  /** Takes a stored text over into the store; false when it cannot be understood. */
  private takeOver(revision: string | null, text: string | null): boolean {
    const decoded = decodeDocumentText(text);
    if (decoded.kind === 'invalid') {
      this.fail(INVALID_DOCUMENT_MESSAGE, revision);
      return false;
    }
    if (decoded.kind === 'none') this.absorbNothing(revision);
    else this.absorb(revision, decoded.value);
    return true;
  }

  /** Writes a change still waiting for its delay and waits for every write under way. */
  async flushPendingSave(): Promise<void> {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    const state = this.state;
    if (state.hydrated && state.persistenceError === null && this.unsaved()) await this.save();
    else await this.queue;
  }

  // --- Re-reading -------------------------------------------------------------------

  refreshFromDisk(): Promise<void> {
    const state = this.state;
    if (!state.hydrated || !this.base || !this.hydration) return Promise.resolve();
    if (this.refreshing) return Promise.resolve();
    if (state.persistenceError !== null) {
      // Try again, but read a stored text that could not be understood only once it changed.
      this.refreshing = true;
      return this.exclusive(async () => {
        try {
          let read;
          try {
            read = await this.backend.read(this.failedRevision ?? undefined);
          } catch (error) {
            this.fail(readFailureMessage(error));
            return;
          }
          if (!read.unchanged) await this.load(read);
        } finally {
          this.refreshing = false;
        }
      });
    }
    if (this.timer !== null || this.saves > 0) return Promise.resolve();
    this.refreshing = true;
    return this.exclusive(async () => {
      try {
        const base = this.base as Base;
        let read;
        try {
          read = await this.backend.read(base.revision);
        } catch {
          return; // a re-read that cannot read changes nothing
        }
        if (!read.unchanged && !this.takeOver(read.revision, read.text)) return;
        // Changes not yet in the file (a failed write): try again.
        if (this.unsaved() && this.timer === null && this.saves === 0) void this.save();
      } finally {
        this.refreshing = false;
      }
    });
  }

  // --- Leaving ------------------------------------------------------------------------

  private installLifecycle(): void {
    if (this.lifecycleInstalled) return;
    this.lifecycleInstalled = true;
    const target = this.options.lifecycle?.() ?? null;
    if (target) {
      const flush = () => this.flushOnUnload();
      target.addEventListener('beforeunload', flush);
      target.addEventListener('pagehide', flush);
      target.addEventListener('pageshow', () => {
        this.unloadFlushed = false;
      });
    }
    if (this.options.closeHook) {
      (globalThis as { merkaboBeforeClose?: () => Promise<void> }).merkaboBeforeClose = () => this.flushPendingSave();
    }
  }

  /** The page is going away: write what is still waiting at once, without waiting for the answer. */
  flushOnUnload(): void {
    if (this.unloadFlushed) return;
    const state = this.state;
    if (!state.hydrated || state.persistenceError !== null || !this.base) return;
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    const text = this.textToWrite(snapshotDocument(state));
    if (text === null) return;
    this.unloadFlushed = true;
    this.backend.writeIfRevision(text, this.base.revision).catch(() => undefined);
  }
}
