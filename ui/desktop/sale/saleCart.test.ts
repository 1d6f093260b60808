import { describe, expect, test } from 'vitest';
import type { Product } from '../../core';
import {
  addToCart,
  canAdd,
  cartFigures,
  cartLines,
  catalogueIndex,
  countOnDay,
  changeQuantity,
  productByCode,
  readDiscount,
  setQuantity,
  visibleProducts,
  withoutMissingProducts,
  type CartEntry,
} from './saleCart';

function product(id: string, name: string, changes: Partial<Product> = {}): Product {
  return {
    id,
    name,
    sku: '',
    categoryId: null,
    price: 10,
    cost: 5,
    stock: 10,
    minStock: 1,
    unit: 'unidad',
    createdAt: '2024-01-01T00:00:00.000Z',
    updatedAt: '2024-01-01T00:00:00.000Z',
    ...changes,
  };
}

describe('catalogue search', () => {
  const products = [
    product('1', 'Yogur frutilla'),
    product('2', 'azúcar blanca', { sku: 'AZ-1' }),
    product('3', 'Ácido cítrico', { sku: '7790001' }),
    product('4', 'Arroz', { sku: '7790001' }),
    product('5', 'Zanahoria', { sku: '  ' }),
  ];
  const index = catalogueIndex(products);

  test('the index is built once per products list', () => {
    expect(catalogueIndex(products)).toBe(index);
    expect(catalogueIndex([...products])).not.toBe(index);
  });

  test('a list with new stock keeps the order without sorting again; a renamed product is sorted again', () => {
    const sold = products.map((p) => (p.id === '4' ? { ...p, stock: p.stock - 1 } : p));
    const after = catalogueIndex(sold);
    expect(after.sorted.map((p) => p.id)).toEqual(index.sorted.map((p) => p.id));
    expect(after.byId.get('4')).toBe(sold[3]);
    expect(after.sorted).toContain(sold[3]);
    expect(after.bySku.get('7790001')).toBe(index.bySku.get('7790001'));
    const renamed = sold.map((p) => (p.id === '1' ? { ...p, name: 'Aceite' } : p));
    expect(catalogueIndex(renamed).sorted.map((p) => p.name)[0]).toBe('Aceite');
    const removed = sold.filter((p) => p.id !== '2');
    expect(catalogueIndex(removed).sorted.map((p) => p.id)).toEqual(['3', '4', '1', '5']);
  });

  test('names sort with the locale-aware comparison (accents and case do not push names to the end)', () => {
    expect(index.sorted.map((p) => p.name)).toEqual(['Ácido cítrico', 'Arroz', 'azúcar blanca', 'Yogur frutilla', 'Zanahoria']);
  });

  test.each([
    ['', ['Ácido cítrico', 'Arroz', 'azúcar blanca', 'Yogur frutilla', 'Zanahoria']],
    ['   ', ['Ácido cítrico', 'Arroz', 'azúcar blanca', 'Yogur frutilla', 'Zanahoria']],
    ['  AR ', ['Arroz', 'azúcar blanca']],
    ['ácido', ['Ácido cítrico']],
    ['acido', []],
    ['AZ-1', []], // codes are not searched by name
    ['xyz', []],
  ])('search %j shows %j', (search, names) => {
    expect(visibleProducts(index, search).map((p) => p.name)).toEqual(names);
  });

  test.each([
    ['az-1', '2'],
    [' AZ-1 ', '2'],
    ['7790001', '3'], // the first product in store order wins a shared code
    ['', undefined],
    ['   ', undefined],
    ['Arroz', undefined],
  ])('code %j finds product %s', (code, id) => {
    expect(productByCode(index, code)?.id).toBe(id);
  });
});

