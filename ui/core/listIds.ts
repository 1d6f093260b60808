// How many records of a list hold each id, kept with the list (the document's
// lists are never changed in place: a change makes a new list). A save in
// proportion to its change asks whether a record it adds repeats the id of
// one it left untouched; with the counts that is a look-up per added record
// instead of a walk through a large shop's tens of thousands of sales and
// movements at every sale.

import { listSlices } from './listSlices';

const counts = new WeakMap<readonly unknown[], Map<unknown, number>>();
/** Lists counted part of the way: the records done and the counts so far. */
const partial = new WeakMap<readonly unknown[], { done: number; counts: Map<unknown, number> }>();

/** A record's id as the lists are matched by it (undefined for what is not an object). */
export function recordId(record: unknown): unknown {
  return typeof record === 'object' && record !== null ? (record as { id?: unknown }).id : undefined;
}

/** Counts on from where the list was left, for at most `budgetMs`; the counts, or null when time ran out first. */
function countFrom(list: readonly unknown[], budgetMs: number): Map<unknown, number> | null {
  const started = performance.now();
  const state = partial.get(list) ?? { done: 0, counts: new Map<unknown, number>() };
  const out = state.counts;
  for (let i = state.done; i < list.length; i++) {
    const id = recordId(list[i]);
    out.set(id, (out.get(id) ?? 0) + 1);
    if ((i & 1023) === 1023 && performance.now() - started > budgetMs) {
      partial.set(list, { done: i + 1, counts: out });
      return null;
    }
  }
  partial.delete(list);
  counts.set(list, out);
  return out;
}

/** The list's records by id: how many hold each one (records without an object or id count under undefined). */
export function idCounts(list: readonly unknown[]): ReadonlyMap<unknown, number> {
  return counts.get(list) ?? (countFrom(list, Infinity) as Map<unknown, number>);
}

/**
 * `to` is `from` with the records of ids `removed` taken out and those of ids
 * `added` put in (each id once per record): `to` takes `from`'s counts over,
 * when they are known, at the cost of the change. `from`'s are counted again
 * should it be asked about later.
 */
export function carryIdCounts(
  from: readonly unknown[],
  to: readonly unknown[],
  removed: Iterable<unknown>,
  added: Iterable<unknown>,
): void {
  const known = counts.get(from);
  if (!known || counts.has(to) || from === to) return;
  counts.delete(from);
  for (const id of removed) {
    const left = (known.get(id) ?? 0) - 1;
    if (left > 0) known.set(id, left);
    else known.delete(id);
  }
  for (const id of added) known.set(id, (known.get(id) ?? 0) + 1);
  counts.set(to, known);
}

/** Lists shorter than this are counted when asked, at once. */
const LONG_LIST = 1024;
const counting = listSlices((list, budgetMs) => countFrom(list, budgetMs) !== null);

/** Works out, a slice at a time, the counts of long lists that a save will ask about. */
export function countIdsSoon(lists: Iterable<readonly unknown[]>, keep: number): void {
  const long: (readonly unknown[])[] = [];
  for (const list of lists) if (list.length > LONG_LIST && !counts.has(list)) long.push(list);
  counting.queue(long, keep);
}
