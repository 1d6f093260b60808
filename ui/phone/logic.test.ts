import { describe, expect, test } from 'vitest';
import { decodeCatalog, decodeProduct, decodeUser, type PhoneMovement, type PhoneProduct } from './api';
import {
  addToCart,
  catalogChanged,
  checkAdjustment,
  checkProductForm,
  emptyProductForm,
  formFromCode,
  handoffFragment,
  httpsAddress,
  latestMovements,
  localTime,
  movementNote,
  isEntry,
  productForCode,
  readHandoff,
  readLineQty,
  searchRows,
  setCartQty,
  stepQtyText,
  stockBadge,
  visibleProducts,
} from './logic';

function product(over: Partial<PhoneProduct> = {}): PhoneProduct {
  return {
    id: 'p1',
    name: 'Pan de arroz',
    sku: '7771234',
    categoryId: null,
    price: 2.5,
    cost: 1,
    stock: 10,
    minStock: 3,
    unit: 'u.',
    image: null,
    imageHash: null,
    ...over,
  };
}

const shelf = [
  product({ id: 'a', name: 'Pan de arroz', sku: 'PA-1', categoryId: 'c1', stock: 10, minStock: 3 }),
  product({ id: 'b', name: 'Leche', sku: 'XPAN9', categoryId: 'c2', stock: 3, minStock: 3 }),
  product({ id: 'c', name: 'Azúcar', sku: '', categoryId: 'c1', stock: 0, minStock: 2 }),
  product({ id: 'd', name: 'Sal', sku: '0123', categoryId: null, stock: -1, minStock: 2 }),
];

describe('visibleProducts', () => {
  test.each([
    ['all', '', 'all', 'all', ['a', 'b', 'c', 'd']],
    ['name or sku, any case, trimmed', '  Pan ', 'all', 'all', ['a', 'b']],
    ['category', '', 'c1', 'all', ['a', 'c']],
    ['low: above 0 and at most the minimum', '', 'all', 'low', ['b']],
    ['out: 0 or below', '', 'all', 'out', ['c', 'd']],
    ['all three together', 'a', 'c1', 'out', ['c']],
  ] as const)('%s', (_name, search, category, stock, ids) => {
    expect(visibleProducts(searchRows(shelf), { search, category, stock }).map((p) => p.id)).toEqual(ids);
  });
});

test.each([
  [0, 'Agotado'],
  [-2, 'Agotado'],
  [3, 'Bajo'],
  [4, null],
])('stock %d with minimum 3 shows %s', (stock, badge) => {
  expect(stockBadge(product({ stock, minStock: 3 }))).toBe(badge);
});

describe('productForCode', () => {
  test.each([
    ['pa-1', 'a'],
    ['c', 'c'],
    ['0123', 'd'],
    ['nothing', null],
  ])('%s finds %s', (code, id) => {
    expect(productForCode(shelf, code)?.id ?? null).toBe(id);
  });
});

describe('cart', () => {
  test('three presses on a product with stock 2 leave 2 and say so', () => {
    const p = product({ stock: 2 });
    let cart = addToCart([], p).cart;
    cart = addToCart(cart, p).cart;
    const third = addToCart(cart, p);
    expect(third.ok).toBe(false);
    expect(third.message).toBe('Stock máximo alcanzado (2 unidades)');
    expect(third.cart).toEqual([{ product: p, qty: 2 }]);
  });

  test('a product without stock is refused', () => {
    const result = addToCart([], product({ stock: 0, name: 'Leche' }));
    expect(result).toMatchObject({ ok: false, message: '«Leche» no tiene existencias disponibles', cart: [] });
  });

  test('the line keeps the copy taken when added; the check uses the current product', () => {
    const first = addToCart([], product({ stock: 5, price: 2 })).cart;
    const next = addToCart(first, product({ stock: 1, price: 9 }));
    expect(next.ok).toBe(false);
    expect(first[0].product.price).toBe(2);
  });

  test.each([
    [0, []],
    [-1, []],
    [3, [3]],
    [4.5, null],
    [1.234, [1.23]],
  ])('a line set to %d', (qty, expected) => {
    const cart = [{ product: product({ stock: 4, unit: 'kg' }), qty: 1 }];
    const result = setCartQty(cart, 'p1', qty);
    if (expected === null) {
      expect(result).toMatchObject({ ok: false, message: 'Stock máximo: 4 kg' });
      expect(result.cart[0].qty).toBe(1);
    } else {
      expect(result.cart.map((line) => line.qty)).toEqual(expected);
    }
  });

  test.each([
    ['0,75', 'kg', 0.75],
    ['1.234', 'kg', 1.23],
    ['2', 'u.', 2],
    ['2,6', 'u.', 3],
    ['dos', 'u.', null],
  ])('a typed line quantity %s %s', (text, unit, expected) => {
    expect(readLineQty(text, unit)).toBe(expected);
  });
});

