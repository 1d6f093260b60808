// Three-way merge of the business document, used when the data file moved on
// (the mobile server, or another copy of the program, wrote it) while this
// store held changes of its own. base = the document as last read or written,
// ours = the store, theirs = the file now. Records are matched by id,
// collection by collection.

import { DOCUMENT_KEYS, type BusinessDocument, type DocumentKey } from './document';
import { round2 } from './format';
import { carryIdCounts, idCounts } from './listIds';

type Rec = Record<string, unknown>;
type ArrayKey = Exclude<DocumentKey, 'settings'>;

/** Collections whose newest record comes first; the others append. */
const NEWEST_FIRST: ReadonlySet<string> = new Set(['products', 'movements', 'sales', 'cashSessions', 'quotes']);

/** Structural equality of JSON values (key order ignored). */
export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) {
    return typeof a === 'number' && typeof b === 'number' && Number.isNaN(a) && Number.isNaN(b);
  }
  const aArray = Array.isArray(a);
  if (aArray !== Array.isArray(b)) return false;
  if (aArray) {
    const x = a as unknown[];
    const y = b as unknown[];
    if (x.length !== y.length) return false;
    for (let i = 0; i < x.length; i++) if (!deepEqual(x[i], y[i])) return false;
    return true;
  }
  const x = a as Rec;
  const y = b as Rec;
  let count = 0;
  for (const key in x) {
    if (!Object.hasOwn(x, key)) continue;
    count++;
    if (!Object.hasOwn(y, key) || !deepEqual(x[key], y[key])) return false;
  }
  for (const key in y) if (Object.hasOwn(y, key)) count--;
  return count === 0;
}

/**
 * Records keyed by id (the n-th record with a repeated id gets "#n"); a record
 * without a text id is keyed by its content.
 */
function keyed<T>(list: readonly T[]): Map<string, T> {
  const out = new Map<string, T>();
  const seen = new Map<string, number>();
  for (const record of list) {
    const id = (record as Rec).id;
    const base = typeof id === 'string' ? `id:${id}` : `json:${JSON.stringify(record)}`;
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    out.set(n === 0 ? base : `${base}#${n}`, record);
  }
  return out;
}

