// Numbers, money, quantities and dates as the shop sees them (es-BO).

const LOCALE = 'es-BO';
const DEFAULT_PREFIX = 'Bs';

let currencyPrefix = DEFAULT_PREFIX;

const moneyFormat = new Intl.NumberFormat(LOCALE, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const wholeFormat = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 0 });
const shortDateFormat = new Intl.DateTimeFormat(LOCALE, { day: '2-digit', month: 'short' });
const longDateFormat = new Intl.DateTimeFormat(LOCALE, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
const timeFormat = new Intl.DateTimeFormat(LOCALE, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });

/**
 * Two decimals, halves towards positive infinity, in binary doubles: 1.005
 * gives 1 (its product with 100 lies just below 100.5), -0.125 gives -0.12.
 */
export function round2(x: number): number {
  const r = Math.round(x * 100) / 100;
  return r === 0 ? 0 : r; // never a negative zero
}

/** The text put before every amount: trimmed, "Bs" when blank or missing. */
export function setCurrencyPrefix(text: unknown): void {
  const trimmed = typeof text === 'string' ? text.trim() : '';
  currencyPrefix = trimmed === '' ? DEFAULT_PREFIX : trimmed;
}

export function currentCurrencyPrefix(): string {
  return currencyPrefix;
}

/** "Bs 1.234,50"; anything that is not a finite number shows as 0. */
export function formatMoney(x: unknown): string {
  let value = typeof x === 'number' && Number.isFinite(x) ? x : 0;
  if (Math.abs(value) < 0.005) value = 0; // no "-0,00"
  return `${currencyPrefix} ${moneyFormat.format(value)}`;
}

/** Whole quantities grouped as es-BO groups them (1.234); fractions in plain form (2.5). */
export function formatQty(x: unknown): string {
  const value = round2(typeof x === 'number' && Number.isFinite(x) ? x : 0);
  return Number.isInteger(value) ? wholeFormat.format(value) : String(value);
}

/** A number as plain text: point for decimals, no grouping (messages, CSV). */
export function plainNumber(x: number): string {
  return String(x === 0 ? 0 : x);
}

type DateInput = string | number | Date;

/**
 * The moment a stored value names, or null when it names none: records are
 * not checked when loaded, so a timestamp may be "", missing or any text.
 */
function toDate(value: unknown): Date | null {
  let date: Date;
  if (value instanceof Date) date = value;
  else if (typeof value === 'string' || typeof value === 'number') date = new Date(value);
  else return null;
  return Number.isNaN(date.getTime()) ? null : date;
}

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

/** "05 mar"; "" for a value that is not a date. */
export function formatShortDate(value: DateInput | null | undefined): string {
  const date = toDate(value);
  return date ? shortDateFormat.format(date) : '';
}

/** "martes, 5 de marzo de 2024"; "" for a value that is not a date. */
export function formatLongDate(value: DateInput | null | undefined): string {
  const date = toDate(value);
  return date ? longDateFormat.format(date) : '';
}

/** "14:03" on the 24-hour clock; "" for a value that is not a date. */
export function formatTime(value: DateInput | null | undefined): string {
  const date = toDate(value);
  return date ? timeFormat.format(date) : '';
}

/** "05 mar · 14:03"; "" for a value that is not a date. */
export function formatDateTime(value: DateInput | null | undefined): string {
  const date = toDate(value);
  return date ? `${shortDateFormat.format(date)} · ${timeFormat.format(date)}` : '';
}

/** The local calendar day as 2024-03-05; "" for a value that is not a date. */
export function localDateKey(value: DateInput | null | undefined): string {
  const d = toDate(value);
  if (!d) return '';
  return `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

/** The local day and month as 05/03; "" for a value that is not a date. */
export function dayMonthLabel(value: DateInput | null | undefined): string {
  const d = toDate(value);
  return d ? `${pad2(d.getDate())}/${pad2(d.getMonth() + 1)}` : '';
}

/** Today at 00:00:00.000 local time. */
export function startOfToday(): Date {
  const d = new Date();
  d.setHours(0, 0, 0, 0);
  return d;
}

/** The current time as stored in records: ISO 8601 UTC with milliseconds. */
export function nowIso(): string {
  return new Date().toISOString();
}
