import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { emptyDocument, type BusinessDocument } from './document';
import { applyStoredChanges, decodeStoredChanges, hashListsSoon, idsHash, type StoredChanges } from './storedChanges';
import { idCounts } from './listIds';
import { FakeHost } from '../tests/helpers/fakeHost';
import { shopDocument, storeOn } from '../tests/helpers/coreStore';

// The host computes the same figures (tests/cpp/unit/document_diff_test.cpp).
test.each([
  [[], 2166136261],
  [[{ id: 'a' }, { id: 'ñ' }, { id: '😀' }], 2058609152],
  [[{ id: 's2' }, { id: 's1' }], 2409940360],
])('the hash of the ids of %j is %i, as the host computes it', (list, hash) => {
  expect(idsHash(list)).toBe(hash);
});

test('a list hashed a slice at a time between other work has the hash it has in one go', async () => {
  // Sales as the lists hold them (some written without a text id).
  const sales = Array.from({ length: 200_000 }, (_, i) => (i % 997 === 0 ? { total: i } : { id: `venta-${i}-ñ`, total: i })) as unknown as BusinessDocument['sales'];
  const fresh = () => idsHash([...sales]); // a copy: nothing of it known yet
  const whole = fresh();
  const document = { ...emptyDocument(), sales };
  // Asked for before the slices start, after the first one, and once they are all done.
  hashListsSoon(document);
  await new Promise((r) => setTimeout(r, 0));
  expect(idsHash(sales)).toBe(whole);
  const again = [...sales];
  hashListsSoon({ ...document, sales: again });
  expect(idsHash(again)).toBe(whole);
  const later = [...sales].reverse();
  hashListsSoon({ ...document, sales: later });
  await new Promise((r) => setTimeout(r, 300));
  expect(idsHash(later)).toBe(idsHash([...later]));
  expect(idsHash(later)).not.toBe(whole);
});

describe('a base with the changes the host told applied', () => {
  const a = { id: 'a', name: 'Arroz', stock: 5 };
  const b = { id: 'b', name: 'Azúcar', stock: 2 };
  const s2 = { id: 's2', total: 5, discount: 0 };
  const s1 = { id: 's1', total: 3, discount: 0 };
  const base: BusinessDocument = { ...emptyDocument(), products: [a, b], sales: [s2, s1] } as unknown as BusinessDocument;
  const list = (items: readonly unknown[], runs: unknown[]) => ({ count: items.length, hash: idsHash(items), runs });
  const changes = (lists: Record<string, unknown>, whole: Record<string, unknown> = {}) =>
    decodeStoredChanges({ lists, whole }) as StoredChanges;

  test('kept runs are the base records themselves; told records are read as a load reads them', () => {
    const doc = applyStoredChanges(
      base,
      changes({
        sales: list(base.sales, [{ id: 's3', total: 7 }, [0, 2], { id: 'm1', venta_total: 9 }]),
        products: list(base.products, [{ ...a, stock: 4 }, [1, 1]]),
      }),
    )!;
    expect(doc.sales.map((sale) => sale.id)).toEqual(['s3', 's2', 's1', 'm1']);
    expect(doc.sales[1]).toBe(s2);
    expect(doc.sales[2]).toBe(s1);
    expect(doc.sales[0]).toEqual({ id: 's3', total: 7, discount: 0 });
    expect(doc.sales[3]).toEqual({ id: 'm1', venta_total: 9, discount: 0 });
    expect(doc.products[0].stock).toBe(4);
    expect(doc.products[1]).toBe(b);
    // What was not told keeps its identity.
    expect(doc.categories).toBe(base.categories);
    expect(doc.settings).toBe(base.settings);
  });

  test('removed and reordered records, and keys that come whole', () => {
    const doc = applyStoredChanges(
      base,
      changes(
        { sales: list(base.sales, [[1, 1], [0, 1]]), products: list(base.products, [[1, 1]]) },
        { settings: { businessName: 'Tienda Rosa' }, suppliers: [{ name: 'sin id' }, 7] },
      ),
    )!;
    expect(doc.sales).toEqual([s1, s2]);
    expect(doc.products).toEqual([b]);
    expect(doc.settings.businessName).toBe('Tienda Rosa');
    expect(doc.settings.currency).toBe('Bs');
    expect(doc.suppliers).toEqual([{ name: 'sin id' }]);
  });

  test.each([
    ['another old list (its ids)', { sales: { count: 2, hash: idsHash([s1, s2]), runs: [[0, 2]] } }, {}],
    ['another old list (its length)', { sales: { count: 3, hash: idsHash(base.sales), runs: [[0, 2]] } }, {}],
    ['a run past the old list', { sales: list(base.sales, [[1, 2]]) }, {}],
    ['a run that is not two counts', { sales: list(base.sales, [[0, 1, 1]]) }, {}],
    ['a record that is not an object', { sales: list(base.sales, [[0, 2], 'x']) }, {}],
    ['changed roles (the users are read again with them)', {}, { roles: [] }],
  ])('%s: null, and the file is read whole', (_name, lists, whole) => {
    expect(applyStoredChanges(base, changes(lists, whole))).toBeNull();
  });

  // What is known of the old list's ids (their hash, their counts) goes over
  // to the new list where the change allows it; the figures must be those of
  // the new list itself, or the next changes would be matched against the
  // wrong records.
  test.each([
    ['records added after all of them (a phone sale)', [[0, 3], { id: 'v9' }, { id: 'v4' }]],
    ['a record changed where it stood', [[0, 1], { id: 'v2', total: 8 }, [2, 1]]],
    ['changed in place and added after', [{ id: 'v1', total: 1 }, [1, 2], { id: 'v5' }]],
    ['a record added before them (a desktop sale)', [{ id: 'v0' }, [0, 3]]],
    ['a record removed', [[0, 1], [2, 1]]],
    ['a record put in the place of another', [[0, 1], { id: 'v7' }, [2, 1]]],
    ['reordered', [[2, 1], [0, 2]]],
    ['a run taken twice', [[0, 3], [2, 1]]],
  ])('%s: the new list has the hash and id counts of its own ids', (_name, runs) => {
    const sales = [{ id: 'v1' }, { id: 'v2' }, { id: 'v3' }] as unknown as BusinessDocument['sales'];
    const old = { ...base, sales };
    idCounts(sales);
    const doc = applyStoredChanges(old, changes({ sales: list(sales, runs) }))!;
    const fresh = [...doc.sales];
    expect(idsHash(doc.sales)).toBe(idsHash(fresh));
    expect(idCounts(doc.sales)).toEqual(idCounts(fresh));
  });

  test('a long list told in thousands of pieces comes out whole and in order', () => {
    const sales = Array.from({ length: 3000 }, (_, i) => ({ id: `v${i}`, total: i })) as unknown as BusinessDocument['sales'];
    const runs = sales.flatMap((_, i): unknown[] => (i % 2 === 0 ? [[2999 - i, 1]] : [{ id: `n${i}` }]));
    const doc = applyStoredChanges({ ...base, sales }, changes({ sales: list(sales, runs) }))!;
    expect(doc.sales).toHaveLength(3000);
    expect(doc.sales[0]).toBe(sales[2999]);
    expect(doc.sales[1]).toEqual({ id: 'n1', discount: 0 });
    expect(doc.sales[2998]).toBe(sales[1]);
  });

  test.each([
    ['not an object', 'x'],
    ['no whole', { lists: {} }],
    ['an unknown list', { lists: { settings: { count: 0, hash: 0, runs: [] } }, whole: {} }],
    ['a hash that is not a count', { lists: { sales: { count: 0, hash: -1, runs: [] } }, whole: {} }],
    ['an unknown whole key', { lists: {}, whole: { otros: [] } }],
  ])('an answer of another form (%s) is not read as changes', (_name, value) => {
    expect(decodeStoredChanges(value)).toBeNull();
  });
});

