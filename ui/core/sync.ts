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
// Writes in doubt: a write whose answer was a failure, or the write sent while
// the page unloads (its answer may never come), may have landed. Each was sent
// over the base revision, so it can only have landed directly on it. Until
// that is known, every stored version is first compared with them: one of
// their texts is that write (it becomes the base, nothing is merged); one of
// the records it added shows it landed and another writer wrote on top (the
// merge starts from it); the base revision still there shows a failed write
// did not land.
//
// Saves, re-reads and loads run one at a time. When to save, re-read, back off
// and write on leaving is decided by `step` (syncControl.ts); this class runs
// what it decides. Nothing is written while the stored file could not be read
// (`persistenceError`).

import type { StoreApi } from 'zustand/vanilla';
import {
  DOCUMENT_KEYS,
  decodeDocumentText,
  emptyDocument,
  isPlainObject,
  normalizeDocument,
  snapshotDocument,
  type BusinessDocument,
  type DecodedText,
  type DocumentKey,
} from './document';
import { setCurrencyPrefix } from './format';
import { errorText } from './host';
import { decodeJournal, journalChangeCount, journalLanded, journalOf, mergeJournal, type Journal } from './journal';
import { canonicalize, changedSpanSize, documentChanges, mergeDocuments, sameKeys } from './merge';
import type { AppState } from './state';
import {
  FILE_WAIT_LIMIT_MS,
  SALE_SAVE_DELAY_MS,
  readSessionUserId,
  type DocumentBackend,
  type StorageLike,
  type StoredRead,
} from './storage';
import { applyStoredChanges, hashListsSoon } from './storedChanges';
import { countIdsSoon } from './listIds';
import { followPause, INITIAL_CONTROL, step, type SyncControl, type SyncEffect, type SyncEvent } from './syncControl';

const NOT_SAVED = 'No se guardará ningún cambio hasta que se pueda leer.';

export function readFailureMessage(reason: unknown): string {
  const detail = errorText(reason).trim().replace(/\.$/, '');
  return detail === ''
    ? `No se pudo leer el archivo de datos. ${NOT_SAVED}`
    : `No se pudo leer el archivo de datos: ${detail}. ${NOT_SAVED}`;
}

export const INVALID_DOCUMENT_MESSAGE = `El archivo de datos está dañado: no contiene un documento válido. ${NOT_SAVED}`;

export const DAMAGED_JOURNAL_MESSAGE = `El registro de cambios sin guardar (data.journal.json) está dañado. ${NOT_SAVED}`;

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

/** A write whose outcome is not known; what settles it is the file as it stands and the records the write added. */
interface WriteInDoubt {
  /** The text sent; null for a save of the changes only (the host wrote its own text). */
  text: string | null;
  doc: BusinessDocument;
  /**
   * Its answer came back as a failure: the host is done with it, so if the
   * file is still at the base revision it did not land. Without an answer yet
   * (the write sent on unloading) it may still land.
   */
  answered: boolean;
}

type Collections = Exclude<DocumentKey, 'settings'>;

/** The ids of a stored list's records (a stored list is any JSON value). */
function storedIds(list: unknown): Set<string> {
  const ids = new Set<string>();
  if (!Array.isArray(list)) return ids;
  for (const record of list) {
    if (isPlainObject(record) && typeof record.id === 'string') ids.add(record.id);
  }
  return ids;
}

/** The ids of the records a document holds that the base does not, by collection. */
function addedIds(doc: BusinessDocument, base: BusinessDocument): [Collections, string[]][] {
  const out: [Collections, string[]][] = [];
  for (const key of DOCUMENT_KEYS) {
    if (key === 'settings' || doc[key] === base[key]) continue;
    const before = storedIds(base[key]);
    const added = [...storedIds(doc[key])].filter((id) => !before.has(id));
    if (added.length > 0) out.push([key, added]);
  }
  return out;
}

/**
 * Lists whose changes are saved right away (SALE_SAVE_DELAY_MS), without
 * waiting for a pause: a sale, a stock movement or a cash shift is what the
 * shop must never lose, the window may be closed right after it, and none of
 * them is typed in key by key.
 */
const SAVED_AT_ONCE = ['sales', 'movements', 'cashSessions'] as const;

