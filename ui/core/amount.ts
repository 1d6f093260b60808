// Amounts and quantities as people in Bolivia type them.
//
// The shop writes money as "4.211,74" (es-BO) but cashiers also type
// "4211.74" or "4,211.74" from habit, so both separators are read:
//   - with both a point and a comma, the last one is the decimal mark and
//     the other groups thousands ("4.211,74", "4,211.74");
//   - the same mark more than once groups thousands ("1.234.567");
//   - one mark alone is the decimal mark ("150,50", "150.50", "0,5"), except
//     the one case that cannot be told apart: one mark followed by exactly
//     three digits after a leading group of 1–3 digits that does not start
//     with 0 ("1.234", "12,500"). That reads by the kind of field:
//       money    → thousands (cents have two digits: "1.234" is 1234);
//       quantity → decimals (kilos have grams: "1.234" is 1.234 kg).
// Spaces around the text are ignored; spaces between groups of three digits
// ("1 234,50") group thousands too. Anything else is refused: letters,
// exponents, several signs, "Infinity", a lone separator.

import { round2 } from './format';

export type AmountKind = 'money' | 'quantity';

export type AmountReading =
  | { ok: true; value: number | null } // null: the field was left empty
  | { ok: false; message: string };

/** The largest amount a field takes; larger text is a typing slip, not money. */
export const MAX_AMOUNT = 999_999_999_999;

const SPACES = /[\s\u00a0\u202f]+/g;

export function invalidAmountMessage(text: string, kind: AmountKind = 'money'): string {
  return kind === 'money' ? `Monto no válido: «${text}»` : `Cantidad no válida: «${text}»`;
}

function groupedInteger(text: string, mark: string): string | null {
  const escaped = mark === '.' ? '\\.' : mark;
  const pattern = new RegExp(`^\\d{1,3}(${escaped}\\d{3})+$`);
  return pattern.test(text) ? text.split(mark).join('') : null;
}

/** Plain digits with at most one "." as decimal mark, or null when unreadable. */
function canonical(body: string, kind: AmountKind): string | null {
  const spaced = body.replace(SPACES, ' ');
  let text = spaced;
  if (spaced.includes(' ')) {
    // Spaces only ever group thousands in the whole part.
    const match = /^(\d{1,3}(?: \d{3})+)([.,]\d+)?$/.exec(spaced);
    if (!match) return null;
    text = match[1].replace(/ /g, '') + (match[2] ?? '');
  }
  if (!/^[\d.,]+$/.test(text) || !/\d/.test(text)) return null;

  const lastPoint = text.lastIndexOf('.');
  const lastComma = text.lastIndexOf(',');
  if (lastPoint >= 0 && lastComma >= 0) {
    const decimalMark = lastPoint > lastComma ? '.' : ',';
    const groupMark = decimalMark === '.' ? ',' : '.';
    const at = text.lastIndexOf(decimalMark);
    const whole = groupedInteger(text.slice(0, at), groupMark);
    const fraction = text.slice(at + 1);
    if (whole === null || !/^\d+$/.test(fraction)) return null;
    return `${whole}.${fraction}`;
  }

  const mark = lastPoint >= 0 ? '.' : lastComma >= 0 ? ',' : '';
  if (mark === '') return text;
  const parts = text.split(mark);
  if (parts.length > 2) return groupedInteger(text, mark);
  const [whole, fraction] = parts;
  if (fraction === '') return null; // "12," is a slip, not 12
  const wholeDigits = whole === '' ? '0' : whole;
  if (kind === 'money' && fraction.length === 3 && /^[1-9]\d{0,2}$/.test(whole)) {
    return `${whole}${fraction}`;
  }
  return `${wholeDigits}.${fraction}`;
}

/**
 * Reads a typed amount. Empty text gives `value: null` (each field decides
 * what empty means); unreadable text gives the Spanish message to show under
 * the field. Money comes back rounded to two decimals; quantities as typed.
 */
export function readAmount(text: unknown, kind: AmountKind = 'money'): AmountReading {
  const raw = typeof text === 'string' ? text : typeof text === 'number' && Number.isFinite(text) ? String(text) : '';
  const trimmed = raw.replace(SPACES, ' ').trim();
  if (trimmed === '') return { ok: true, value: null };
  const negative = trimmed.startsWith('-');
  const body = negative ? trimmed.slice(1).trim() : trimmed;
  const plain = canonical(body, kind);
  const refused = { ok: false as const, message: invalidAmountMessage(trimmed, kind) };
  if (plain === null) return refused;
  const magnitude = Number(plain);
  if (!Number.isFinite(magnitude) || magnitude > MAX_AMOUNT) return refused;
  const value = negative ? -magnitude : magnitude;
  const result = kind === 'money' ? round2(value) : value;
  return { ok: true, value: result === 0 ? 0 : result };
}

/**
 * Reads a typed amount or throws its message. `empty` is what an empty field
 * means; without it an empty field is refused with `emptyMessage` (or the
 * unreadable-amount message).
 */
export function parseAmount(
  text: unknown,
  kind: AmountKind = 'money',
  options: { empty?: number; emptyMessage?: string } = {},
): number {
  const reading = readAmount(text, kind);
  if (!reading.ok) throw new Error(reading.message);
  if (reading.value !== null) return reading.value;
  if (options.empty !== undefined) return options.empty;
  throw new Error(options.emptyMessage ?? invalidAmountMessage('', kind));
}

/**
 * An amount as a field shows it for editing: comma decimal mark, no thousands
 * grouping, no trailing zeros beyond what money needs ("4211,74", "12,5" for
 * 12.5 kg, "150" for whole amounts). Reads back to the same number.
 */
export function amountInputText(value: unknown, kind: AmountKind = 'money'): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '';
  const rounded = kind === 'money' ? round2(value) : value;
  if (rounded === 0) return '0';
  if (kind === 'money') {
    return Number.isInteger(rounded) ? String(rounded) : rounded.toFixed(2).replace('.', ',');
  }
  // Quantities: up to the digits the number has, never an exponent.
  const text = Math.abs(rounded) < 1e-6 ? rounded.toFixed(9).replace(/0+$/, '') : String(rounded);
  return text.replace('.', ',');
}
