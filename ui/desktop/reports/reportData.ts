// The figures of the reports screen and of its CSV and PDF exports, computed
// from the sales and the chosen period. Desktop sales and sales written by
// phones are read alike through the core's metrics.

import {
  dailySeries,
  isServerSale,
  paymentBreakdown,
  paymentLabel,
  summarizeSales,
  topProducts,
  type CsvValue,
  type DailyPoint,
  type PaymentShare,
  type SaleRecord,
  type SalesSummary,
  type TopProduct,
} from '../../core';

export type PeriodKey = 'daily' | 'weekly' | 'monthly';

export interface Period {
  key: PeriodKey;
  button: string;
  label: string;
  /** Local days before today where the period starts (0: today). */
  daysBack: number;
  chartDays: number;
}

export const PERIODS: readonly Period[] = [
  { key: 'daily', button: 'Diario (Hoy)', label: 'Ventas de Hoy', daysBack: 0, chartDays: 7 },
  { key: 'weekly', button: 'Semanal (7 días)', label: 'Últimos 7 días', daysBack: 6, chartDays: 7 },
  { key: 'monthly', button: 'Mensual (30 días)', label: 'Últimos 30 días', daysBack: 29, chartDays: 30 },
];

export function periodOf(key: PeriodKey): Period {
  return PERIODS.find((p) => p.key === key) ?? PERIODS[0];
}

/** Local midnight `days` days before the day of `now`. */
export function localMidnightBefore(now: Date, days: number): Date {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() - days);
}

/** The first instant of the period; there is no upper bound. */
export function periodStart(key: PeriodKey, now: Date = new Date()): Date {
  return localMidnightBefore(now, periodOf(key).daysBack);
}

export interface Report {
  period: Period;
  label: string;
  /** The period's sales in store order. */
  subset: SaleRecord[];
  summary: SalesSummary;
  chart: DailyPoint[];
  top: TopProduct[];
  payments: PaymentShare[];
  /** The period's sales, newest first. */
  detail: SaleRecord[];
}

/** Milliseconds since the epoch of a stored timestamp; NaN when it names no moment. */
export function saleTime(sale: SaleRecord): number {
  return typeof sale.createdAt === 'string' ? Date.parse(sale.createdAt) : Number.NaN;
}

const timesOf = new WeakMap<readonly SaleRecord[], Float64Array>();

/**
 * The moment of every sale of the list, read once per list: the store gives a
 * new list on every change, and switching periods on the same list reads no
 * timestamp again.
 */
function saleTimes(sales: readonly SaleRecord[]): Float64Array {
  let times = timesOf.get(sales);
  if (!times) {
    times = new Float64Array(sales.length);
    for (let i = 0; i < sales.length; i++) times[i] = saleTime(sales[i]);
    timesOf.set(sales, times);
  }
  return times;
}

/**
 * The sales at or after `from`, each with its time. Phones write their
 * timestamps in a form of their own (nanoseconds, an offset), so sales are
 * ordered by the moment they name, not by their text.
 */
function timedSince(sales: readonly SaleRecord[], from: number): { sale: SaleRecord; time: number; index: number }[] {
  const times = saleTimes(sales);
  const out: { sale: SaleRecord; time: number; index: number }[] = [];
  for (let i = 0; i < sales.length; i++) {
    if (times[i] >= from) out.push({ sale: sales[i], time: times[i], index: i });
  }
  return out;
}

export function buildReport(sales: readonly SaleRecord[], key: PeriodKey, now: Date = new Date()): Report {
  const period = periodOf(key);
  const from = periodStart(key, now).getTime();
  const timed = timedSince(sales, from);
  const subset = timed.map((t) => t.sale);
  // The chart reads every sale, but only its days are drawn: the sales before
  // its first day change nothing in it.
  const chartFrom = localMidnightBefore(now, period.chartDays - 1).getTime();
  const chartSales = chartFrom >= from ? subset : timedSince(sales, chartFrom).map((t) => t.sale);
  const detail = timed
    .slice()
    .sort((a, b) => b.time - a.time || a.index - b.index)
    .map((t) => t.sale);
  return {
    period,
    label: period.label,
    subset,
    summary: summarizeSales(subset),
    chart: dailySeries(chartSales, period.chartDays),
    top: topProducts(subset, 5),
    payments: paymentBreakdown(subset),
    detail,
  };
}