function savedAtOnce(state: AppState, previous: AppState): boolean {
  return SAVED_AT_ONCE.some((key) => state[key] !== previous[key]);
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
  salesDelayMs?: number;
  /**
   * Writes a whole document's text (what JSON.stringify of it gives) away
   * from the page, for a save of a document most of whose records changed (a
   * restore); null: here.
   */
  encodeDocument?: () => DocumentEncoder | null;
}

export type DocumentEncoder = (document: BusinessDocument) => Promise<string>;

/**
 * A save that would look at more records than this, and at more than half of
 * the document's, sends the whole document: both versions of every changed
 * record would be more to write than the document itself (a restore), and
 * finding them would hold the page.
 */
const MOST_CHANGES = 1000;

/** Resolves after `ms`, or at once when `signal` aborts. */
function pause(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      signal.removeEventListener('abort', done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal.addEventListener('abort', done, { once: true });
  });
}

function freshEmpty(): BusinessDocument {
  return { ...emptyDocument(), settings: {} as BusinessDocument['settings'] };
}

const LIST_KEYS = DOCUMENT_KEYS.filter((key) => key !== 'settings');
const LIST_COUNT = LIST_KEYS.length;

function listsOf(document: BusinessDocument): (readonly unknown[])[] {
  return LIST_KEYS.map((key) => document[key] as readonly unknown[]);
}

export class DocumentSync {
  private current: Base | null = null;
  /**
   * The document and revision the store's changes count from. A host that
   * tells changes checks them against the base's lists by a hash of their
   * ids: each new base's hashes are worked out soon, between other work.
   */
  private get base(): Base | null {
    return this.current;
  }
  private set base(next: Base | null) {
    this.current = next;
    // The backend that read or wrote this base (never made here: making one may fail).
    if (next && this.backendCache?.readChanges) hashListsSoon(next.doc);
    // A host that applies changes is told them checked against the counts of the base's ids.
    if (next && this.backendCache?.applyChanges) countIdsSoon(listsOf(next.doc), LIST_COUNT);
  }
  private hydration: Promise<void> | null = null;
  private queue: Promise<void> = Promise.resolve();
  /** When to save, re-read and back off: see syncControl.ts. */
  private control: SyncControl = INITIAL_CONTROL;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private quiet = false;
  /** Writes that may have landed over the base revision; none once the base changes. */
  private inDoubt: WriteInDoubt[] = [];
  /** The revision of a stored text that could not be understood: re-reads wait for it to change. */
  private failedRevision: string | null | undefined = undefined;
  private lifecycleInstalled = false;
  private backendCache: DocumentBackend | null = null;
  /**
   * The journal left by an earlier run has been merged into the store: until
   * then it is only read, never replaced.
   */
  private journalMerged = false;
  /** A journal may be on disk: removed once a write brought everything into the file. */
  private journalOnDisk = false;
  /** The last journal write held everything the file lacks. */
  private journalCurrent = false;

