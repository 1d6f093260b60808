// The dashboard's rules: greeting, stock bars, payment dots, the latest
// movements and the calendar grid. Pure functions, tested without a page.

import { movementKind, type MovementRecord, type SaleRecord } from '../../core';

/** "Buenos días" before 12, "Buenas tardes" before 19, else "Buenas noches". */
export function greeting(hour: number): string {
  if (hour < 12) return 'Buenos días';
  if (hour < 19) return 'Buenas tardes';
  return 'Buenas noches';
}

/** The first character upper-cased. */
export function capitalize(text: string): string {
  return text.length === 0 ? text : text[0].toLocaleUpperCase('es-BO') + text.slice(1);
}

/** "1 venta", "0 ventas", "3 ventas". */
export function salesCountText(count: number): string {
  return `${count} ${count === 1 ? 'venta' : 'ventas'}`;
}

/**
 * Filled width of a low-stock bar in percent: stock ÷ minimum, kept between 4
 * and 100 so that a nearly empty shelf still shows; 0 when the minimum is 0.
 */
export function stockBarPercent(stock: number, minStock: number): number {
  if (!(minStock > 0)) return 0;
  const percent = (stock / minStock) * 100;
  return Math.min(100, Math.max(4, Number.isFinite(percent) ? percent : 4));
}

/** The distinct payment methods of the sales, in the order they first occur. */
export function paymentMethodsInOrder(sales: readonly SaleRecord[]): string[] {
  const seen: string[] = [];
  for (const sale of sales) {
    const method = String(sale.payment ?? '');
    if (!seen.includes(method)) seen.push(method);
  }
  return seen;
}

// Reading tens of thousands of timestamps is most of the cost of finding the
// newest movements; records keep their identity while unchanged, so each
// one's time is read once.
const times = new WeakMap<object, number>();

function timeOf(record: { createdAt?: unknown }): number {
  let time = times.get(record);
  if (time === undefined) {
    const parsed = typeof record.createdAt === 'string' ? Date.parse(record.createdAt) : Number.NaN;
    time = Number.isNaN(parsed) ? Number.NEGATIVE_INFINITY : parsed;
    times.set(record, time);
  }
  return time;
}

/**
 * The newest movements by their time, newest first. The desktop keeps its
 * own newest first while the phones' server appends at the end, so list order
 * alone says nothing; one pass keeps the few newest (ties keep list order).
 */
export function latestMovements<T extends MovementRecord>(movements: readonly T[], count: number): T[] {
  const best: { record: T; time: number; index: number }[] = [];
  movements.forEach((record, index) => {
    const time = timeOf(record);
    if (best.length === count && time <= best[best.length - 1].time) return;
    let at = best.length;
    while (at > 0 && best[at - 1].time < time) at--;
    best.splice(at, 0, { record, time, index });
    if (best.length > count) best.pop();
  });
  return best.map((entry) => entry.record);
}

/** The quantity of a movement as listed: "+" for stock in, "−" for out, nothing for an adjustment. */
export function signedQuantity(type: string, quantityText: string): string {
  const kind = movementKind(type);
  if (kind === 'in') return `+${quantityText}`;
  if (kind === 'out') return `\u2212${quantityText}`;
  return quantityText;
}

/** Blank cells before day 1 in a Monday-first week: (weekday + 6) mod 7. */
export function leadingBlanks(year: number, month: number): number {
  return (new Date(year, month, 1).getDay() + 6) % 7;
}

export function daysInMonth(year: number, month: number): number {
  return new Date(year, month + 1, 0).getDate();
}
