import { describe, expect, test } from 'vitest';
import { csvText, dailySeries, startOfToday, summarizeSales, type SaleRecord } from '../../core';
import {
  barHeightPercent,
  buildReport,
  chartLabelShown,
  periodStart,
  reportCsvRows,
  saleNumberText,
  type PeriodKey,
} from './reportData';

// The tests run in La Paz time (UTC-4, no summer time).

function desktopSale(n: number, createdAt: string, changes: Record<string, unknown> = {}): SaleRecord {
  return {
    id: `s${n}`,
    number: `V-${String(n).padStart(4, '0')}`,
    items: [{ productId: 'p1', name: 'Arroz', qty: 2, unitPrice: 10 }],
    total: 20,
    discount: 0,
    cost: 12,
    payment: 'efectivo',
    cashSessionId: 'c1',
    createdAt,
    ...changes,
  } as SaleRecord;
}

/** A sale as the mobile server writes it: no number, `price` on lines, `totalCost`, RFC 3339 time. */
function phoneSale(id: string, createdAt: string, changes: Record<string, unknown> = {}): SaleRecord {
  return {
    id,
    items: [{ productId: 'p2', name: 'Aceite', qty: 3, price: 15 }],
    subtotal: 45,
    discount: 5,
    total: 40,
    totalCost: 30,
    payment: 'qr',
    user: 'vendedor',
    createdAt,
    ...changes,
  } as SaleRecord;
}

function daysAgo(days: number, hour = 12): Date {
  const d = startOfToday();
  d.setDate(d.getDate() - days);
  d.setHours(hour);
  return d;
}

describe('period boundaries in local time', () => {
  const now = new Date('2026-03-05T14:00:00.000Z'); // 10:00 in La Paz
  test.each<[PeriodKey, string]>([
    ['daily', '2026-03-05T04:00:00.000Z'],
    ['weekly', '2026-02-27T04:00:00.000Z'],
    ['monthly', '2026-02-04T04:00:00.000Z'],
  ])('%s starts at %s (local midnight)', (key, first) => {
    expect(periodStart(key, now).toISOString()).toBe(first);
  });

  test.each<[PeriodKey, string, boolean]>([
    ['daily', '2026-03-05T03:59:59.999Z', false], // 23:59:59.999 of the day before
    ['daily', '2026-03-05T04:00:00.000Z', true],
    ['daily', '2026-03-06T02:00:00.000Z', true], // later than now still counts
    ['weekly', '2026-02-27T03:59:59.999Z', false],
    ['weekly', '2026-02-27T04:00:00.000Z', true],
    ['monthly', '2026-02-04T03:59:59.999Z', false],
    ['monthly', '2026-02-04T04:00:00.000Z', true],
    ['daily', '2026-03-05T00:30:00-04:00', true], // a phone's offset form
    ['daily', '2026-03-04T23:30:00-04:00', false],
    ['daily', 'no es fecha', false],
  ])('%s with a sale at %s: included %s', (key, createdAt, included) => {
    const report = buildReport([desktopSale(1, createdAt)], key, now);
    expect(report.subset.length).toBe(included ? 1 : 0);
  });
});

