import { describe, expect, test } from 'vitest';
import { amountInputText, parseAmount, readAmount, type AmountKind } from './index';

// One table for every field of the program: what a cashier types, and what
// the field reads for money and for a quantity. `null` is an empty field,
// 'no' a refusal.
type Expected = number | null | 'no';
const cases: [string, Expected, Expected][] = [
  // text            money        quantity
  ['150,50', 150.5, 150.5],
  ['150.50', 150.5, 150.5],
  ['4.211,74', 4211.74, 4211.74],
  ['4,211.74', 4211.74, 4211.74],
  ['4211', 4211, 4211],
  ['  4211,74 ', 4211.74, 4211.74],
  ['1 234,50', 1234.5, 1234.5],
  ['1.234.567', 1234567, 1234567],
  ['1,234,567.5', 1234567.5, 1234567.5],
  // one mark and three digits: thousands for money, decimals for quantities
  ['1.234', 1234, 1.234],
  ['12,500', 12500, 12.5],
  ['0,125', 0.13, 0.125],
  ['1234,567', 1234.57, 1234.567],
  ['0,5', 0.5, 0.5],
  [',5', 0.5, 0.5],
  ['0', 0, 0],
  ['-10,5', -10.5, -10.5],
  ['10,005', 10005, 10.005],
  ['', null, null],
  ['   ', null, null],
  ['abc', 'no', 'no'],
  ['12,', 'no', 'no'],
  ['1e3', 'no', 'no'],
  ['Infinity', 'no', 'no'],
  ['1.2.3', 'no', 'no'],
  ['1,23.4', 'no', 'no'],
  ['4.211,7.4', 'no', 'no'],
  ['--5', 'no', 'no'],
  ['12 34', 'no', 'no'],
  ['0x10', 'no', 'no'],
  ['.', 'no', 'no'],
  ['9999999999999', 'no', 'no'],
];

describe('readAmount', () => {
  test.each(cases)('«%s» → money %s, quantity %s', (text, money, quantity) => {
    const check = (kind: AmountKind, expected: Expected) => {
      const reading = readAmount(text, kind);
      if (expected === 'no') {
        expect(reading.ok).toBe(false);
        if (!reading.ok) {
          expect(reading.message).toBe(
            kind === 'money' ? `Monto no válido: «${text.trim()}»` : `Cantidad no válida: «${text.trim()}»`,
          );
        }
      } else {
        expect(reading).toEqual({ ok: true, value: expected });
      }
    };
    check('money', money);
    check('quantity', quantity);
  });
});

describe('parseAmount', () => {
  test('empty means what the field says, or is refused with its message', () => {
    expect(parseAmount('', 'money', { empty: 0 })).toBe(0);
    expect(() => parseAmount('', 'money', { emptyMessage: 'Ingresa el efectivo contado' })).toThrow(
      'Ingresa el efectivo contado',
    );
    expect(() => parseAmount('diez')).toThrow('Monto no válido: «diez»');
    expect(parseAmount('0', 'money', { emptyMessage: 'x' })).toBe(0);
  });
});

describe('amountInputText', () => {
  test.each([
    [4211.74, 'money', '4211,74'],
    [150, 'money', '150'],
    [12.5, 'money', '12,50'],
    [0, 'money', '0'],
    [1.234, 'quantity', '1,234'],
    [12.5, 'quantity', '12,5'],
    [1234, 'quantity', '1234'],
    [Number.NaN, 'money', ''],
  ] as const)('%s as %s is «%s» and reads back', (value, kind, text) => {
    expect(amountInputText(value, kind)).toBe(text);
    if (text !== '') expect(readAmount(text, kind)).toEqual({ ok: true, value: kind === 'money' ? Math.round(value * 100) / 100 : value });
  });
});