describe('movements', () => {
  const list: PhoneMovement[] = [
    { id: 'd1', productId: 'a', type: 'in', qty: 5, note: '', createdAt: '2026-12-16T15:00:00.000Z' },
    { id: 'd0', productId: 'a', type: 'out', qty: 1, note: 'Venta V-0001', createdAt: '2026-12-16T09:00:00.000Z' },
    { id: 's1', productId: 'b', type: 'salida', qty: 2, note: '', createdAt: '2026-12-16T12:00:00.123456789+00:00' },
    { id: 's2', productId: 'b', type: 'entrada', qty: 1.3, note: '', createdAt: '2026-12-16T16:30:00.000000001+00:00' },
  ];

  test.each([
    ['all', ['s2', 'd1', 's1', 'd0']],
    ['entrada', ['s2', 'd1']],
    ['salida', ['s1', 'd0']],
  ] as const)('newest first by time, filter %s by kind', (filter, ids) => {
    expect(latestMovements(list, filter).map((m) => m.id)).toEqual(ids);
  });

  test('at most the limit', () => {
    expect(latestMovements(list, 'all', 2).map((m) => m.id)).toEqual(['s2', 'd1']);
  });

  test.each([
    ['in', '', true, 'Entrada manual'],
    ['entrada', 'Reposición', true, 'Reposición'],
    ['out', '', false, 'Salida manual'],
    ['salida', '', false, 'Salida manual'],
  ])('type %s note %j', (type, note, entry, shown) => {
    const m: PhoneMovement = { id: 'x', productId: 'a', type, qty: 1, note, createdAt: '' };
    expect(isEntry(m)).toBe(entry);
    expect(movementNote(m)).toBe(shown);
  });

  test('times in the phone zone (La Paz, UTC-4 in the tests)', () => {
    expect(localTime('2026-12-16T16:30:00.000000001+00:00')).toBe('12:30');
    expect(localTime('')).toBe('');
  });
});

describe('stock adjustment', () => {
  test.each([
    ['0', 'entrada', 'u.', 10, { ok: false, message: 'Ingresa una cantidad válida mayor a 0' }],
    ['abc', 'entrada', 'u.', 10, { ok: false, message: 'Ingresa una cantidad válida mayor a 0' }],
    ['-2', 'entrada', 'u.', 10, { ok: false, message: 'Ingresa una cantidad válida mayor a 0' }],
    ['11', 'salida', 'u.', 10, { ok: false, message: 'La salida (11) no puede superar el stock actual (10)' }],
    ['1,5', 'entrada', 'u.', 10, { ok: false, message: '«u.» se cuenta por unidades enteras' }],
    ['1,5', 'salida', 'kg', 2, { ok: true, qty: 1.5 }],
    ['0,333', 'entrada', 'kg', 2, { ok: true, qty: 0.33 }],
    ['25', 'entrada', 'u.', 0, { ok: true, qty: 25 }],
  ] as const)('%s %s of %s with stock %d', (text, type, unit, stock, expected) => {
    expect(checkAdjustment(text, type, product({ unit, stock }))).toEqual(expected);
  });

  test.each([
    ['5', -1, '4'],
    ['1', -1, '1'],
    ['x', -1, '1'],
    ['x', 1, '1'],
    ['2,5', 1, '3,5'],
  ] as const)('%s stepped by %d is %s', (text, delta, expected) => {
    expect(stepQtyText(text, delta)).toBe(expected);
  });
});