describe('report of a period', () => {
  const older = desktopSale(1, daysAgo(40).toISOString());
  const week = desktopSale(2, daysAgo(3).toISOString(), { total: 90, discount: 10, payment: 'transferencia' });
  const today = desktopSale(3, daysAgo(0, 9).toISOString(), { items: [{ productId: 'p1', name: 'Arroz', qty: 1.5, unitPrice: 10 }], total: 15, cost: 9 });
  // Written by a phone today, earlier than the desktop's sale, and appended at the end of the list.
  const phoneToday = phoneSale('sale-1', `${daysAgo(0, 8).toISOString().slice(0, 19)}.123456789Z`);
  const sales = [today, week, older, phoneToday];

  test('figures read desktop and phone sales alike and count only the period', () => {
    const report = buildReport(sales, 'daily');
    expect(report.subset).toEqual([today, phoneToday]);
    expect(report.summary).toEqual(summarizeSales([today, phoneToday]));
    expect(report.summary).toMatchObject({ count: 2, revenue: 55, cost: 39, profit: 16, units: 4.5 });
    expect(report.payments.map((p) => [p.label, p.count, p.total])).toEqual([
      ['Efectivo', 1, 15],
      ['QR', 1, 40],
      ['Transferencia', 0, 0],
    ]);
    expect(report.top.map((t) => [t.name, t.units, t.revenue])).toEqual([
      ['Aceite', 3, 45], // before the sale's discount
      ['Arroz', 1.5, 15],
    ]);
  });

  test('the detail is newest first by the moment, whatever the form of the timestamp', () => {
    const report = buildReport(sales, 'weekly');
    expect(report.detail.map(saleNumberText)).toEqual(['V-0003', 'Celular', 'V-0002']);
  });

  test.each<[PeriodKey, number]>([
    ['daily', 7],
    ['weekly', 7],
    ['monthly', 30],
  ])('the %s chart is the daily series of all sales over %i days, today last', (key, days) => {
    const report = buildReport(sales, key);
    expect(report.chart).toEqual(dailySeries(sales, days));
    expect(report.chart).toHaveLength(days);
    expect(report.chart[days - 1].value).toBe(55);
  });

  test('with sales only older than 30 days every figure is zero', () => {
    const report = buildReport([older], 'monthly');
    expect(report.summary).toMatchObject({ count: 0, revenue: 0, profit: 0, units: 0, averageTicket: 0 });
    expect(report.top).toEqual([]);
    expect(report.payments.map((p) => p.total)).toEqual([0, 0, 0]);
    expect(report.chart.every((p) => p.value === 0)).toBe(true);
    expect(report.detail).toEqual([]);
  });

  test('the CSV rows: header, then one row per sale newest first, subtotal = total + discount, phone sales as "Celular"', () => {
    const rows = reportCsvRows(buildReport(sales, 'weekly').detail);
    expect(rows[0]).toEqual(['N.º', 'Fecha', 'Unidades', 'Subtotal', 'Descuento', 'Total', 'Pago']);
    expect(rows.slice(1).map(([n, , units, subtotal, discount, total, pay]) => [n, units, subtotal, discount, total, pay])).toEqual([
      ['V-0003', 1.5, 15, 0, 15, 'Efectivo'],
      ['Celular', 3, 45, 5, 40, 'QR'],
      ['V-0002', 2, 100, 10, 90, 'Transferencia'],
    ]);
    // The totals column adds up to the screen's revenue.
    const sum = rows.slice(1).reduce((s, row) => s + Number(row[5]), 0);
    expect(sum).toBe(buildReport(sales, 'weekly').summary.revenue);
  });

  test('the date is a full local date and time, and its comma makes the field quoted', () => {
    const sale = desktopSale(7, '2026-03-05T18:03:22.000Z');
    const rows = reportCsvRows([sale]);
    expect(rows[1][1]).toBe(new Date('2026-03-05T18:03:22.000Z').toLocaleString('es-BO'));
    expect(rows[1][1]).toMatch(/^5\/3\/2026, 2:03:22\sp\.\sm\.$/);
    expect(csvText(rows).split('\r\n')[1]).toBe(`V-0007,"${rows[1][1]}",2,20,0,20,Efectivo`);
  });
});

describe('bar chart', () => {
  test.each([
    [7, [0, 1, 2, 3, 4, 5, 6]],
    [14, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13]],
    [30, [0, 5, 10, 15, 20, 25, 29]],
    [15, [0, 3, 6, 9, 12, 14]],
  ])('with %i points the labels written are %j', (count, shown) => {
    const written = Array.from({ length: count }, (_, i) => i).filter((i) => chartLabelShown(i, count));
    expect(written).toEqual(shown);
  });

  test.each([
    [0, 100, 4],
    [1, 100, 8],
    [50, 100, 50],
    [100, 100, 100],
    [0.5, 0, 50], // the largest value counts as at least 1
  ])('a value of %d against a largest of %d is %d%% high', (value, max, percent) => {
    expect(barHeightPercent(value, max)).toBeCloseTo(percent, 6);
  });
});
