import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { hashPassword, normalizeDocument, snapshotDocument, type AppStore, type BusinessDocument } from './index';
import { decodeJournal, journalChangeCount, journalLanded, journalOf, mergeJournal } from './journal';
import { FakeHost } from '../tests/helpers/fakeHost';
import { ADMIN_SALT, shopDocument, storeOn } from '../tests/helpers/coreStore';

type Rec = Record<string, unknown>;

async function shop(): Promise<BusinessDocument> {
  return normalizeDocument(await shopDocument());
}

function stockOf(doc: { products: readonly unknown[] }, id: string): number {
  return ((doc.products as Rec[]).find((p) => p.id === id) as Rec).stock as number;
}

describe('the journal of a document against its base', () => {
  test('nothing changed: no journal', async () => {
    const base = await shop();
    expect(journalOf(base, { ...base }, 'r1')).toBeNull();
  });

  test('holds only what changed, and survives its own text', async () => {
    const base = await shop();
    const [cafe, pan] = base.products;
    const ours: BusinessDocument = {
      ...base,
      products: [{ ...cafe, stock: 17 }, pan],
      sales: [{ id: 's-1', number: 'V-0001' } as never],
      categories: [],
      settings: { ...base.settings, businessName: 'Tienda Ana y Luis' },
    };
    const journal = journalOf(base, ours, 'r1');
    expect(journal).not.toBeNull();
    const back = decodeJournal(JSON.stringify(journal));
    expect(back).toEqual(JSON.parse(JSON.stringify(journal)));
    expect(back?.baseRevision).toBe('r1');
    expect(back?.collections.products).toEqual({ base: [cafe], ours: [{ ...cafe, stock: 17 }] });
    expect(back?.collections.sales).toEqual({ base: [], ours: [{ id: 's-1', number: 'V-0001' }] });
    expect(back?.collections.categories).toEqual({ base: base.categories, ours: [] });
    expect(Object.keys(back?.collections ?? {}).sort()).toEqual(['categories', 'products', 'sales']);
    // a changed product, a new sale, a deleted category, the settings
    expect(journalChangeCount(back!)).toBe(4);
  });

  test.each([
    ['not JSON', '{"version":1,'],
    ['another version', JSON.stringify({ version: 2, baseRevision: null, collections: {} })],
    ['an unknown collection', JSON.stringify({ version: 1, baseRevision: null, collections: { ventas: { base: [], ours: [] } } })],
    ['records that are not objects', JSON.stringify({ version: 1, baseRevision: null, collections: { sales: { base: [], ours: [1] } } })],
    ['a revision that is not text', JSON.stringify({ version: 1, baseRevision: 5, collections: {} })],
    ['settings without their base', JSON.stringify({ version: 1, baseRevision: null, collections: {}, settings: { ours: {} } })],
  ])('a text that is %s is no journal', (_label, text) => {
    expect(decodeJournal(text)).toBeNull();
  });
});

describe('merging a journal into the stored document', () => {
  async function scenario() {
    const base = await shop();
    const [cafe, pan] = base.products;
    const ours: BusinessDocument = {
      ...base,
      products: [{ ...cafe, stock: cafe.stock - 3 }, pan],
      sales: [{ id: 's-desk', number: 'V-0001' } as never],
      movements: [{ id: 'm-desk', productId: cafe.id, type: 'out', qty: 3 } as never],
      categories: [],
      settings: { ...base.settings, businessName: 'Tienda Ana y Luis' },
    };
    const journal = decodeJournal(JSON.stringify(journalOf(base, ours, 'r1')))!;
    return { base, ours, journal, cafe, pan };
  }

  test('into the document it was made against: the store as it was', async () => {
    const { base, ours, journal } = await scenario();
    const merged = mergeJournal(journal, base);
    expect(JSON.parse(JSON.stringify(merged))).toEqual(JSON.parse(JSON.stringify(ours)));
  });

  test('into a document a phone wrote meanwhile: both sides count', async () => {
    const { base, journal, cafe, pan } = await scenario();
    const phone: BusinessDocument = {
      ...base,
      products: [{ ...cafe, stock: cafe.stock - 2, price: 11 }, { ...pan, stock: pan.stock - 1 }],
      sales: [{ id: 's-phone', number: 'V-0001' } as never],
      settings: { ...base.settings, currency: 'Bs.' },
    };
    const merged = mergeJournal(journal, phone);
    expect(stockOf(merged, cafe.id)).toBe(cafe.stock - 3 - 2);
    expect((merged.products[0] as unknown as Rec).price).toBe(11);
    expect(stockOf(merged, pan.id)).toBe(pan.stock - 1);
    expect((merged.sales as unknown as Rec[]).map((s) => s.id)).toEqual(['s-desk', 's-phone']);
    expect((merged.movements as unknown as Rec[]).map((m) => m.id)).toEqual(['m-desk']);
    expect(merged.categories).toEqual([]); // deleted here, untouched there: stays deleted
    expect(merged.settings).toMatchObject({ businessName: 'Tienda Ana y Luis', currency: 'Bs.' });
    expect(merged.users).toBe(phone.users); // collections the journal does not name are the file's own
    expect(journalLanded(journal, phone)).toBe(false);
  });

  test('a journal whose records are all in the document already landed', async () => {
    const { base, journal } = await scenario();
    const landed = mergeJournal(journal, base);
    expect(journalLanded(journal, landed)).toBe(true);
    // Only half of its records: it did not.
    expect(journalLanded(journal, { ...landed, movements: [] })).toBe(false);
    // A journal that added nothing leaves no trace to recognise.
    const edit = journalOf(base, { ...base, settings: { ...base.settings, currency: '$' } }, 'r1')!;
    expect(journalLanded(edit, base)).toBe(false);
  });
});

