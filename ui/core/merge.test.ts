import { describe, expect, test } from 'vitest';
import { emptyDocument, type BusinessDocument } from './index';
import { canonicalize, deepEqual, documentChanges, mergeCollection, mergeDocuments, mergeRecord } from './merge';

type Rec = Record<string, unknown>;

const p = (id: string, fields: Rec = {}): Rec => ({ id, name: id, price: 10, stock: 10, ...fields });

describe('records changed on both sides', () => {
  test.each([
    ['the desktop sold 2, a phone sold 3', { stock: 8 }, { stock: 7 }, 5],
    ['the desktop received 4, a phone sold 1', { stock: 14 }, { stock: 9 }, 13],
    ['an adjustment to 0 here, a phone sale there: negative is the truth', { stock: 0 }, { stock: 7 }, -3],
    ['only the phone moved it', { price: 12 }, { stock: 7 }, 7],
  ])('product stock: %s', (_label, ours, theirs, stock) => {
    const base = p('a');
    const merged = mergeRecord('products', base, { ...base, ...ours }, { ...base, ...theirs });
    expect(merged.stock).toBe(stock);
  });

  test('the desktop’s field changes win, the file keeps the rest, removed fields stay removed', () => {
    const base = p('a', { image: 'data:x', unit: 'unidad', updatedAt: 't0' });
    const ours = { ...base, price: 12, updatedAt: 't1' } as Rec;
    delete ours.image;
    const theirs = { ...base, name: 'renamed there', price: 11, stock: 9, updatedAt: 't2', extra: true };
    expect(mergeRecord('products', base, ours, theirs)).toEqual({
      id: 'a', name: 'renamed there', price: 12, stock: 9, unit: 'unidad', updatedAt: 't1', extra: true,
    });
  });

  test('a cash session closed here while phones added cash sales counts them in the expected cash', () => {
    const base = { id: 's', openedAt: 't', openingAmount: 100, cashSales: 10 };
    const ours = { ...base, closedAt: 'tc', countedAmount: 150, expectedAmount: 140, difference: 10 };
    const theirs = { ...base, cashSales: 22.5 };
    expect(mergeRecord('cashSessions', base, ours, theirs)).toEqual({
      ...ours, cashSales: 22.5, expectedAmount: 152.5, difference: -2.5,
    });
  });

  test('settings merge key by key, the desktop’s changed keys winning', () => {
    const base = { businessName: 'A', currency: 'Bs', whatsappNumber: '' };
    const merged = mergeRecord('settings', base, { ...base, currency: '$us', businessName: 'Mine' }, { ...base, businessName: 'Theirs', whatsappNumber: '591' });
    expect(merged).toEqual({ businessName: 'Mine', currency: '$us', whatsappNumber: '591' });
  });
});

describe('collections', () => {
  const base = [p('a'), p('b'), p('c')];

  test('additions of both sides are kept: the desktop’s first, the server’s appended at the end', () => {
    const ours = [p('new-desktop'), ...base];
    const theirs = [...base, p('prod-server')];
    expect(mergeCollection('products', base, ours, theirs).map((r) => r.id)).toEqual(['new-desktop', 'a', 'b', 'c', 'prod-server']);
    expect(mergeCollection('categories', base, [...base, p('mine')], theirs).map((r) => r.id)).toEqual(['a', 'b', 'c', 'prod-server', 'mine']);
  });

  test('a record the desktop deleted stays deleted, even when the other side changed it', () => {
    const ours = [base[0], base[2]];
    const theirs = [base[0], { ...base[1], stock: 3 }, base[2]];
    expect(mergeCollection('products', base, ours, theirs).map((r) => r.id)).toEqual(['a', 'c']);
  });

  test('a record deleted there and changed here is kept with the change; unchanged ones follow the deletion', () => {
    const ours = [base[0], { ...base[1], price: 99 }, base[2]];
    const theirs = [base[0]];
    const merged = mergeCollection('products', base, ours, theirs);
    expect(merged.map((r) => [r.id, r.price])).toEqual([['b', 99], ['a', 10]]);
  });

  test('untouched on one side: the other side’s list as it stands', () => {
    const theirs = [...base, p('x')];
    expect(mergeCollection('products', base, base, theirs)).toBe(theirs);
    const ours = [p('y'), ...base];
    expect(mergeCollection('products', base, ours, base)).toBe(ours);
  });

  test('repeated ids (two server records in one clock tick) are matched by occurrence', () => {
    const dup = [{ id: 'mov-1', qty: 1 }, { id: 'mov-1', qty: 2 }];
    const merged = mergeCollection('movements', dup, [{ id: 'new' }, ...dup], [...dup, { id: 'mov-2' }]);
    expect(merged).toEqual([{ id: 'new' }, { id: 'mov-1', qty: 1 }, { id: 'mov-1', qty: 2 }, { id: 'mov-2' }]);
  });
});

