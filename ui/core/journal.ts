// The journal of changes the window holds but could not write into the data
// file (the file cannot be read, or a save failed). It is kept beside the
// file and holds only what changed against the document last read or
// written: for each collection, the records as they were there (`base`) and
// as the store holds them (`ours`), and the settings when they changed. At the
// next start it is merged into the stored document by the same three-way
// merge the re-reads use, so a phone's sales made meanwhile and the stock
// they moved count as well.

import { DOCUMENT_KEYS, isPlainObject, type BusinessDocument, type DocumentKey } from './document';
import { mergeDocuments } from './merge';

type Rec = Record<string, unknown>;
type Collections = Exclude<DocumentKey, 'settings'>;
const COLLECTIONS = DOCUMENT_KEYS.filter((key): key is Collections => key !== 'settings');

export const JOURNAL_VERSION = 1;

export interface JournalChanges {
  base: Rec[];
  ours: Rec[];
}

export interface Journal {
  version: typeof JOURNAL_VERSION;
  /** The revision of the document the changes were made against. */
  baseRevision: string | null;
  collections: Partial<Record<Collections, JournalChanges>>;
  settings?: { base: Rec; ours: Rec };
}

function idOf(record: unknown): string | null {
  return isPlainObject(record) && typeof record.id === 'string' ? record.id : null;
}

/**
 * What `ours` changed against `base`, or null when nothing. Records the store
 * did not touch keep their object identity, so the comparison is by identity;
 * a record without an id cannot be matched and is taken whole.
 */
export function journalOf(base: BusinessDocument, ours: BusinessDocument, baseRevision: string | null): Journal | null {
  const journal: Journal = { version: JOURNAL_VERSION, baseRevision, collections: {} };
  let any = false;
  for (const key of COLLECTIONS) {
    const before = base[key] as readonly unknown[];
    const now = ours[key] as readonly unknown[];
    if (before === now) continue;
    const beforeById = new Map<string, unknown>();
    for (const record of before) {
      const id = idOf(record);
      if (id !== null) beforeById.set(id, record);
    }
    const kept = new Set<string>();
    const changes: JournalChanges = { base: [], ours: [] };
    for (const record of now) {
      const id = idOf(record);
      if (id !== null) {
        kept.add(id);
        const old = beforeById.get(id);
        if (old === record) continue;
        if (old !== undefined) changes.base.push(old as Rec);
      }
      changes.ours.push(record as Rec);
    }
    for (const [id, old] of beforeById) if (!kept.has(id)) changes.base.push(old as Rec);
    if (changes.base.length === 0 && changes.ours.length === 0) continue;
    journal.collections[key] = changes;
    any = true;
  }
  if (base.settings !== ours.settings) {
    journal.settings = { base: base.settings as unknown as Rec, ours: ours.settings as unknown as Rec };
    any = true;
  }
  return any ? journal : null;
}

/** How many records (and settings) the journal adds, changes or deletes. */
export function journalChangeCount(journal: Journal): number {
  let count = journal.settings ? 1 : 0;
  for (const key of COLLECTIONS) {
    const changes = journal.collections[key];
    if (!changes) continue;
    const ids = new Set<string>();
    let unnamed = 0;
    for (const record of [...changes.base, ...changes.ours]) {
      const id = idOf(record);
      if (id === null) unnamed += 1;
      else ids.add(id);
    }
    count += ids.size + unnamed;
  }
  return count;
}

function recordList(value: unknown): Rec[] | null {
  if (!Array.isArray(value) || !value.every(isPlainObject)) return null;
  return value as Rec[];
}

/** A stored journal text, checked; null when it is not one this program wrote. */
export function decodeJournal(text: string): Journal | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isPlainObject(value) || value.version !== JOURNAL_VERSION) return null;
  const baseRevision = value.baseRevision ?? null;
  if (baseRevision !== null && typeof baseRevision !== 'string') return null;
  if (!isPlainObject(value.collections)) return null;
  const journal: Journal = { version: JOURNAL_VERSION, baseRevision, collections: {} };
  for (const [key, changes] of Object.entries(value.collections)) {
    if (!(COLLECTIONS as readonly string[]).includes(key) || !isPlainObject(changes)) return null;
    const base = recordList(changes.base);
    const ours = recordList(changes.ours);
    if (!base || !ours) return null;
    journal.collections[key as Collections] = { base, ours };
  }
  if (value.settings !== undefined) {
    const settings = value.settings;
    if (!isPlainObject(settings) || !isPlainObject(settings.base) || !isPlainObject(settings.ours)) return null;
    journal.settings = { base: settings.base, ours: settings.ours };
  }
  return journal;
}

/**
 * True when the document already holds every record the journal added (a
 * write that reached the file before the journal could be removed). Record
 * ids are random and the server never deletes a record, so this cannot be a
 * coincidence; merging it again would count its stock twice.
 */
export function journalLanded(journal: Journal, doc: BusinessDocument): boolean {
  let added = 0;
  for (const key of COLLECTIONS) {
    const changes = journal.collections[key];
    if (!changes) continue;
    const before = new Set(changes.base.map(idOf));
    const present = new Set((doc[key] as readonly unknown[]).map(idOf));
    for (const record of changes.ours) {
      const id = idOf(record);
      if (id === null || before.has(id)) continue;
      added += 1;
      if (!present.has(id)) return false;
    }
  }
  return added > 0;
}

/**
 * The document with the journal's changes merged in: the journal's records as
 * they were are the base, as the store held them are ours, and the document
 * is theirs. Collections the journal does not name are the document's own.
 */
export function mergeJournal(journal: Journal, doc: BusinessDocument): BusinessDocument {
  const base = { ...doc };
  const ours = { ...doc };
  for (const key of COLLECTIONS) {
    const changes = journal.collections[key];
    if (!changes) continue;
    (base as Record<Collections, unknown>)[key] = changes.base;
    (ours as Record<Collections, unknown>)[key] = changes.ours;
  }
  if (journal.settings) {
    base.settings = journal.settings.base as unknown as BusinessDocument['settings'];
    ours.settings = journal.settings.ours as unknown as BusinessDocument['settings'];
  }
  return mergeDocuments(base, ours, doc);
}