  constructor(
    private readonly store: StoreApi<AppState>,
    private readonly options: SyncOptions,
  ) {
    store.subscribe((state, previous) => {
      if (this.quiet || !state.hydrated) return;
      if (DOCUMENT_KEYS.every((key) => state[key] === previous[key])) return;
      this.schedule(savedAtOnce(state, previous));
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

  /** Takes an event through `step` and runs the effects; resolves when the ones it waits for are over. */
  private dispatch(event: SyncEvent): Promise<void> {
    const { control, effects } = step(this.control, event);
    this.control = control;
    const running: Promise<void>[] = [];
    for (const effect of effects) {
      const done = this.run(effect);
      if (done) running.push(done);
    }
    if (running.length === 0) return Promise.resolve();
    return Promise.all(running).then(() => undefined);
  }

  private run(effect: SyncEffect): Promise<void> | null {
    switch (effect.type) {
      case 'arm':
        if (this.timer !== null) clearTimeout(this.timer);
        this.timer = setTimeout(() => {
          this.timer = null;
          void this.dispatch({ type: 'due' });
        }, effect.ms);
        return null;
      case 'disarm':
        if (this.timer !== null) clearTimeout(this.timer);
        this.timer = null;
        return null;
      case 'save':
        return this.exclusive(() => this.saveOnce()).finally(() => this.dispatch({ type: 'saveEnded' }));
      case 'settle':
        return this.queue;
      case 'retryFile':
        return this.exclusive(() => this.retryFile());
      case 'reread':
        return this.exclusive(() => this.reread());
      case 'clearSaveError':
        this.clearSaveError();
        return null;
      case 'writeOnUnload':
        this.writeOnUnload();
        return null;
    }
  }

  private schedule(atOnce = false): void {
    const delayMs = atOnce ? (this.options.salesDelayMs ?? SALE_SAVE_DELAY_MS) : this.options.saveDelayMs;
    void this.dispatch({ type: 'changed', now: Date.now(), delayMs });
  }

  /** True when the store may hold something the stored document does not. */
  private unsaved(): boolean {
    if (!this.base) return false;
    return !sameKeys(snapshotDocument(this.state), this.base.doc) || this.base.text !== undefined;
  }

  private clearSaveError(): void {
    if (this.state.saveError !== null) this.setQuietly({ saveError: null });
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

  /**
   * `textToWrite`, but for a document most of whose records changed (a
   * restore) the text is written by the encoder, when there is one. Other
   * whole writes (the first after a start, most often) stay here: the
   * encoder's round trip takes seconds in the window, and the sales rung up
   * meanwhile would wait for it.
   */
  private async textToWriteAway(ours: BusinessDocument): Promise<string | null> {
    const encode = this.options.encodeDocument?.() ?? null;
    if (!encode || !mostlyChanged((this.base as Base).doc, ours)) return this.textToWrite(ours);
    try {
      return await encode(ours);
    } catch {
      return this.textToWrite(ours);
    }
  }

  // --- Loading ---------------------------------------------------------------

  hydrate(): Promise<void> {
    this.installLifecycle();
    if (!this.hydration) {
      this.readSignInUsers();
      this.hydration = this.exclusive(() => this.load());
    }
    return this.hydration;
  }

  /**
   * The stored users, asked for apart from the whole document, which takes
   * seconds to reach the page on a large shop: the sign-in form shows with
   * them meanwhile. Not when this computer remembers one of them (the load
   * signs that one in) or when there are none (the setup follows the load).
   */
  private readSignInUsers(): void {
    const backend = this.backend;
    if (!backend.readUsers) return;
    backend.readUsers().then(
      (stored) => {
        if (this.state.hydrated || !Array.isArray(stored)) return;
        const users = normalizeDocument({ users: stored }).users;
        const remembered = readSessionUserId(this.options.session());
        if (users.length === 0 || users.some((user) => user.id === remembered)) return;
        this.setQuietly({ signInUsers: users });
      },
      () => undefined, // the sign-in form waits for the load, as without it
    );
  }

  /** Reads the stored document again; clears `persistenceError` when that succeeds. */
  retryLoad(): Promise<void> {
    if (!this.hydration) return this.hydrate();
    return this.exclusive(() => this.load());
  }

  private fail(message: string, revision?: string | null): void {
    this.failedRevision = revision;
    if (!this.base) this.base = { doc: snapshotDocument(this.state), revision: null, complete: false };
    this.setQuietly({ hydrated: true, persistenceError: message, signInUsers: null });
  }

  private failRead(error: unknown): void {
    this.readFailed();
    this.fail(readFailureMessage(error));
  }

  /** A failed read (a lock, a disk, a text that is not UTF-8) makes the next re-reads wait longer. */
  private readFailed(): void {
    void this.dispatch({ type: 'readOutcome', ok: false });
  }

  private readSucceeded(): void {
    void this.dispatch({ type: 'readOutcome', ok: true });
  }

  private async load(preread?: StoredRead): Promise<void> {
    let read = preread;
    if (!read) {
      try {
        read = await this.backend.read();
      } catch (error) {
        this.failRead(error);
        return;
      }
    }
    this.readSucceeded();
    try {
      const decoded = decodeDocumentText(read.text);
      if (decoded.kind === 'invalid') {
        this.fail(INVALID_DOCUMENT_MESSAGE, read.revision);
        return;
      }
      let journal: Journal | null = null;
      if (!this.journalMerged && this.backend.journal) {
        let journalText: string | null;
        try {
          journalText = await this.backend.journal.read();
        } catch (error) {
          this.failRead(error);
          return;
        }
        if (journalText !== null) {
          journal = decodeJournal(journalText);
          if (journal === null) {
            this.fail(DAMAGED_JOURNAL_MESSAGE);
            return;
          }
        }
      }
      this.failedRevision = undefined;
      const firstLoad = this.base === null;
      if (firstLoad) this.base = { doc: snapshotDocument(this.state), revision: read.revision, complete: false };
      // Everything the load changes is set in one step, so that nobody sees
      // the document without `hydrated`, or the reverse.
      const patch: Partial<AppState> = { hydrated: true, persistenceError: null, signInUsers: null };
      if (this.settleWritesInDoubt(read, decoded)) {
        // The file holds this store's own write: nothing to take over.
      } else if (decoded.kind === 'none') {
        this.absorbNothing(read.revision);
        if (firstLoad) patch.currentUserId = null;
      } else {
        const { merged, changes } = this.absorb(read.revision, decoded.value);
        Object.assign(patch, changes);
        // The normalised document is written back when it differs from the stored text.
        const base = this.base as Base;
        if (sameKeys(merged, base.doc) && read.text !== null) base.text = read.text;
        if (firstLoad || this.state.currentUserId === null) {
          // Signed in before the load (with the users read on their own), or remembered here.
          const storedId = this.state.currentUserId ?? readSessionUserId(this.options.session());
          patch.currentUserId = merged.users.some((user) => user.id === storedId) ? storedId : null;
        }
      }
      if (journal !== null) {
        this.journalOnDisk = true;
        Object.assign(patch, this.journalChanges(journal, patch));
      }
      this.journalMerged = true;
      this.setQuietly(patch);
      // A journal whose changes all reached the file (the write landed, the
      // window went before removing it) goes with the next save, which finds
      // nothing to write: not at the user's next change.
      if (this.unsaved() || journal !== null) this.schedule();
    } catch (error) {
      // Anything unexpected: the stored document cannot be trusted to be understood.
      this.fail(readFailureMessage(error));
    }
  }

  // --- The journal of unsaved changes -------------------------------------------

  /**
   * The journal an earlier run left, merged into the store as it is about to
   * be (`patch` over the state): what that changes. A journal whose records
   * are all in the file already landed there and changes nothing.
   */
  private journalChanges(journal: Journal, patch: Partial<AppState>): Partial<AppState> {
    const current = { ...snapshotDocument(this.state) };
    for (const key of DOCUMENT_KEYS) {
      if (Object.hasOwn(patch, key)) (current as Record<string, unknown>)[key] = patch[key];
    }
    if (journalLanded(journal, current)) return {};
    const merged = mergeJournal(journal, current);
    const changes: Partial<AppState> = {};
    for (const key of DOCUMENT_KEYS) {
      if (merged[key] !== current[key]) (changes as Record<string, unknown>)[key] = merged[key];
    }
    setCurrencyPrefix(merged.settings.currency);
    return changes;
  }

  /** How many records the store holds that the data file does not (0: everything is in it). */
  unsavedChangeCount(): number {
    const base = this.base;
    if (!base || !this.state.hydrated) return 0;
    const journal = journalOf(base.doc, snapshotDocument(this.state), base.revision);
    return journal === null ? 0 : journalChangeCount(journal);
  }

  /**
   * What the store holds but could not write goes into the journal beside the
   * data file; with nothing left unwritten the journal is removed.
   */
  private async keepUnsaved(): Promise<void> {
    const store = this.backend.journal;
    const base = this.base;
    if (!store || !this.journalMerged || !base || !this.state.hydrated) return;
    const journal = journalOf(base.doc, snapshotDocument(this.state), base.revision);
    if (journal === null) {
      await this.clearJournal();
      return;
    }
    try {
      this.journalCurrent = false;
      await store.write(JSON.stringify(journal));
      this.journalOnDisk = true;
      this.journalCurrent = true;
    } catch {
      // The save error is already shown, and closing asks first.
    }
  }

  private async clearJournal(): Promise<void> {
    const store = this.backend.journal;
    if (!store || !this.journalOnDisk) return;
    try {
      await store.clear();
      this.journalOnDisk = false;
    } catch {
      // Left for the next write; its records are recognised in the file.
    }
  }

  // --- Taking over the stored document ----------------------------------------

  /** Nothing is stored (any more): a file that vanished is written again from memory. */
  private absorbNothing(revision: string | null): void {
    if (!this.base || this.base.revision === revision) return;
    this.base = { doc: freshEmpty(), revision, complete: false };
  }

  /** Merges a stored document with the store and makes it the new base; the store's changes are returned. */
  private absorb(revision: string | null, value: unknown): { merged: BusinessDocument; changes: Partial<AppState> } {
    const base = this.base as Base;
    const complete = isPlainObject(value) && DOCUMENT_KEYS.every((key) => Object.hasOwn(value, key));
    return this.absorbDocument(revision, canonicalize(normalizeDocument(value), base.doc), complete);
  }

  /** As absorb, with the stored document already normalised and sharing the base's unchanged records. */
  private absorbDocument(
    revision: string | null,
    theirs: BusinessDocument,
    complete: boolean,
  ): { merged: BusinessDocument; changes: Partial<AppState> } {
    const base = this.base as Base;
    // A stored document that lacks what every desktop write carries was not
    // made from the one this store saw last (the file was lost and started
    // again): nothing of it counts as deleted there.
    const mergeBase = base.complete && !complete ? freshEmpty() : base.doc;
    const ours = snapshotDocument(this.state);
    const merged = mergeDocuments(mergeBase, ours, theirs);
    const changes: Partial<AppState> = {};
    for (const key of DOCUMENT_KEYS) {
      if (merged[key] !== ours[key]) (changes as Record<string, unknown>)[key] = merged[key];
    }
    setCurrencyPrefix(merged.settings.currency);
    this.base = { doc: theirs, revision, complete };
    return { merged, changes };
  }

  // --- Writes in doubt ------------------------------------------------------------

  /**
   * Called with every stored version before it is taken over. True when it is
   * one of the writes in doubt: that write becomes the base and there is
   * nothing to merge. Otherwise, when one of them shows to have landed before
   * another writer wrote on top, it becomes the base the merge starts from.
   */
  private settleWritesInDoubt(read: StoredRead, decoded: DecodedText | null): boolean {
    const base = this.base;
    if (this.inDoubt.length === 0 || !base) return false;
    if (read.unchanged || read.revision === base.revision) {
      // Still at the base revision: a write that answered did not land; one
      // without an answer yet still may.
      this.inDoubt = this.inDoubt.filter((write) => !write.answered);
      return false;
    }
    if (decoded?.kind === 'invalid') return false; // settled once the file can be read again
    const writes = this.inDoubt;
    this.inDoubt = []; // the base revision is gone: none of them can land any more
    const own = writes.find((write) => write.text !== null && write.text === read.text);
    if (own) {
      this.base = { doc: own.doc, revision: read.revision, complete: true };
      if (!this.unsaved()) this.clearSaveError();
      return true;
    }
    if (decoded?.kind === 'document') {
      const landed = this.landedUnder(writes, decoded.value);
      if (landed) this.base = { doc: landed.doc, revision: base.revision, complete: true };
    }
    return false;
  }

  /**
   * The write in doubt that another writer wrote on top of, told by the
   * records it added: their ids are random and the server never deletes a
   * record, so the stored document holds every one of them when that write
   * landed and none when it did not. A write that added no record leaves no
   * trace and counts as not landed: a field it changed is set again, which
   * changes nothing.
   */
  private landedUnder(writes: readonly WriteInDoubt[], stored: unknown): WriteInDoubt | null {
    const base = (this.base as Base).doc;
    const storedValue = isPlainObject(stored) ? stored : {};
    const storedIdsOf = new Map<Collections, Set<string>>();
    const idsOf = (key: Collections) => {
      let ids = storedIdsOf.get(key);
      if (!ids) storedIdsOf.set(key, (ids = storedIds(storedValue[key])));
      return ids;
    };
    let best: { write: WriteInDoubt; all: boolean; found: number; added: number } | null = null;
    for (const write of writes) {
      let added = 0;
      let found = 0;
      for (const [key, ids] of addedIds(write.doc, base)) {
        added += ids.length;
        const stored = idsOf(key);
        for (const id of ids) if (stored.has(id)) found += 1;
      }
      if (found === 0) continue;
      const candidate = { write, all: found === added, found, added };
      // The one that landed holds all of its records; an earlier one whose
      // records are all in a later one shows them too, so the larger wins.
      const better =
        !best ||
        (candidate.all && !best.all) ||
        (candidate.all === best.all && (candidate.all ? candidate.added > best.added : candidate.found > best.found));
      if (better) best = candidate;
    }
    return best?.write ?? null;
  }

  // --- Saving -------------------------------------------------------------------

  save(): Promise<void> {
    return this.dispatch({ type: 'save' });
  }

  /**
   * Saves the changes only, when the host can apply them: they go onto the
   * file as it stands, merged there with whatever another writer stored
   * meanwhile, so a save never has to win a race against the phones. 'done'
   * when they are in the file (or the save failed and was dealt with);
   * 'whole' when the whole document must be saved instead.
   */
  private async saveChanges(ours: BusinessDocument): Promise<'done' | 'whole'> {
    const base = this.base as Base;
    const apply = this.backend.applyChanges;
    // A write in doubt is settled by comparing whole texts, and a document
    // not yet written back in its normalised form or not made by a desktop
    // write goes whole.
    if (!apply || this.inDoubt.length > 0 || base.text !== undefined || !base.complete || base.revision === null) {
      return 'whole';
    }
    if (mostlyChanged(base.doc, ours)) return 'whole';
    const changes = documentChanges(base.doc, ours);
    if (changes === null) return 'whole';
    let result;
    try {
      result = await apply.call(this.backend, JSON.stringify(changes), base.revision);
    } catch (error) {
      // It may have landed, on top of whatever the file held: what settles it
      // are the records it added, as for any write in doubt.
      if (this.base === base) this.inDoubt.push({ text: null, doc: ours, answered: true });
      this.setQuietly({ saveError: saveFailureMessage(error) });
      await this.checkWriteInDoubt();
      await this.keepUnsaved();
      return 'done';
    }
    if (!result.applied) return 'whole';
    // The file holds these changes now. When another writer had stored since
    // the base, the file holds its changes too, which this store has not
    // seen: the base keeps its old revision, and the file is read at once and
    // merged with these changes as the base (a later re-read does it when
    // this read fails).
    this.base = { doc: ours, revision: result.moved ? base.revision : result.revision, complete: true };
    this.inDoubt = [];
    this.clearSaveError();
    await this.clearJournal();
    if (result.moved) {
      // Told as changes against the base this save started from, when the
      // host could; otherwise the file is read whole.
      const theirs = result.changes === null ? null : applyStoredChanges(base.doc, result.changes);
      if (theirs !== null) {
        this.takeOverDocument(result.revision, theirs);
        return 'done';
      }
      let read;
      try {
        read = await this.backend.read(base.revision);
      } catch {
        return 'done';
      }
      this.takeOver(read);
    }
    return 'done';
  }

  private async saveOnce(): Promise<void> {
    let whole = false;
    for (let attempt = 0; attempt < 8; attempt++) {
      const state = this.state;
      const base = this.base;
      if (!state.hydrated || !base) return;
      if (state.persistenceError !== null) {
        await this.keepUnsaved();
        return;
      }
      if (this.inDoubt.some((write) => write.answered)) {
        // A failed write may have landed: find out before writing again, so
        // that its changes are never counted twice.
        let read;
        try {
          read = await this.backend.read(base.revision);
        } catch {
          return;
        }
        if (!this.takeOver(read)) return;
        continue;
      }
      const ours = snapshotDocument(state);
      if (sameKeys(ours, base.doc) && base.text === undefined) {
        this.clearSaveError();
        await this.clearJournal();
        return;
      }
      if (!whole) {
        if ((await this.saveChanges(ours)) === 'done') return;
        // Refused: the whole document for the rest of this save.
        whole = true;
      }
      const text = await this.textToWriteAway(ours);
      // Only the unload write replaces the base meanwhile: start again from it.
      if (this.base !== base) continue;
      if (text === null) {
        // The file holds everything: a journal left by an earlier run is done with.
        this.clearSaveError();
        await this.clearJournal();
        return;
      }
      let result;
      try {
        result = await this.backend.writeIfRevision(text, base.revision);
      } catch (error) {
        // Only the unload write changes the base meanwhile, and only by
        // landing over the same revision: then this write cannot have.
        if (this.base === base) this.inDoubt.push({ text, doc: ours, answered: true });
        this.setQuietly({ saveError: saveFailureMessage(error) });
        await this.checkWriteInDoubt();
        await this.keepUnsaved();
        return;
      }
      if (result.written) {
        this.base = { doc: ours, revision: result.revision, complete: true };
        this.inDoubt = []; // all were sent over the revision just replaced
        this.clearSaveError();
        await this.clearJournal(); // it was written from this store, before this write
        return;
      }
      // The file moved on.
      if (!this.takeOver({ revision: result.revision, unchanged: false, text: result.text })) return;
    }
  }

  /**
   * Right after a write failed: did it land after all? Asked at once, while
   * another writer is least likely to have written on top of it.
   */
  private async checkWriteInDoubt(): Promise<void> {
    const base = this.base;
    if (!base) return;
    let read;
    try {
      read = await this.backend.read(base.revision);
    } catch {
      return; // asked again before the next write and by every re-read
    }
    if (this.takeOver(read) && !this.unsaved()) this.clearSaveError();
  }

  /**
   * The file's document as its changes since the base, when the host can tell
   * it that way (null: the file must be read whole; a write in doubt is
   * settled by comparing whole texts). `theirs` null: the base is current.
   */
  private async readChanges(base: Base): Promise<{ revision: string | null; theirs: BusinessDocument | null } | null> {
    const readChanges = this.backend.readChanges;
    if (!readChanges || this.inDoubt.length > 0 || base.revision === null || !base.complete) return null;
    const answer = await readChanges.call(this.backend, base.revision);
    if (answer.unchanged) return { revision: answer.revision, theirs: null };
    const theirs = answer.changes === null ? null : applyStoredChanges(base.doc, answer.changes);
    return theirs === null ? null : { revision: answer.revision, theirs };
  }

  /** Takes over the file's version `revision` as its document (normalised, sharing the base's unchanged records). */
  private takeOverDocument(revision: string | null, theirs: BusinessDocument): void {
    const { changes } = this.absorbDocument(revision, theirs, true);
    if (Object.keys(changes).length > 0) this.setQuietly(changes);
  }

  /** Takes a stored version over into the store; false when it cannot be understood. */
  private takeOver(read: StoredRead): boolean {
    const decoded = read.unchanged ? null : decodeDocumentText(read.text);
    if (this.settleWritesInDoubt(read, decoded) || decoded === null) return true;
    if (decoded.kind === 'invalid') {
      this.fail(INVALID_DOCUMENT_MESSAGE, read.revision);
      return false;
    }
    if (decoded.kind === 'none') {
      this.absorbNothing(read.revision);
    } else {
      const { changes } = this.absorb(read.revision, decoded.value);
      if (Object.keys(changes).length > 0) this.setQuietly(changes);
    }
    return true;
  }

  /** Writes a change still waiting for its delay and waits for every write under way. */
  flushPendingSave(): Promise<void> {
    // While the file cannot be read, the save keeps the changes in the journal.
    return this.dispatch({ type: 'flush', unsaved: this.state.hydrated && this.unsaved() });
  }

  /**
   * The window is about to close: what waits is written, or kept in the
   * journal when it cannot be. True when the window may go; false when changes
   * are still outside the data file, and the question is set for the page.
   */
  async beforeClose(): Promise<boolean> {
    await this.flushPendingSave();
    const count = this.unsavedChangeCount();
    if (count === 0) return true;
    this.setQuietly({ closeQuestion: { count, keptAside: this.journalCurrent } });
    return false;
  }

  // --- Re-reading -------------------------------------------------------------------

  refreshFromDisk(): Promise<void> {
    const state = this.state;
    return this.dispatch({
      type: 'tick',
      ready: state.hydrated && this.base !== null && this.hydration !== null,
      fileFailed: state.persistenceError !== null,
    });
  }

  /**
   * Until `signal` aborts, re-reads as soon as the host says the data file
   * moved on from the version this page holds, rather than at the next tick:
   * the server for phones writes inside the host's program, so a phone's
   * sale shows at once. The ticks go on as before; without a host that can
   * tell, this ends at once.
   */
  async followFile(signal: AbortSignal): Promise<void> {
    let backend: DocumentBackend;
    try {
      backend = this.backend;
    } catch {
      return;
    }
    if (!backend.waitForChange) return;
    let failures = 0;
    while (!signal.aborted) {
      const base = this.base;
      if (!this.state.hydrated || base === null || this.state.persistenceError !== null) {
        await pause(followPause(this.control, { type: 'notLoaded' }), signal);
        continue;
      }
      let changed: boolean;
      try {
        changed = await backend.waitForChange(base.revision, FILE_WAIT_LIMIT_MS);
        failures = 0;
      } catch {
        failures += 1;
        await pause(followPause(this.control, { type: 'waitFailed', failures }), signal);
        continue;
      }
      if (!changed || signal.aborted) continue;
      await this.refreshFromDisk();
      const letPass = this.base?.revision === base.revision;
      const ms = followPause(this.control, { type: letPass ? 'rereadLetPass' : 'followed' });
      if (ms > 0) await pause(ms, signal);
    }
  }

  /**
   * The data file could not be read or understood: try it again, reading a
   * stored text that could not be understood only once it changed.
   */
  private async retryFile(): Promise<void> {
    try {
      let read;
      try {
        read = await this.backend.read(this.failedRevision ?? undefined);
      } catch (error) {
        this.failRead(error);
        return;
      }
      this.readSucceeded();
      if (!read.unchanged) await this.load(read);
    } finally {
      void this.dispatch({ type: 'rereadEnded', takenOver: false, unsaved: false });
    }
  }

  /** Takes over what the file holds that the base does not. */
  private async reread(): Promise<void> {
    let takenOver = false;
    try {
      const base = this.base as Base;
      let changed: { revision: string | null; theirs: BusinessDocument | null } | null;
      let read: StoredRead | null = null;
      try {
        changed = await this.readChanges(base);
        if (changed === null) read = await this.backend.read(base.revision);
      } catch {
        this.readFailed(); // a re-read that cannot read changes nothing
        return;
      }
      this.readSucceeded();
      if (read === null) {
        if (changed !== null && changed.theirs !== null) this.takeOverDocument(changed.revision, changed.theirs);
      } else if (!this.takeOver(read)) {
        return;
      }
      takenOver = true;
    } finally {
      void this.dispatch({ type: 'rereadEnded', takenOver, unsaved: takenOver && this.unsaved() });
    }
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
      target.addEventListener('pageshow', () => void this.dispatch({ type: 'shown' }));
    }
    if (this.options.closeHook) {
      (globalThis as { merkaboBeforeClose?: () => Promise<boolean> }).merkaboBeforeClose = () => this.beforeClose();
    }
  }

  /**
   * The page is going away: write what is still waiting at once, without
   * waiting for the answer. The page may live on after all (a cancelled
   * leave, the back-forward cache), so the write stays in doubt until its
   * answer comes; written, it becomes the base.
   */
  flushOnUnload(): void {
    const state = this.state;
    void this.dispatch({
      type: 'unload',
      ready: state.hydrated && state.persistenceError === null && this.base !== null,
    });
  }

  private writeOnUnload(): void {
    const base = this.base as Base;
    const ours = snapshotDocument(this.state);
    const text = this.textToWrite(ours);
    if (text === null) return;
    void this.dispatch({ type: 'unloadSent' });
    const write: WriteInDoubt = { text, doc: ours, answered: false };
    this.inDoubt.push(write);
    this.backend.writeIfRevision(text, base.revision).then(
      (result) => {
        if (!this.inDoubt.includes(write)) return; // a re-read already told what became of it
        if (result.written) {
          this.base = { doc: ours, revision: result.revision, complete: true };
          this.inDoubt = [];
          if (!this.unsaved()) this.clearSaveError();
        } else {
          // Another writer wrote since the last re-read: this write did not
          // land. If the page lives on, the change is merged and written.
          this.inDoubt = this.inDoubt.filter((other) => other !== write);
          this.schedule();
        }
      },
      () => {
        write.answered = true;
        this.schedule();
      },
    );
  }
}

/** True when a save would look at most of the document's records (see MOST_CHANGES). */
function mostlyChanged(base: BusinessDocument, ours: BusinessDocument): boolean {
  const touched = changedSpanSize(base, ours);
  if (touched <= MOST_CHANGES) return false;
  let records = 0;
  for (const key of DOCUMENT_KEYS) {
    const value: unknown = ours[key];
    if (Array.isArray(value)) records += value.length;
  }
  return touched * 2 > records;
}