describe('re-reading by changes', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  async function hydrated() {
    const host = new FakeHost(JSON.stringify(await shopDocument()));
    const { store } = storeOn(host);
    await store.getState().hydrate();
    await vi.advanceTimersByTimeAsync(180);
    host.calls.length = 0;
    return { host, store };
  }

  test('a phone sale told as changes is taken over without reading the file whole, and never written back', async () => {
    const { host, store } = await hydrated();
    const products = store.getState().products;
    const sales = store.getState().sales;
    host.serverChange((document) => (document.sales as unknown[]).push({ id: 'm1', total: 9 }));
    const runs = [[0, sales.length], { id: 'm1', total: 9 }];
    host.toldChanges = { lists: { sales: { count: sales.length, hash: idsHash(sales), runs } }, whole: {} };
    await store.getState().refreshFromDisk();
    expect(store.getState().sales.at(-1)).toEqual({ id: 'm1', total: 9, discount: 0 });
    expect(store.getState().products).toBe(products);
    expect(host.calls.map((call) => call.name)).toEqual(['read_db_changes']);
    // The next re-read asks from the new revision, and nothing is written.
    await store.getState().refreshFromDisk();
    expect(host.calls.at(-1)).toEqual({
      name: 'read_db_changes',
      args: expect.objectContaining({ baseRevision: host.revision }),
    });
    await vi.advanceTimersByTimeAsync(2000);
    expect(host.writes()).toHaveLength(0);
  });

  test('changes told against another list than the store holds: the file is read whole and nothing is lost', async () => {
    const { host, store } = await hydrated();
    host.serverChange((document) => (document.sales as unknown[]).push({ id: 'm1', total: 9 }));
    const before = store.getState().sales.length;
    const other = [{ id: 'otra' }];
    const told = { count: before, hash: idsHash(other), runs: [{ id: 'm1', total: 9 }] };
    host.toldChanges = { lists: { sales: told }, whole: {} };
    await store.getState().refreshFromDisk();
    expect(host.calls.map((call) => call.name)).toEqual(['read_db_changes', 'read_db_revision']);
    expect(store.getState().sales).toHaveLength(before + 1);
  });
});