describe('cart', () => {
  const two = product('a', 'Dos', { stock: 2 });
  const oneAndHalf = product('b', 'Uno y medio', { stock: 1.5 });
  const none = product('c', 'Agotado', { stock: 0 });

  test('stock 2: two clicks add two, the third and the plus button change nothing', () => {
    let cart: readonly CartEntry[] = [];
    cart = addToCart(cart, two);
    cart = addToCart(cart, two);
    expect(cart).toEqual([{ productId: 'a', qty: 2 }]);
    expect(canAdd(two, cart, true)).toBe(false);
    expect(addToCart(cart, two)).toBe(cart);
    expect(changeQuantity(cart, two, 1)).toBe(cart);
  });

  test('stock 1.5: the plus button caps at the stock, a second grid click adds a whole unit', () => {
    const once = addToCart([], oneAndHalf);
    expect(once).toEqual([{ productId: 'b', qty: 1 }]);
    expect(changeQuantity(once, oneAndHalf, 1)).toEqual([{ productId: 'b', qty: 1.5 }]);
    const twice = addToCart(once, oneAndHalf);
    expect(twice).toEqual([{ productId: 'b', qty: 2 }]);
    expect(canAdd(oneAndHalf, twice, true)).toBe(false);
    // Minus from above the stock comes back under it.
    expect(changeQuantity(twice, oneAndHalf, -1)).toEqual([{ productId: 'b', qty: 1 }]);
  });

  test.each([
    ['register closed', two, false, false],
    ['no stock', none, true, false],
    ['negative stock', product('d', 'Negativo', { stock: -1 }), true, false],
    ['in stock', two, true, true],
  ])('%s: grid button enabled %s', (_label, p, open, expected) => {
    expect(canAdd(p, [], open)).toBe(expected);
  });

  test('a product without stock is never added', () => {
    const cart: readonly CartEntry[] = [];
    expect(addToCart(cart, none)).toBe(cart);
  });

  test('minus at 1 removes the line; other lines keep their order', () => {
    const cart = [
      { productId: 'a', qty: 1 },
      { productId: 'b', qty: 1 },
    ];
    expect(changeQuantity(cart, two, -1)).toEqual([{ productId: 'b', qty: 1 }]);
  });

  test('a product sold out elsewhere: minus takes the line to the new stock or out', () => {
    const cart = [{ productId: 'a', qty: 2 }];
    expect(changeQuantity(cart, { ...two, stock: 0.5 }, -1)).toEqual([{ productId: 'a', qty: 0.5 }]);
    expect(changeQuantity(cart, { ...two, stock: 0 }, -1)).toEqual([]);
  });

  test('lines skip entries whose product is gone, which stay in the cart', () => {
    const cart = [
      { productId: 'gone', qty: 1 },
      { productId: 'a', qty: 2 },
    ];
    const index = catalogueIndex([two]);
    expect(cartLines(cart, index.byId).map((l) => l.product.id)).toEqual(['a']);
  });

  test('entries whose product is gone can be dropped; a cart without such entries comes back as it is', () => {
    const index = catalogueIndex([two]);
    const cart = [
      { productId: 'gone', qty: 1 },
      { productId: 'a', qty: 2 },
    ];
    expect(withoutMissingProducts(cart, index.byId)).toEqual([{ productId: 'a', qty: 2 }]);
    const whole = [{ productId: 'a', qty: 2 }];
    expect(withoutMissingProducts(whole, index.byId)).toBe(whole);
  });

  test.each([
    ['', 0, ''],
    ['  ', 0, ''],
    ['12.5', 12.5, ''],
    ['10,50', 10.5, ''],
    ['1.234,5', 1234.5, ''],
    ['-5', -5, ''],
    ['abc', 0, 'Monto no válido: «abc»'],
    ['1e2', 0, 'Monto no válido: «1e2»'],
  ])('discount text %j reads as %d', (text, value, error) => {
    expect(readDiscount(text)).toEqual({ value, error });
  });

  test.each([
    // text, stock, quantity taken or message
    ['24', 40, 24],
    ['1,5', 2, 1.5],
    ['1.234', 2, 1.23],
    [' 3 ', 3, 3],
    ['4', 3, 'Stock insuficiente de «Queso»: quedan 3.'],
    ['0', 3, 'Cada producto debe tener una cantidad mayor que cero.'],
    ['', 3, 'Cada producto debe tener una cantidad mayor que cero.'],
    ['-1', 3, 'Cada producto debe tener una cantidad mayor que cero.'],
    ['dos', 3, 'Cantidad no válida: «dos»'],
  ])('a typed quantity %j with stock %d', (text, stock, expected) => {
    const cheese = product('q', 'Queso', { stock, unit: 'kg' });
    const cart = [
      { productId: 'other', qty: 2 },
      { productId: 'q', qty: 1 },
    ];
    const result = setQuantity(cart, cheese, text);
    if (typeof expected === 'number') {
      expect(result).toEqual({ ok: true, cart: [cart[0], { productId: 'q', qty: expected }] });
    } else {
      expect(result).toEqual({ ok: false, message: expected });
    }
  });

  test('a typed quantity equal to the line\'s keeps the same cart', () => {
    const cart = [{ productId: 'q', qty: 2 }];
    const result = setQuantity(cart, product('q', 'Queso'), '2,00');
    expect(result.ok && result.cart).toBe(cart);
  });

  test.each([
    ['', { subtotal: 45, discount: 0, total: 45, articles: 3.5, discountError: '' }],
    ['50', { subtotal: 45, discount: 50, total: 0, articles: 3.5, discountError: '' }],
    ['-5', { subtotal: 45, discount: 0, total: 45, articles: 3.5, discountError: '' }],
    ['4.5', { subtotal: 45, discount: 4.5, total: 40.5, articles: 3.5, discountError: '' }],
    ['4,5', { subtotal: 45, discount: 4.5, total: 40.5, articles: 3.5, discountError: '' }],
    ['cuatro', { subtotal: 45, discount: 0, total: 45, articles: 3.5, discountError: 'Monto no válido: «cuatro»' }],
  ])('figures with discount %j', (discount, expected) => {
    const lines = cartLines(
      [
        { productId: 'x', qty: 1.5 },
        { productId: 'y', qty: 2 },
      ],
      new Map([
        ['x', product('x', 'X', { price: 10 })],
        ['y', product('y', 'Y', { price: 15 })],
      ]),
    );
    expect(cartFigures(lines, discount)).toEqual(expected);
  });
});

describe("today's sales", () => {
  const at = (...parts: number[]) => new Date(...(parts as [number, number, number])).toISOString();
  test.each([
    ['the first instant of the day', at(2026, 11, 17, 0, 0, 0, 0), 1],
    ['the last instant of the day', at(2026, 11, 17, 23, 59, 59, 999), 1],
    ['the instant before the day', at(2026, 11, 16, 23, 59, 59, 999), 0],
    ['the next day', at(2026, 11, 18, 0, 0, 0, 0), 0],
    ['a local time without a zone', '2026-12-17T10:30:00', 1],
    ['a time with its own offset', new Date(2026, 11, 17, 12).toISOString().replace('Z', '+00:00'), 1],
    ['not a date', 'ayer', 0],
  ])('%s', (_name, createdAt, expected) => {
    expect(countOnDay([{ createdAt }, { createdAt: 5 }, {}], '2026-12-17')).toBe(expected);
  });
});