function num(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

/**
 * A record changed on both sides: the file's record with every field the
 * desktop changed (or removed) taken from ours. Stock counts both sides'
 * movements; a cash session the desktop closed while the server kept adding
 * cash sales gets those sales into its expected cash.
 */
export function mergeRecord(kind: string, base: Rec | undefined, ours: Rec, theirs: Rec): Rec {
  if (base === undefined) return ours;
  if (ours === base || deepEqual(ours, base)) return theirs;
  if (theirs === base || deepEqual(theirs, base)) return ours;
  const out: Rec = { ...theirs };
  const keys = new Set([...Object.keys(ours), ...Object.keys(base)]);
  for (const key of keys) {
    if (deepEqual(ours[key], base[key])) continue;
    if (Object.hasOwn(ours, key)) out[key] = ours[key];
    else delete out[key];
  }
  if (kind === 'products') {
    const [b, o, t] = [num(base.stock), num(ours.stock), num(theirs.stock)];
    if (b !== null && o !== null && t !== null) out.stock = round2(t + (o - b));
  }
  if (kind === 'cashSessions' && base.closedAt === undefined && ours.closedAt !== undefined) {
    const delta = (num(theirs.cashSales) ?? 0) - (num(base.cashSales) ?? 0);
    const expected = num(ours.expectedAmount);
    const counted = num(ours.countedAmount);
    if (delta !== 0 && expected !== null && counted !== null) {
      out.expectedAmount = round2(expected + delta);
      out.difference = round2(counted - (out.expectedAmount as number));
    }
  }
  return out;
}

/** One collection: additions of both sides kept, our deletions and changes applied to theirs. */
export function mergeCollection<T>(kind: string, base: readonly T[], ours: readonly T[], theirs: readonly T[]): T[] {
  if (ours === base) return theirs as T[];
  if (theirs === base) return ours as T[];
  const baseBy = keyed(base);
  const oursBy = keyed(ours);
  const added = new Map<string, T>();
  const changed = new Map<string, T>();
  for (const [key, record] of oursBy) {
    const before = baseBy.get(key);
    if (before === undefined) added.set(key, record);
    else if (record !== before) changed.set(key, record);
  }
  const merged: T[] = [];
  for (const [key, record] of keyed(theirs)) {
    const before = baseBy.get(key);
    if (before !== undefined && !oursBy.has(key)) continue; // deleted here: stays deleted
    const mine = changed.get(key) ?? added.get(key);
    if (mine !== undefined) {
      merged.push(mergeRecord(kind, before as Rec | undefined, mine as Rec, record as Rec) as T);
      changed.delete(key);
      added.delete(key);
    } else {
      merged.push(record);
    }
  }
  // Changed here, deleted there: the change keeps the record.
  const kept = [...changed.values()];
  const own = [...added.values()];
  return NEWEST_FIRST.has(kind) ? [...own, ...kept, ...merged] : [...merged, ...kept, ...own];
}

/**
 * The file's document with every record (and list, and the settings) that
 * equals the base's replaced by the base's own object, so that unchanged data
 * keeps its identity in the store and identity tells what changed later.
 */
export function canonicalize(theirs: BusinessDocument, base: BusinessDocument): BusinessDocument {
  const out = { ...theirs };
  for (const key of DOCUMENT_KEYS) {
    if (key === 'settings') {
      if (deepEqual(theirs.settings, base.settings)) out.settings = base.settings;
      continue;
    }
    const before = keyed(base[key] as readonly unknown[]);
    const list = (theirs[key] as readonly unknown[]).map((record) => {
      const id = (record as Rec).id;
      const match = typeof id === 'string' ? before.get(`id:${id}`) : undefined;
      return match !== undefined && deepEqual(record, match) ? match : record;
    });
    const same = list.length === base[key].length && list.every((record, i) => record === base[key][i]);
    (out as Record<ArrayKey, unknown[]>)[key] = same ? (base[key] as unknown[]) : list;
  }
  return out;
}

/** The three-way merge of whole documents, collection by collection. */
export function mergeDocuments(base: BusinessDocument, ours: BusinessDocument, theirs: BusinessDocument): BusinessDocument {
  const out = {} as BusinessDocument;
  for (const key of DOCUMENT_KEYS) {
    if (key === 'settings') {
      out.settings =
        ours.settings === base.settings
          ? theirs.settings
          : theirs.settings === base.settings
            ? ours.settings
            : (mergeRecord('settings', base.settings, ours.settings, theirs.settings) as BusinessDocument['settings']);
      continue;
    }
    (out as Record<ArrayKey, unknown[]>)[key] = mergeCollection(
      key,
      base[key] as unknown[],
      ours[key] as unknown[],
      theirs[key] as unknown[],
    );
  }
  return out;
}

/** True when every one of the ten keys holds the same object in both. */
export function sameKeys(a: BusinessDocument, b: BusinessDocument): boolean {
  return DOCUMENT_KEYS.every((key) => a[key] === b[key]);
}

/** One list's part of a save in proportion to its change. */
export interface CollectionChanges {
  /** Records the base did not hold, in the store's order. */
  added: unknown[];
  /** Records the store holds as another object than the base: both versions. */
  changed: { base: unknown; ours: unknown }[];
  /** Ids of the base's records the store no longer holds. */
  deleted: string[];
}

/** What the store changed against its base, by record id; settings as a whole. */
export interface DocumentChanges {
  collections: Partial<Record<ArrayKey, CollectionChanges>>;
  settings?: { base: unknown; ours: unknown };
}

/** The records of a list by id, or null when one lacks a text id or repeats one. */
function byId(list: readonly unknown[]): Map<string, unknown> | null {
  const out = new Map<string, unknown>();
  for (const record of list) {
    const id = typeof record === 'object' && record !== null ? (record as Rec).id : undefined;
    if (typeof id !== 'string' || out.has(id)) return null;
    out.set(id, record);
  }
  return out;
}

/**
 * Where two lists differ: the length of their common start and of their
 * common end, both told by identity (a record the store did not touch is the
 * base's own object).
 */
function changedSpan(base: readonly unknown[], ours: readonly unknown[]): { start: number; end: number } {
  const most = Math.min(base.length, ours.length);
  let start = 0;
  while (start < most && ours[start] === base[start]) start++;
  let end = 0;
  while (end < most - start && ours[ours.length - 1 - end] === base[base.length - 1 - end]) end++;
  return { start, end };
}

/**
 * How many records a save would have to look at: in each list the store
 * replaced, the longer side of the span between the records shared at its
 * start and at its end. Cheap (identity only); a restore gives about the
 * whole document, a sale a few records.
 */
export function changedSpanSize(base: BusinessDocument, ours: BusinessDocument): number {
  let size = 0;
  for (const key of DOCUMENT_KEYS) {
    if (key === 'settings' || ours[key] === base[key]) continue;
    const baseList = base[key] as readonly unknown[];
    const ourList = ours[key] as readonly unknown[];
    const { start, end } = changedSpan(baseList, ourList);
    size += Math.max(baseList.length, ourList.length) - start - end;
  }
  return size;
}

/**
 * The store's changes against its base, for the host to apply to the file as
 * it stands (the same merge as mergeDocuments with the file as theirs). Lists
 * the store did not replace are not looked at; in one it did, only the span
 * between the records both share at its start and at its end (a sale goes
 * first, a product's stock changes in place), so a sale costs a few records
 * however large the shop. Null when that span holds records that only the
 * whole-document merge can match (no text id, a repeated id).
 */
export function documentChanges(base: BusinessDocument, ours: BusinessDocument): DocumentChanges | null {
  const out: DocumentChanges = { collections: {} };
  for (const key of DOCUMENT_KEYS) {
    if (ours[key] === base[key]) continue;
    if (key === 'settings') {
      out.settings = { base: base.settings, ours: ours.settings };
      continue;
    }
    const baseList = base[key] as readonly unknown[];
    const ourList = ours[key] as readonly unknown[];
    const { start, end } = changedSpan(baseList, ourList);
    const before = byId(baseList.slice(start, baseList.length - end));
    const now = byId(ourList.slice(start, ourList.length - end));
    if (before === null || now === null) return null;
    const changes: CollectionChanges = { added: [], changed: [], deleted: [] };
    for (const [id, record] of now) {
      const old = before.get(id);
      if (old === undefined) changes.added.push(record);
      else if (old !== record) changes.changed.push({ base: old, ours: record });
    }
    // A new record whose id an untouched one holds: an id held twice. (An
    // added id is not in the span, so any record of the base holding it is
    // an untouched one.)
    if (changes.added.length > 0) {
      const held = idCounts(baseList);
      if (changes.added.some((record) => held.has((record as Rec).id))) return null;
    }
    carryIdCounts(baseList, ourList, before.keys(), now.keys());
    for (const id of before.keys()) if (!now.has(id)) changes.deleted.push(id);
    if (changes.added.length + changes.changed.length + changes.deleted.length > 0) out.collections[key] = changes;
  }
  return out;
}

