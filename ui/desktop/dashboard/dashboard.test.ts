import { describe, expect, test } from 'vitest';
import type { MovementRecord, SaleRecord } from '../../core';
import {
  capitalize,
  daysInMonth,
  greeting,
  latestMovements,
  leadingBlanks,
  paymentMethodsInOrder,
  salesCountText,
  signedQuantity,
  stockBarPercent,
} from './dashboard';

describe('dashboard rules', () => {
  test.each([
    [0, 'Buenos días'],
    [11, 'Buenos días'],
    [12, 'Buenas tardes'],
    [18, 'Buenas tardes'],
    [19, 'Buenas noches'],
    [23, 'Buenas noches'],
  ])('hour %i: %s', (hour, text) => {
    expect(greeting(hour)).toBe(text);
  });

  test.each([
    [1, 50, 4],
    [5, 5, 100],
    [10, 5, 100],
    [0, 0, 0],
    [-3, 0, 0],
    [-3, 10, 4],
    [3, 4, 75],
  ])('stock %d of minimum %d: bar %d %%', (stock, min, percent) => {
    expect(stockBarPercent(stock, min)).toBe(percent);
  });

  test.each([
    [0, '0 ventas'],
    [1, '1 venta'],
    [2, '2 ventas'],
  ])('%i → %s', (count, text) => {
    expect(salesCountText(count)).toBe(text);
  });

  test('payment dots follow the first occurrence in the list', () => {
    const sales = ['qr', 'efectivo', 'qr', 'transferencia', 'efectivo'].map((payment) => ({ payment }) as SaleRecord);
    expect(paymentMethodsInOrder(sales)).toEqual(['qr', 'efectivo', 'transferencia']);
    expect(paymentMethodsInOrder([])).toEqual([]);
  });

  test.each([
    ['in', '+5'],
    ['entrada', '+5'],
    ['out', '\u22125'],
    ['salida', '\u22125'],
    ['adjust', '5'],
    ['ajuste', '5'],
  ])('%s shows %s', (type, text) => {
    expect(signedQuantity(type, '5')).toBe(text);
  });

  test('latest movements go by time: phone records appended at the end come first when newer', () => {
    const at = (id: string, createdAt: string) => ({ id, productId: 'p', type: 'in', qty: 1, note: '', createdAt }) as MovementRecord;
    const list = [
      at('d3', '2024-03-05T15:00:00.000Z'),
      at('d2', '2024-03-05T12:00:00.000Z'),
      at('d1', '2024-03-05T10:00:00.000Z'),
      at('bad', 'nunca'),
      at('p1', '2024-03-05T09:00:00-04:00'),
      at('p2', '2024-03-05T16:30:00Z'),
      at('same', '2024-03-05T15:00:00.000Z'),
    ];
    expect(latestMovements(list, 5).map((m) => m.id)).toEqual(['p2', 'd3', 'same', 'p1', 'd2']);
    expect(latestMovements(list, 2).map((m) => m.id)).toEqual(['p2', 'd3']);
    expect(latestMovements([], 5)).toEqual([]);
  });

  test.each([
    ['a month starting on a Sunday (September 2024)', 2024, 8, 6, 30],
    ['a month starting on a Monday (April 2024)', 2024, 3, 0, 30],
    ['February of a leap year starting on a Thursday', 2024, 1, 3, 29],
    ['February 2023', 2023, 1, 2, 28],
    ['December 2026, starting on a Tuesday', 2026, 11, 1, 31],
  ])('%s: %i blank cells', (_label, year, month, blanks, days) => {
    expect(leadingBlanks(year, month)).toBe(blanks);
    expect(daysInMonth(year, month)).toBe(days);
  });

  test('capitalize', () => {
    expect(capitalize('miércoles, 16 de diciembre de 2026')).toBe('Miércoles, 16 de diciembre de 2026');
    expect(capitalize('')).toBe('');
  });
});
