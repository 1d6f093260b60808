import { describe, expect, test } from 'vitest';
import { normalizeProductInput, parseExpiryDate, requireAmount, requireText, type ProductInput } from './index';

describe('requireText and requireAmount', () => {
  test('trimmed text or the required-field message', () => {
    expect(requireText('  Café  ', 'nombre')).toBe('Café');
    expect(() => requireText('   ', 'nombre de categoría')).toThrow('El campo «nombre de categoría» es obligatorio.');
    expect(() => requireText(undefined, 'usuario')).toThrow('El campo «usuario» es obligatorio.');
  });

  test.each([
    [0, 0],
    [1.239, 1.24],
    [1.005, 1],
    [12, 12],
  ])('amount %s → %s', (value, expected) => {
    expect(requireAmount(value, 'precio')).toBe(expected);
  });

  test.each([[-0.01], [Number.NaN], [Number.POSITIVE_INFINITY], ['5'], [null]])('amount %j is refused', (value) => {
    expect(() => requireAmount(value, 'stock mínimo')).toThrow('«stock mínimo» debe ser un número mayor o igual a cero.');
  });
});

describe('parseExpiryDate', () => {
  test.each([
    ['2024-02-29', '2024-02-29'],
    ['  2025-12-31 ', '2025-12-31'],
    ['2000-02-29', '2000-02-29'],
    ['', undefined],
    ['   ', undefined],
    [undefined, undefined],
  ])('%j → %j', (text, expected) => {
    expect(parseExpiryDate(text)).toBe(expected);
  });

  test.each(['2023-02-29', '2024-04-31', '2024-13-01', '2024-00-10', '2024-1-05', '05/01/2024', '1900-02-29', '2024-02-29x'])(
    '%s is refused',
    (text) => {
      expect(() => parseExpiryDate(text)).toThrow('La fecha de caducidad no es válida.');
    },
  );
});

describe('normalizeProductInput', () => {
  const valid: ProductInput = {
    name: ' Café del Valle ',
    sku: ' ab-12ñ ',
    categoryId: 'cat-1',
    price: 12.345,
    cost: 8,
    stock: 12.5,
    minStock: 3,
    unit: '  ',
    image: ' data:image/png;base64,AAAA ',
    expiresAt: '2026-01-31',
  };

  test('trims, upper-cases the code, rounds and defaults the unit, fields in order', () => {
    const result = normalizeProductInput(valid);
    expect(result).toEqual({
      name: 'Café del Valle',
      sku: 'AB-12Ñ',
      categoryId: 'cat-1',
      price: 12.35,
      cost: 8,
      stock: 12.5,
      minStock: 3,
      unit: 'unidad',
      image: 'data:image/png;base64,AAAA',
      expiresAt: '2026-01-31',
    });
    expect(Object.keys(result)).toEqual(['name', 'sku', 'categoryId', 'price', 'cost', 'stock', 'minStock', 'unit', 'image', 'expiresAt']);
  });

  test.each([
    ['no picture', { image: undefined }, undefined, false],
    ['an empty picture', { image: '' }, undefined, false],
    ['a picture of blanks', { image: '   ' }, '', true],
  ])('%s', (_label, change, image, present) => {
    const result = normalizeProductInput({ ...valid, ...change });
    expect('image' in result).toBe(present);
    expect(result.image).toBe(image);
  });

  test.each([
    ['an empty name and a negative price: the name first', { name: ' ', price: -1 }, 'El campo «nombre» es obligatorio.'],
    ['a negative price and cost: the price first', { price: -1, cost: -1 }, '«precio» debe ser un número mayor o igual a cero.'],
    ['a bad cost', { cost: Number.NaN }, '«costo» debe ser un número mayor o igual a cero.'],
    ['a bad stock', { stock: -3 }, '«stock» debe ser un número mayor o igual a cero.'],
    ['a bad minimum and a bad date: the minimum first', { minStock: -1, expiresAt: 'x' }, '«stock mínimo» debe ser un número mayor o igual a cero.'],
    ['a bad date', { expiresAt: '2023-02-29' }, 'La fecha de caducidad no es válida.'],
  ])('%s', (_label, change, message) => {
    expect(() => normalizeProductInput({ ...valid, ...change } as ProductInput)).toThrow(message);
  });
});