describe('whole documents', () => {
  test('canonicalize keeps the base’s objects for everything that did not change', () => {
    const base = emptyDocument();
    base.products = [p('a') as never, p('b') as never];
    const theirs = JSON.parse(JSON.stringify(base)) as BusinessDocument;
    theirs.products[1] = { ...theirs.products[1], stock: 4 };
    const canon = canonicalize(theirs, base);
    expect(canon.products[0]).toBe(base.products[0]);
    expect(canon.products[1]).not.toBe(base.products[1]);
    expect(canon.users).toBe(base.users);
    expect(canon.settings).toBe(base.settings);
    expect(canon.roles).toBe(base.roles);
  });

  test('a merge takes every collection through its rules', () => {
    const base = emptyDocument();
    base.products = [p('a') as never];
    const ours = { ...base, products: [{ ...base.products[0], stock: 8 }], suppliers: [{ id: 'sup', name: 'S', createdAt: 't' }] } as BusinessDocument;
    const theirs = { ...base, products: [{ ...base.products[0], stock: 7 }], sales: [{ id: 'sale-1' }] } as unknown as BusinessDocument;
    const merged = mergeDocuments(base, ours, theirs);
    expect(merged.products[0].stock).toBe(5);
    expect(merged.suppliers).toBe(ours.suppliers);
    expect(merged.sales).toBe(theirs.sales);
    expect(merged.settings).toBe(base.settings);
  });

  test.each([
    [{ a: 1, b: [1, { c: 2 }] }, { b: [1, { c: 2 }], a: 1 }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [[1, 2], [2, 1], false],
    [null, {}, false],
    [Number.NaN, Number.NaN, true],
  ])('deepEqual(%j, %j) = %s', (a, b, equal) => {
    expect(deepEqual(a, b)).toBe(equal);
  });
});

describe('the changes a save sends', () => {
  const a = p('a');
  const b = p('b');
  const base = (): BusinessDocument => ({ ...emptyDocument(), products: [a, b] as never, settings: { ...emptyDocument().settings } });

  test('added, changed (with the base version) and deleted records, by identity; untouched lists are left out', () => {
    const before = base();
    const changedA = { ...a, stock: 8 };
    const c = p('c');
    const ours = { ...before, products: [c, changedA] as never, settings: { ...before.settings, businessName: 'X' } };
    expect(documentChanges(before, ours)).toEqual({
      collections: { products: { added: [c], changed: [{ base: a, ours: changedA }], deleted: ['b'] } },
      settings: { base: before.settings, ours: ours.settings },
    });
    // Nothing changed: nothing sent, even for a list replaced by an equal one.
    expect(documentChanges(before, { ...before, products: [a, b] as never })).toEqual({ collections: {} });
  });

  test('only the span between the shared start and end is looked at, wherever a record moved', () => {
    const c = p('c');
    const before = { ...base(), products: [a, b, c] as never };
    const changedC = { ...c, stock: 1 };
    const d = p('d');
    // Edited and moved to the front; a new one at the end.
    expect(documentChanges(before, { ...before, products: [changedC, a, b, d] as never })).toEqual({
      collections: { products: { added: [d], changed: [{ base: c, ours: changedC }], deleted: [] } },
    });
  });

  test.each([
    ['a record without an id', [a, { name: 'sin id' }]],
    ['an id held twice', [a, b, { ...b }]],
    ['a new record with the id of one untouched at the start', [{ ...a }, a, b]],
    ['a new record with the id of one untouched at the end', [a, { ...p('c') }, { ...b }, b]],
  ])('a changed list with %s goes whole', (_label, products) => {
    expect(documentChanges(base(), { ...base(), products: products as never })).toBeNull();
  });

  test('ids a save deleted or added count for the next save from the list it made', () => {
    // Each save's list becomes the next one's base, its ids' counts carried over.
    const c = p('c');
    const first = base();
    const second = { ...first, products: [c, a] as never };
    expect(documentChanges(first, second)).toEqual({
      collections: { products: { added: [c], changed: [], deleted: ['b'] } },
    });
    const newB = { ...p('b'), name: 'de nuevo' };
    const third = { ...second, products: [newB, c, a] as never };
    expect(documentChanges(second, third)).toEqual({
      collections: { products: { added: [newB], changed: [], deleted: [] } },
    });
    // c stays untouched at the end of the list: a new record with its id repeats it.
    expect(documentChanges(third, { ...third, products: [{ ...c }, newB, c, a] as never })).toBeNull();
  });
});