describe('new product form', () => {
  const base = { ...emptyProductForm(null), name: ' Yogur ', price: '12,50' };

  test('defaults', () => {
    expect(emptyProductForm(null)).toMatchObject({ stock: '0', minStock: '3', unit: 'u.' });
    const catalog = decodeCatalog({ settings: { lowStockDefault: 5 } });
    expect(emptyProductForm(catalog).minStock).toBe('5');
  });

  test.each([
    ['a minimum of 0 is sent as 3', { minStock: '0' }, { minStock: 3 }],
    ['empty minimum is 3', { minStock: '' }, { minStock: 3 }],
    ['empty cost and stock are 0', { cost: '', stock: '' }, { cost: 0, stock: 0 }],
    ['a weighed stock keeps decimals', { stock: '2,5', unit: 'kg' }, { stock: 2.5, unit: 'kg' }],
    ['sku trimmed and upper-cased', { sku: ' abc-1 ' }, { sku: 'ABC-1' }],
    ['no category is null', {}, { categoryId: null }],
    ['a new category sends its name and no id', { newCategoryMode: true, newCategoryName: ' Lácteos ', categoryId: 'c1' }, { newCategoryName: 'Lácteos' }],
    ['empty unit is u.', { unit: '  ' }, { unit: 'u.' }],
  ])('%s', (_name, change, expected) => {
    const result = checkProductForm({ ...base, ...change });
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    expect(result.input).toMatchObject({ name: 'Yogur', price: 12.5, ...expected });
    if ('newCategoryName' in expected) expect('categoryId' in result.input).toBe(false);
    else expect('newCategoryName' in result.input).toBe(false);
    if (!('sku' in expected)) expect('sku' in result.input).toBe(false);
  });

  test.each([
    [{ name: '  ' }, 'El nombre del producto es obligatorio.'],
    [{ price: '' }, 'Ingresa un precio de venta válido mayor o igual a 0.'],
    [{ price: '12,5x' }, 'Ingresa un precio de venta válido mayor o igual a 0.'],
    [{ price: '-1' }, 'Ingresa un precio de venta válido mayor o igual a 0.'],
    [{ cost: 'diez' }, 'Monto no válido: «diez»'],
    [{ stock: '-3' }, 'El stock inicial no puede ser negativo.'],
    [{ newCategoryMode: true, newCategoryName: ' ' }, 'Escribe el nombre de la nueva categoría.'],
  ])('%j is refused', (change, message) => {
    expect(checkProductForm({ ...base, ...change })).toMatchObject({ ok: false, message });
  });

  test.each([
    [' 7771234567890 ', { sku: '7771234567890', name: '' }],
    ['abc_1', { sku: 'ABC_1', name: '' }],
    ['leche entera', { sku: '', name: 'LECHE ENTERA' }],
  ])('a code %j goes to %j', (code, expected) => {
    expect(formFromCode(emptyProductForm(null), code)).toMatchObject(expected);
  });
});

describe('catalogue poll', () => {
  const one = decodeCatalog({ products: [{ id: 'a', name: 'A', price: 1 }], categories: [], settings: { businessName: 'X' } });
  test.each([
    ['nothing yet', null, one, true],
    ['same content', one, decodeCatalog({ products: [{ id: 'a', name: 'A', price: 1 }], categories: [], settings: { businessName: 'X' } }), false],
    ['settings alone', one, decodeCatalog({ products: [{ id: 'a', name: 'A', price: 1 }], categories: [], settings: { businessName: 'Y' } }), false],
    ['a price', one, decodeCatalog({ products: [{ id: 'a', name: 'A', price: 2 }], categories: [] }), true],
    ['a category', one, decodeCatalog({ products: [{ id: 'a', name: 'A', price: 1 }], categories: [{ id: 'c', name: 'C' }] }), true],
  ])('%s', (_name, current, next, changed) => {
    expect(catalogChanged(current, next)).toBe(changed);
  });
});

describe('handoff between the HTTP and HTTPS address', () => {
  test('the session and the cart survive the trip', () => {
    const user = decodeUser({ id: 'u1', name: 'Ana Ñuñez', username: 'ana', roleId: 'role-vendedor', permissions: ['venta'] })!;
    const fragment = handoffFragment({ token: 'tok', user, cart: [{ product: product({ name: 'Café «Oro»' }), qty: 2 }], payment: 'qr' });
    expect(fragment.startsWith('#handoff=')).toBe(true);
    const back = readHandoff(fragment, decodeUser, decodeProduct);
    expect(back).toEqual({ token: 'tok', user, cart: [{ product: product({ name: 'Café «Oro»' }), qty: 2 }], payment: 'qr' });
  });

  test.each(['', '#mobile', '#handoff=', '#handoff=%%%', '#handoff=e30'])('%j gives nothing', (hash) => {
    expect(readHandoff(hash, decodeUser, decodeProduct)).toBeNull();
  });

  test.each([
    ['5000', 'https://192.168.1.5:5001/inventario?x=1#f'],
    ['8080', 'https://192.168.1.5:8081/inventario?x=1#f'],
  ])('port %s', (port, expected) => {
    expect(httpsAddress({ hostname: '192.168.1.5', port, pathname: '/inventario', search: '?x=1' }, '#f')).toBe(expected);
  });
});
