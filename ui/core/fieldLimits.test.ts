import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, test } from 'vitest';
import { MAX_AMOUNT } from './amount';
import { MAX_SALE_LINES, TEXT_LIMITS, textCharacters, withinLimit } from './fieldLimits';

// The phone server's table, read from its source.
const header = readFileSync(fileURLToPath(new URL('../../src/common/field_limits.hpp', import.meta.url)), 'utf8');

function serverLimits(): Record<string, number> {
  const out: Record<string, number> = {};
  for (const match of header.matchAll(/TextLimit k\w+\{"(\w+)", "[^"]*", (\d+)\}/g)) out[match[1]] = Number(match[2]);
  return out;
}

describe('field limits', () => {
  test('are the phone server\'s, key for key', () => {
    expect(serverLimits()).toEqual(TEXT_LIMITS);
    expect(Number(/kMaxSaleLines = (\d+);/.exec(header)?.[1])).toBe(MAX_SALE_LINES);
    expect(Number(/kMaxAmount = (\d+);/.exec(header)?.[1])).toBe(MAX_AMOUNT);
  });

  test.each([
    ['productName', 'ñ'.repeat(200), true],
    ['productName', 'ñ'.repeat(201), false],
    ['note', '😀'.repeat(1000), true],
    ['note', 'a'.repeat(1001), false],
    ['image', 'A'.repeat(1_048_576), true],
    ['image', 'ñ'.repeat(524_289), false],
  ] as const)('%s of %#', (key, text, accepted) => {
    expect(withinLimit(key, text)).toBe(accepted);
  });

  test('characters are code points', () => {
    expect(textCharacters('añ😀')).toBe(3);
  });
});
