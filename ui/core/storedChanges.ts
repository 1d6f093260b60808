// The data file's changes since the version the store took over, as the host
// tells them (read_db_changes, and apply_db_changes when another writer had
// stored meanwhile): applied to the store's base, they give the file's
// document without the whole file crossing the bridge or being parsed here.
//
// A changed list comes as the new list in order: [start, count] takes that
// many records of the old list unchanged, a record stands for itself. The
// old list's length and the hash of its ids say which old list the runs
// count in; when the base holds another, the file is read whole instead.

import {
  DOCUMENT_KEYS,
  isPlainObject,
  normalizeParts,
  normalizeRecord,
  type BusinessDocument,
  type RecordListKey,
} from './document';
import { carryIdCounts, recordId } from './listIds';
import { listSlices } from './listSlices';

export interface ListChanges {
  count: number;
  hash: number;
  runs: unknown[];
}

export interface StoredChanges {
  lists: Partial<Record<RecordListKey, ListChanges>>;
  /** Settings, users, roles and lists that cannot be matched by id: their stored value. */
  whole: Record<string, unknown>;
}

const LIST_KEYS: ReadonlySet<string> = new Set(
  DOCUMENT_KEYS.filter((key) => key !== 'settings' && key !== 'users' && key !== 'roles'),
);

/**
 * FNV-1a over the UTF-16 code units of the records' ids, each id followed by
 * 0x10000; the host computes the same over the file's list.
 *
 * Over a large shop's sales and movements this takes tens of milliseconds, so
 * a list's hash is kept with the list (the document's lists are never changed
 * in place: a change makes a new list) and hashListsSoon works the hashes of a
 * new base out in short slices between other work, before the next change
 * needs them.
 */
export function idsHash(list: readonly unknown[]): number {
  const known = hashes.get(list);
  if (known !== undefined) return known;
  return hashFrom(list, Infinity) as number;
}

const FNV_OFFSET = 2166136261;
const FNV_PRIME = 16777619;
/** Lists whose hash is known. */
const hashes = new WeakMap<readonly unknown[], number>();
/** Lists hashed part of the way: the records done and the hash so far. */
const partial = new WeakMap<readonly unknown[], { done: number; hash: number }>();

/** The hash so far with the record's id (none when it has no text id) mixed in. */
function mixId(hash: number, record: unknown): number {
  const id = recordId(record);
  if (typeof id === 'string') {
    for (let c = 0; c < id.length; c++) hash = Math.imul(hash ^ id.charCodeAt(c), FNV_PRIME);
  }
  return Math.imul(hash ^ 0x10000, FNV_PRIME);
}

/** Hashes on from where the list was left, for at most `budgetMs`; the hash, or null when time ran out first. */
function hashFrom(list: readonly unknown[], budgetMs: number): number | null {
  const started = performance.now();
  const state = partial.get(list) ?? { done: 0, hash: FNV_OFFSET };
  let hash = state.hash;
  let i = state.done;
  for (; i < list.length; i++) {
    hash = mixId(hash, list[i]);
    if ((i & 1023) === 1023 && performance.now() - started > budgetMs) {
      partial.set(list, { done: i + 1, hash });
      return null;
    }
  }
  partial.delete(list);
  const out = hash >>> 0;
  hashes.set(list, out);
  return out;
}

const hashing = listSlices((list, budgetMs) => hashFrom(list, budgetMs) !== null);

/** Works out, a slice at a time, the hashes of the document's lists that the next change will check. */
export function hashListsSoon(document: BusinessDocument): void {
  const lists: (readonly unknown[])[] = [];
  for (const key of LIST_KEYS) {
    const list = document[key as RecordListKey] as readonly unknown[];
    if (list.length > 1024 && !hashes.has(list)) lists.push(list);
  }
  hashing.queue(lists, LIST_KEYS.size);
}

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0;
}

