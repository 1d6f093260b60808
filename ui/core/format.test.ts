import { afterEach, describe, expect, test } from 'vitest';
import {
  dayMonthLabel,
  formatDateTime,
  formatLongDate,
  formatMoney,
  formatQty,
  formatShortDate,
  formatTime,
  localDateKey,
  newId,
  round2,
  setCurrencyPrefix,
  startOfToday,
} from './index';

afterEach(() => setCurrencyPrefix('Bs'));

describe('round2', () => {
  test.each([
    [1.005, 1], // 1.005 × 100 is 100.49999999999999
    [2.675, 2.68],
    [0.125, 0.13],
    [-0.125, -0.12], // halves go up, towards +∞
    [1.239, 1.24],
    [-1.005, -1],
    [12.5, 12.5],
    [0.1 + 0.2, 0.3],
  ])('round2(%s) = %s', (x, expected) => {
    expect(round2(x)).toBe(expected);
  });

  test('never gives a negative zero', () => {
    expect(Object.is(round2(-0.001), 0)).toBe(true);
  });
});

describe('formatMoney', () => {
  test.each([
    [12.5, 'Bs 12,50'],
    [1234.5, 'Bs 1.234,50'],
    [999.99, 'Bs 999,99'],
    [1000, 'Bs 1.000,00'],
    [1234567.891, 'Bs 1.234.567,89'],
    [0, 'Bs 0,00'],
    [-0.001, 'Bs 0,00'],
    [-45.5, 'Bs -45,50'],
    [Number.NaN, 'Bs 0,00'],
    [Number.POSITIVE_INFINITY, 'Bs 0,00'],
    [Number.NEGATIVE_INFINITY, 'Bs 0,00'],
  ])('%s → %s', (x, text) => {
    expect(formatMoney(x)).toBe(text);
  });

  test.each([
    ['  $us  ', '$us 10,00'],
    ['', 'Bs 10,00'],
    ['   ', 'Bs 10,00'],
    [undefined, 'Bs 10,00'],
  ])('prefix %j', (prefix, text) => {
    setCurrencyPrefix(prefix);
    expect(formatMoney(10)).toBe(text);
  });
});

describe('formatQty', () => {
  test.each([
    [3, '3'],
    [2.5, '2.5'],
    [2.499, '2.5'],
    [0.75, '0.75'],
    [1234, '1.234'],
    [1234.5, '1234.5'],
    [1000000, '1.000.000'],
    [Number.NaN, '0'],
    [-2, '-2'],
  ])('%s → %s', (x, text) => {
    expect(formatQty(x)).toBe(text);
  });
});

test('the unit tests run in La Paz time (UTC-4), so a date read in UTC by mistake shows', () => {
  expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe('America/La_Paz');
  expect([new Date(2025, 0, 15).getTimezoneOffset(), new Date(2025, 6, 15).getTimezoneOffset()]).toEqual([240, 240]);
});

describe('dates in local time', () => {
  const moment = new Date(2024, 2, 5, 14, 3, 22, 123);

  test('formats', () => {
    expect(formatLongDate(moment)).toBe('martes, 5 de marzo de 2024');
    expect(formatTime(moment)).toBe('14:03');
    expect(formatTime(new Date(2024, 2, 5, 0, 7))).toBe('00:07');
    expect(formatShortDate(moment)).toMatch(/^05.mar/);
    expect(formatDateTime(moment)).toBe(`${formatShortDate(moment)} · 14:03`);
    expect(formatTime(moment.toISOString())).toBe('14:03');
  });

  test.each([
    [new Date(2024, 2, 5, 23, 59), '2024-03-05', '05/03'],
    [new Date(2024, 11, 31, 0, 0), '2024-12-31', '31/12'],
    [new Date(987, 0, 9), '0987-01-09', '09/01'],
  ])('%s is the day %s', (date, key, label) => {
    expect(localDateKey(date)).toBe(key);
    expect(dayMonthLabel(date)).toBe(label);
  });

  test('a stored instant is shown on its local day: 02:30 UTC is the evening before in La Paz', () => {
    const stored = '2024-03-06T02:30:00.000Z';
    expect(localDateKey(stored)).toBe('2024-03-05');
    expect(dayMonthLabel(stored)).toBe('05/03');
    expect(formatTime(stored)).toBe('22:30');
    expect(formatLongDate(stored)).toBe('martes, 5 de marzo de 2024');
  });

  // Records are not checked when loaded: a user's createdAt may be "", a
  // timestamp missing or any text. No format throws; each shows nothing.
  test.each([
    ['an empty text', ''],
    ['no value', undefined],
    ['null', null],
    ['text that is no date', 'ayer'],
    ['a number out of range', 1e20],
    ['NaN', Number.NaN],
    ['an invalid Date', new Date(Number.NaN)],
    ['an object', { at: 1 }],
  ])('%s shows as an empty text', (_label, value) => {
    const odd = value as never;
    expect([formatShortDate(odd), formatLongDate(odd), formatTime(odd), formatDateTime(odd), localDateKey(odd), dayMonthLabel(odd)]).toEqual([
      '', '', '', '', '', '',
    ]);
  });

  test('startOfToday is today at midnight', () => {
    const start = startOfToday();
    const now = new Date();
    expect([start.getHours(), start.getMinutes(), start.getSeconds(), start.getMilliseconds()]).toEqual([0, 0, 0, 0]);
    expect(localDateKey(start)).toBe(localDateKey(now));
  });
});

describe('newId', () => {
  test('random version-4 UUIDs', () => {
    const ids = new Set(Array.from({ length: 200 }, () => newId()));
    expect(ids.size).toBe(200);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  test.each([
    ['without randomUUID (a page over plain HTTP)', { getRandomValues: globalThis.crypto.getRandomValues.bind(globalThis.crypto) }, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/],
    ['without any random source', {}, /^[0-9a-z]+-[0-9a-z]{1,8}$/],
  ])('%s', (_label, crypto, pattern) => {
    const saved = Object.getOwnPropertyDescriptor(globalThis, 'crypto');
    Object.defineProperty(globalThis, 'crypto', { value: crypto, configurable: true });
    try {
      expect(newId()).toMatch(pattern);
    } finally {
      Object.defineProperty(globalThis, 'crypto', saved as PropertyDescriptor);
    }
  });
});
