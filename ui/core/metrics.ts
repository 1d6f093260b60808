// Sales figures for the dashboard, the cash register and the reports. They
// read desktop sales and sales written by the mobile server alike: the
// server's `totalCost` is the sale's cost and its lines' `price` their unit price.

import { isPlainObject, PAYMENT_METHODS, paymentLabel, type Product, type SaleRecord } from './document';
import { dayMonthLabel, localDateKey, round2, startOfToday } from './format';

export { paymentLabel };

export interface SalesSummary {
  count: number;
  revenue: number;
  cost: number;
  profit: number;
  units: number;
  averageTicket: number;
}

export interface DailyPoint {
  key: string;
  label: string;
  value: number;
  count: number;
}

export interface TopProduct {
  productId: string;
  name: string;
  units: number;
  revenue: number;
}

export interface PaymentShare {
  method: string;
  label: string;
  total: number;
  count: number;
}

export interface DayOfMonthEntry {
  count: number;
  revenue: number;
}

interface AnyLine {
  productId?: unknown;
  name?: unknown;
  qty?: unknown;
  unitPrice?: unknown;
  price?: unknown;
}

/** A number read from a record: anything but a finite number counts as 0. */
export function amount(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** The lines of a sale that are records: entries inside lists are not checked when loaded. */
function linesOf(sale: SaleRecord): AnyLine[] {
  return Array.isArray(sale.items) ? (sale.items as unknown[]).filter(isPlainObject) : [];
}

/** A sale written by the mobile server: it has no sale number. */
export function isServerSale(sale: SaleRecord): boolean {
  return typeof (sale as { number?: unknown }).number !== 'string';
}

/** The cost of a sale: `cost` on the desktop, `totalCost` from the server. */
export function saleCost(sale: SaleRecord): number {
  const record = sale as { cost?: unknown; totalCost?: unknown };
  return typeof record.cost === 'number' ? amount(record.cost) : amount(record.totalCost);
}

/** The unit price of a sale line: `unitPrice` on the desktop, `price` from the server. */
export function saleLinePrice(line: AnyLine): number {
  return typeof line.unitPrice === 'number' ? amount(line.unitPrice) : amount(line.price);
}

function saleTime(sale: SaleRecord): number {
  return new Date(sale.createdAt).getTime();
}

export function summarizeSales(sales: readonly SaleRecord[]): SalesSummary {
  let revenue = 0;
  let cost = 0;
  let units = 0;
  for (const sale of sales) {
    revenue += amount(sale.total);
    cost += saleCost(sale);
    for (const line of linesOf(sale)) units += amount(line.qty);
  }
  const count = sales.length;
  return {
    count,
    revenue: round2(revenue),
    cost: round2(cost),
    profit: round2(revenue - cost),
    units: round2(units),
    averageTicket: count === 0 ? 0 : round2(revenue / count),
  };
}

/** The sales stamped at or after the instant; store order kept. */
export function salesSince<T extends SaleRecord>(sales: readonly T[], since: Date | number | string): T[] {
  const from = new Date(since).getTime();
  return sales.filter((sale) => saleTime(sale) >= from);
}

/** Sales since today's midnight, including any stamped later than now. */
export function salesToday<T extends SaleRecord>(sales: readonly T[]): T[] {
  return salesSince(sales, startOfToday());
}

/** One point per local day, oldest first, ending with today. */
export function dailySeries(sales: readonly SaleRecord[], days: number): DailyPoint[] {
  const byDay = new Map<string, { sum: number; count: number }>();
  for (const sale of sales) {
    const time = saleTime(sale);
    if (Number.isNaN(time)) continue;
    const key = localDateKey(time);
    const entry = byDay.get(key) ?? { sum: 0, count: 0 };
    entry.sum += amount(sale.total);
    entry.count += 1;
    byDay.set(key, entry);
  }
  const today = startOfToday();
  const points: DailyPoint[] = [];
  for (let i = days - 1; i >= 0; i--) {
    const day = new Date(today.getFullYear(), today.getMonth(), today.getDate() - i);
    const key = localDateKey(day);
    const entry = byDay.get(key);
    points.push({ key, label: dayMonthLabel(day), value: round2(entry?.sum ?? 0), count: entry?.count ?? 0 });
  }
  return points;
}

/** Best sellers by line revenue (before sale discounts), ties in first-seen order. */
export function topProducts(sales: readonly SaleRecord[], limit = 5): TopProduct[] {
  const entries = new Map<string, TopProduct>();
  for (const sale of sales) {
    for (const line of linesOf(sale)) {
      const productId = String(line.productId ?? '');
      let entry = entries.get(productId);
      if (!entry) {
        entry = { productId, name: typeof line.name === 'string' ? line.name : '', units: 0, revenue: 0 };
        entries.set(productId, entry);
      }
      const qty = amount(line.qty);
      entry.units = round2(entry.units + qty);
      entry.revenue = round2(entry.revenue + qty * saleLinePrice(line));
    }
  }
  return [...entries.values()].sort((a, b) => b.revenue - a.revenue).slice(0, Math.max(0, limit));
}

/** The three payment methods in their fixed order, each with its count and total. */
export function paymentBreakdown(sales: readonly SaleRecord[]): PaymentShare[] {
  return PAYMENT_METHODS.map(({ method, label }) => {
    let total = 0;
    let count = 0;
    for (const sale of sales) {
      if (sale.payment !== method) continue;
      total += amount(sale.total);
      count += 1;
    }
    return { method, label, total: round2(total), count };
  });
}

/** Day of month (1-31) to its sales of the given local year and month (0-11); days without sales are absent. */
export function salesByDayOfMonth(sales: readonly SaleRecord[], year: number, month: number): Record<number, DayOfMonthEntry> {
  const out: Record<number, DayOfMonthEntry> = {};
  // The month's bounds as instants: a sale outside costs one comparison, not a local-date conversion.
  const from = new Date(year, month, 1).getTime();
  const to = new Date(year, month + 1, 1).getTime();
  for (const sale of sales) {
    const time = saleTime(sale);
    if (!(time >= from && time < to)) continue;
    const day = new Date(time).getDate();
    const entry = out[day] ?? { count: 0, revenue: 0 };
    entry.count += 1;
    entry.revenue = round2(entry.revenue + amount(sale.total));
    out[day] = entry;
  }
  return out;
}

/** Products at or below their minimum stock, lowest stock first (ties in store order). */
export function lowStockProducts(products: readonly Product[]): Product[] {
  return products
    .filter((p) => typeof p.stock === 'number' && typeof p.minStock === 'number' && p.stock <= p.minStock)
    .sort((a, b) => a.stock - b.stock);
}

/** The rounded total of a cash session's desktop sales paid "efectivo". */
export function cashSalesTotal(sales: readonly SaleRecord[], cashSessionId: string): number {
  let sum = 0;
  for (const sale of sales) {
    if ((sale as { cashSessionId?: unknown }).cashSessionId === cashSessionId && sale.payment === 'efectivo') {
      sum += amount(sale.total);
    }
  }
  return round2(sum);
}

interface ShiftBounds {
  id: string;
  openedAt?: unknown;
  closedAt?: unknown;
}

function instant(value: unknown): number {
  return typeof value === 'string' ? new Date(value).getTime() : Number.NaN;
}

/**
 * The sales of a cash shift: the desktop's, which carry the shift's id, and
 * the phones', which carry none and belong to the shift they were made in
 * (stamped from `openedAt` up to `closedAt`; with no end while it is open).
 */
export function shiftSales<T extends SaleRecord>(sales: readonly T[], session: ShiftBounds): T[] {
  const from = instant(session.openedAt);
  const until = session.closedAt ? instant(session.closedAt) : Number.POSITIVE_INFINITY;
  return sales.filter((sale) => {
    if (!isServerSale(sale)) return (sale as { cashSessionId?: unknown }).cashSessionId === session.id;
    const at = saleTime(sale);
    return at >= from && at <= until;
  });
}

export interface ShiftPaymentShare extends PaymentShare {
  /** How many of the method's sales were made on phones. */
  phoneCount: number;
}

export interface ShiftSummary {
  total: number;
  count: number;
  phoneCount: number;
  phoneTotal: number;
  breakdown: ShiftPaymentShare[];
}

/** Totals of a shift's sales, by payment method, with the share made on phones. */
export function shiftSummary(sales: readonly SaleRecord[], session: ShiftBounds): ShiftSummary {
  const own = shiftSales(sales, session);
  const phones = own.filter(isServerSale);
  let total = 0;
  for (const sale of own) total += amount(sale.total);
  let phoneTotal = 0;
  for (const sale of phones) phoneTotal += amount(sale.total);
  const breakdown = paymentBreakdown(own).map((share) => ({
    ...share,
    phoneCount: phones.filter((sale) => sale.payment === share.method).length,
  }));
  return { total: round2(total), count: own.length, phoneCount: phones.length, phoneTotal: round2(phoneTotal), breakdown };
}
