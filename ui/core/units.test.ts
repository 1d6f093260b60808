import { describe, expect, test } from 'vitest';
import { isWeighedUnit } from './units';

describe('isWeighedUnit', () => {
  test.each([
    ['kg', true],
    ['Kg.', true],
    [' lt ', true],
    ['l', true],
    ['ml', true],
    ['g', true],
    ['m', true],
    ['u.', false],
    ['caja', false],
    ['pqte', false],
    ['', false],
    [undefined, false],
    [3, false],
  ])('%j → %s', (unit, expected) => {
    expect(isWeighedUnit(unit)).toBe(expected);
  });
});
