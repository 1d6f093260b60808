import { describe, expect, test } from 'vitest';
import type { Category, Product } from '../../core';
import { csvText } from '../../core';
import { categoryLabel, categoryNames, expiryBadge, filterProducts, photoSize, productCsvRows, stockTone } from './productList';
import { newProductFields, productFields, readAmountField, readProductFields } from './productForm';

function product(fields: Partial<Product>): Product {
  return {
    id: fields.name ?? 'p',
    name: 'Producto',
    sku: '',
    categoryId: null,
    price: 1,
    cost: 0.5,
    stock: 10,
    minStock: 2,
    unit: 'unidad',
    createdAt: '2024-01-01T00:00:00.000Z',
    updatedAt: '2024-01-01T00:00:00.000Z',
    ...fields,
  };
}

const bebidas: Category = { id: 'c-beb', name: 'Bebidas', createdAt: '2024-01-01T00:00:00.000Z' };

const list = [
  product({ id: 'a', name: 'Aceite Fino', sku: 'ABC-1', categoryId: 'c-beb', stock: 5, minStock: 5 }),
  product({ id: 'b', name: 'Pan', sku: 'PAN', stock: 0, minStock: 0 }),
  product({ id: 'c', name: 'Leche', sku: '', categoryId: 'c-beb', stock: 9, minStock: 3 }),
  product({ id: 'd', name: 'Café abc', sku: 'X', stock: -1, minStock: 0 }),
];

describe('filtering', () => {
  test.each([
    ['abc finds the code ABC-1 and a name holding abc', { search: 'abc' }, ['a', 'd']],
    ['the search is trimmed and case-blind', { search: '  LECHE ' }, ['c']],
    ['name and code are joined by a space', { search: 'fino abc' }, ['a']],
    ['category', { category: 'c-beb' }, ['a', 'c']],
    ['low stock: equal to the minimum, 0 of 0 and below are listed', { lowStockOnly: true }, ['a', 'b', 'd']],
    ['all three together', { search: 'a', category: 'c-beb', lowStockOnly: true }, ['a']],
    ['nothing set keeps store order', {}, ['a', 'b', 'c', 'd']],
  ])('%s', (_label, filter, ids) => {
    const shown = filterProducts(list, { search: '', category: 'all', lowStockOnly: false, ...filter });
    expect(shown.map((p) => p.id)).toEqual(ids);
  });

  test('a product changed by a re-read is searched by its new name', () => {
    const before = [product({ id: 'x', name: 'Fideo' })];
    expect(filterProducts(before, { search: 'fideo', category: 'all', lowStockOnly: false })).toHaveLength(1);
    const after = [{ ...before[0], name: 'Arroz' }];
    expect(filterProducts(after, { search: 'fideo', category: 'all', lowStockOnly: false })).toHaveLength(0);
    expect(filterProducts(after, { search: 'arroz', category: 'all', lowStockOnly: false })).toHaveLength(1);
  });
});

describe('stock tone', () => {
  test.each([
    [0, 0, 'negative'],
    [0, 5, 'negative'],
    [5, 5, 'warning'],
    [-2, 0, 'warning'],
    [6, 5, 'positive'],
  ])('stock %d, minimum %d: %s', (stock, minStock, tone) => {
    expect(stockTone(product({ stock, minStock }))).toBe(tone);
  });
});

describe('expiry badge', () => {
  const today = new Date(2024, 2, 5); // 5 March 2024, local midnight
  test.each([
    ['2024-03-05', 'warning', 'Vence hoy', '05/03/2024'],
    ['2024-03-06', 'warning', 'Vence en 1d', '06/03/2024'],
    ['2024-04-04', 'warning', 'Vence en 30d', '04/04/2024'],
    ['2024-04-05', 'neutral', 'Vence 05/04/2024', '05/04/2024'],
    ['2024-03-04', 'negative', 'Vencido 04/03/2024', '04/03/2024'],
    ['2023-12-31', 'negative', 'Vencido 31/12/2023', '31/12/2023'],
  ])('%s → %s "%s"', (date, tone, text, shown) => {
    expect(expiryBadge(date, today)).toEqual({ tone, text, title: `Caducidad: ${shown}` });
  });

  test.each([[undefined], [''], ['no es fecha'], [42]])('%s gives no badge', (value) => {
    expect(expiryBadge(value, today)).toBeNull();
  });
});