describe('changes that could not be written survive a restart', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2025-03-05T15:00:00.000Z'));
  });
  afterEach(() => vi.useRealTimers());

  async function signedIn(host: FakeHost): Promise<AppStore> {
    const { store } = storeOn(host);
    await store.getState().hydrate();
    await vi.advanceTimersByTimeAsync(180);
    store.getState().login('admin', await hashPassword('admin1234', ADMIN_SALT));
    return store;
  }

  function sell(store: AppStore, qty: number): string {
    return store.getState().registerSale({ items: [{ productId: 'p-cafe', qty }], payment: 'efectivo' }).number;
  }

  test.each([
    ['the file cannot be read', (host: FakeHost) => host.replaceText('{"products": [')],
    ['the file cannot be written', (host: FakeHost) => host.failures.set('write_db_if_revision', 'Permiso denegado')],
  ])('%s: three sales, closed, repaired, started again: each sale once, numbers not reused', async (_label, breakIt) => {
    const good = JSON.stringify(await shopDocument());
    const host = new FakeHost(good);
    const store = await signedIn(host);
    breakIt(host);
    await store.getState().refreshFromDisk();
    const numbers = [sell(store, 1), sell(store, 2)];
    await vi.advanceTimersByTimeAsync(180);
    numbers.push(sell(store, 3));
    expect(store.getState().unsavedChangeCount()).toBe(7); // three sales, three movements, the product
    await store.getState().flushPendingSave(); // the window's close
    expect(host.journal).not.toBeNull();
    expect(host.text).not.toContain('V-0001'); // nothing of the sales reached the file

    // Repaired (the shop as it was, and a phone sold 4 of the same product meanwhile), then started again.
    host.failures.clear();
    const repaired = JSON.parse(good);
    repaired.products[0].stock = 16;
    host.replaceText(JSON.stringify(repaired));
    const again = await signedIn(host);
    expect(again.getState().persistenceError).toBeNull();
    expect((again.getState().sales as unknown as Rec[]).map((s) => s.number).sort()).toEqual([...numbers].sort());
    expect(stockOf(again.getState(), 'p-cafe')).toBe(16 - 6);
    await vi.advanceTimersByTimeAsync(180);
    expect((host.document().sales as Rec[]).map((s) => s.number).sort()).toEqual([...numbers].sort());
    expect(host.journal).toBeNull(); // in the file now
    expect(sell(again, 1)).toBe('V-0004');

    // A third start: nothing counted twice.
    await vi.advanceTimersByTimeAsync(180);
    const third = await signedIn(host);
    expect(third.getState().sales).toHaveLength(4);
    expect(stockOf(third.getState(), 'p-cafe')).toBe(16 - 7);
  });

  test('started again while the file is still damaged: the journal waits untouched until the file can be read', async () => {
    const good = JSON.stringify(await shopDocument());
    const host = new FakeHost(good);
    const store = await signedIn(host);
    host.replaceText('{"products": [');
    await store.getState().refreshFromDisk();
    const number = sell(store, 2);
    await store.getState().flushPendingSave();
    const journal = host.journal;
    expect(journal).not.toBeNull();

    const { store: again } = storeOn(host);
    await again.getState().hydrate();
    expect(again.getState().persistenceError).toMatch(/dañado/);
    await vi.advanceTimersByTimeAsync(2000);
    expect(host.journal).toBe(journal);

    host.replaceText(good);
    await again.getState().retryLoad();
    expect(again.getState().persistenceError).toBeNull();
    expect((again.getState().sales as unknown as Rec[]).map((s) => s.number)).toEqual([number]);
    expect(stockOf(again.getState(), 'p-cafe')).toBe(18);
    await vi.advanceTimersByTimeAsync(180);
    expect(host.document().sales).toHaveLength(1);
    expect(host.journal).toBeNull();
  });

  test('a journal left behind after its changes reached the file is not merged twice', async () => {
    const host = new FakeHost(JSON.stringify(await shopDocument()));
    const store = await signedIn(host);
    const base = snapshotDocument(store.getState());
    sell(store, 2);
    await vi.advanceTimersByTimeAsync(180);
    expect(host.document().sales).toHaveLength(1);
    host.journal = JSON.stringify(journalOf(base, snapshotDocument(store.getState()), null));
    const again = await signedIn(host);
    expect(again.getState().sales).toHaveLength(1);
    expect(stockOf(again.getState(), 'p-cafe')).toBe(18);
    // The journal goes without waiting for a change of the user's.
    await vi.advanceTimersByTimeAsync(180);
    expect(host.journal).toBeNull();
    expect(host.document().sales).toHaveLength(1);
  });

  test('a damaged journal stops the load instead of being overwritten', async () => {
    const host = new FakeHost(JSON.stringify(await shopDocument()));
    host.journal = '{"version":1,';
    const { store } = storeOn(host);
    await store.getState().hydrate();
    expect(store.getState().persistenceError).toMatch(/registro de cambios sin guardar/);
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.journal).toBe('{"version":1,');
    expect(host.writes()).toHaveLength(0);
  });
});