/** The host's answer read as changes, or null when it is not in that form. */
export function decodeStoredChanges(value: unknown): StoredChanges | null {
  if (!isPlainObject(value) || !isPlainObject(value.lists) || !isPlainObject(value.whole)) return null;
  const lists: StoredChanges['lists'] = {};
  for (const [key, list] of Object.entries(value.lists)) {
    if (!LIST_KEYS.has(key) || !isPlainObject(list)) return null;
    const { count, hash, runs } = list;
    if (!isCount(count) || !isCount(hash) || !Array.isArray(runs)) return null;
    lists[key as RecordListKey] = { count, hash, runs };
  }
  for (const key of Object.keys(value.whole)) {
    if (!(DOCUMENT_KEYS as readonly string[]).includes(key)) return null;
  }
  return { lists, whole: value.whole };
}

/**
 * The stored document: `base` (the version the changes were told against)
 * with the changes applied. Records the changes keep are the base's own
 * objects. Null when the changes do not fit the base, or change the roles
 * (the users are then read again with them: the whole file does that).
 */
export function applyStoredChanges(base: BusinessDocument, changes: StoredChanges): BusinessDocument | null {
  if (Object.hasOwn(changes.whole, 'roles')) return null;
  const out: BusinessDocument = { ...base, ...normalizeParts(changes.whole, base.roles) };
  for (const [key, list] of Object.entries(changes.lists) as [RecordListKey, ListChanges][]) {
    const old = base[key] as readonly unknown[];
    if (old.length !== list.count || idsHash(old) !== list.hash) return null;
    // The new list in pieces: runs of the old list copied in one go (a large
    // shop's sales are one run), told records between them.
    const pieces: unknown[][] = [];
    let told: unknown[] | null = null;
    let length = 0;
    // Whether the new list keeps the old one's ids where they stood (records
    // changed in place), with records added only after all of them: what is
    // known of the old list's ids then holds for the new one too.
    let inPlace = true;
    const appended: unknown[] = [];
    for (const run of list.runs) {
      if (Array.isArray(run)) {
        const [start, count] = run as unknown[];
        if (run.length !== 2 || !isCount(start) || !isCount(count) || start + count > old.length) return null;
        if (start !== length) inPlace = false;
        if (count > 0) pieces.push(old.slice(start, start + count));
        told = null;
        length += count;
      } else if (isPlainObject(run)) {
        const record = normalizeRecord(key, run);
        if (length >= old.length) appended.push(record);
        else if (recordId(old[length]) !== recordId(record)) inPlace = false;
        if (told === null) {
          told = [];
          pieces.push(told);
        }
        told.push(record);
        length += 1;
      } else {
        return null;
      }
    }
    const next = joined(pieces);
    if (inPlace && next.length === old.length + appended.length) carryListIds(old, next, appended);
    (out as Record<RecordListKey, unknown[]>)[key] = next;
  }
  return out;
}

/** The pieces one after the other in a new list. */
function joined(pieces: unknown[][]): unknown[] {
  if (pieces.length === 1) return pieces[0];
  // A call takes a bounded number of arguments: a list told in many pieces
  // (records reordered) is put together one record at a time.
  if (pieces.length <= 1024) return ([] as unknown[]).concat(...pieces);
  const out: unknown[] = [];
  for (const piece of pieces) for (const record of piece) out.push(record);
  return out;
}

/**
 * `next` is `old` with records changed in place (each keeping its id) and
 * `appended` after them: the hash of `old`'s ids goes on over the appended
 * records, and its counts of ids move over with them, instead of being worked
 * out again over tens of thousands of records after every phone sale.
 */
function carryListIds(old: readonly unknown[], next: readonly unknown[], appended: readonly unknown[]): void {
  const hash = hashes.get(old);
  if (hash !== undefined) {
    let h = hash;
    for (const record of appended) h = mixId(h, record);
    hashes.set(next, h >>> 0);
  }
  carryIdCounts(old, next, [], appended.map(recordId));
}