/** The sale's number, or "Celular" for a sale registered on a phone (those have none). */
export function saleNumberText(sale: SaleRecord): string {
  return isServerSale(sale) ? 'Celular' : String((sale as { number: string }).number);
}

function amount(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function linesOf(sale: SaleRecord): { name?: unknown; qty?: unknown }[] {
  return Array.isArray(sale.items) ? (sale.items as unknown[]).filter((l): l is { name?: unknown; qty?: unknown } => !!l && typeof l === 'object') : [];
}

/** The sum of the quantities of the sale's lines, rounded to two decimals. */
export function saleUnits(sale: SaleRecord): number {
  let units = 0;
  for (const line of linesOf(sale)) units += amount(line.qty);
  return Math.round(units * 100) / 100;
}

/** "Arroz (2), Aceite (1)": each line's name with its quantity. */
export function saleProductsText(sale: SaleRecord, formatQty: (n: number) => string): string {
  return linesOf(sale)
    .map((line) => `${typeof line.name === 'string' ? line.name : ''} (${formatQty(amount(line.qty))})`)
    .join(', ');
}

export function saleTotal(sale: SaleRecord): number {
  return amount(sale.total);
}

export function saleDiscount(sale: SaleRecord): number {
  return amount((sale as { discount?: unknown }).discount);
}

/** The payment key with its first letter in capitals ("efectivo" → "Efectivo"). */
export function capitalised(text: unknown): string {
  const value = typeof text === 'string' ? text : '';
  return value.charAt(0).toUpperCase() + value.slice(1);
}

// The options of toLocaleString('es-BO'), made once: a year of sales is thousands of dates.
const csvDateTime = new Intl.DateTimeFormat('es-BO', {
  year: 'numeric',
  month: 'numeric',
  day: 'numeric',
  hour: 'numeric',
  minute: 'numeric',
  second: 'numeric',
});

/** A full local date and time as es-BO writes it ("5/3/2026, 2:03:22 p. m."); "" for no moment. */
export function csvDateTimeText(sale: SaleRecord): string {
  const time = saleTime(sale);
  return Number.isNaN(time) ? '' : csvDateTime.format(new Date(time));
}

export const CSV_HEADER = ['N.º', 'Fecha', 'Unidades', 'Subtotal', 'Descuento', 'Total', 'Pago'] as const;

/** The rows of the period's CSV: the header, then one row per sale, newest first. */
export function reportCsvRows(detail: readonly SaleRecord[]): CsvValue[][] {
  const rows: CsvValue[][] = [[...CSV_HEADER]];
  for (const sale of detail) {
    const total = saleTotal(sale);
    const discount = saleDiscount(sale);
    rows.push([
      saleNumberText(sale),
      csvDateTimeText(sale),
      saleUnits(sale),
      Math.round((total + discount) * 100) / 100,
      discount,
      total,
      paymentLabel(String(sale.payment ?? '')),
    ]);
  }
  return rows;
}

export function csvFileName(key: PeriodKey): string {
  return `reporte-${key}.csv`;
}

/** Which labels under a chart of n points are written: all up to 14, else every k-th and the last. */
export function chartLabelShown(index: number, count: number): boolean {
  if (count <= 14) return true;
  const k = Math.ceil(count / 7);
  return index % k === 0 || index === count - 1;
}

/** A bar's height in percent of the chart: 4 for nothing, else at least 8. */
export function barHeightPercent(value: number, max: number): number {
  if (value === 0) return 4;
  return Math.max(8, (value / Math.max(1, max)) * 100);
}
