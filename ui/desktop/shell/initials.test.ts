import { expect, test } from 'vitest';
import { initialsOf } from './initials';

test.each([
  ['Ana María Quispe', 'AM'],
  ['  ana   quispe  ', 'AQ'],
  ['ñandú', 'Ñ'],
  ['Élodie\tRuiz', 'ÉR'],
  ['😀 sonrisa', '😀S'],
  ['', '?'],
  ['   ', '?'],
])('initials of %j are %j', (name, initials) => {
  expect(initialsOf(name)).toBe(initials);
});