describe('photo size', () => {
  test.each([
    [1000, 500, 400, 200],
    [500, 1000, 200, 400],
    [300, 200, 300, 200],
    [600, 600, 400, 400],
    [400, 400, 400, 400],
    [401, 3, 400, 3],
    [1, 5000, 0, 400],
    [0, 0, 0, 0],
  ])('%d × %d → %d × %d', (w, h, width, height) => {
    expect(photoSize(w, h)).toEqual({ width, height });
  });
});

describe('CSV export', () => {
  test('every product in store order, numbers plain, unknown categories as "Sin categoría", formulas guarded', () => {
    const products = [
      product({ name: '=SUM(A1)', sku: 'X-1', categoryId: 'c-beb', price: 1234.5, cost: 0.1, stock: -2, minStock: 3, expiresAt: '2025-01-31' }),
      product({ name: 'Pan, grande', categoryId: 'c-gone', price: 2 }),
    ];
    const rows = productCsvRows(products, [bebidas]);
    expect(csvText(rows).split('\r\n')).toEqual([
      'Nombre,SKU,Categoría,Precio,Costo,Stock,Mínimo,Unidad,Caducidad',
      "'=SUM(A1),X-1,Bebidas,1234.5,0.1,-2,3,unidad,2025-01-31",
      '"Pan, grande",,Sin categoría,2,0.5,10,2,unidad,',
    ]);
  });

  test('category label', () => {
    const names = categoryNames([bebidas]);
    expect([null, 'c-beb', 'nope'].map((categoryId) => categoryLabel({ categoryId }, names))).toEqual(['Sin categoría', 'Bebidas', 'Sin categoría']);
  });
});

describe('form fields', () => {
  test.each([
    ['price', '12,50', { value: 12.5 }],
    ['price', '', { value: 0 }],
    ['price', '4.211,74', { value: 4211.74 }],
    ['price', '1.234', { value: 1234 }],
    ['price', 'doce', { error: 'Monto no válido: «doce»' }],
    ['price', '-3', { error: 'Debe ser mayor o igual a cero.' }],
    ['stock', '1.234', { error: 'Usa como máximo dos decimales.' }],
    ['stock', '1,5', { value: 1.5 }],
    ['minStock', '12abc', { error: 'Cantidad no válida: «12abc»' }],
  ] as const)('%s "%s"', (field, text, expected) => {
    expect(readAmountField(text, field)).toEqual(expected);
  });

  test('unreadable fields are all reported and nothing is built', () => {
    const fields = { ...newProductFields(5), name: 'Pan', price: 'x', cost: '-1' };
    expect(readProductFields(fields)).toEqual({ errors: { price: 'Monto no válido: «x»', cost: 'Debe ser mayor o igual a cero.' } });
  });

  test('a new product: empty numbers are 0, the minimum from the setting, no category is null', () => {
    const fields = { ...newProductFields(5), name: 'Pan', sku: 'abc', price: '2,5' };
    expect(fields.minStock).toBe('5');
    expect(readProductFields(fields)).toEqual({
      input: { name: 'Pan', sku: 'abc', categoryId: null, price: 2.5, cost: 0, stock: 0, minStock: 5, unit: 'unidad' },
    });
  });

  test('an existing product reads back to its own numbers', () => {
    const existing = product({ price: 4211.74, cost: 12.5, stock: 1.25, minStock: 3, categoryId: 'c-beb', image: 'data:image/png;base64,AA', expiresAt: '2025-02-01' });
    const read = readProductFields(productFields(existing));
    expect(read).toEqual({
      input: {
        name: 'Producto',
        sku: '',
        categoryId: 'c-beb',
        price: 4211.74,
        cost: 12.5,
        stock: 1.25,
        minStock: 3,
        unit: 'unidad',
        image: 'data:image/png;base64,AA',
        expiresAt: '2025-02-01',
      },
    });
  });
});
