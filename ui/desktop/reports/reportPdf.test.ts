import { describe, expect, test } from 'vitest';
import { formatShortDate, type SaleRecord } from '../../core';
import { readPdfText, type PdfTextRun } from '../../tests/helpers/pdfText';
import { reportPdfBytes, reportPdfRows } from './reportPdf';

function sale(i: number, changes: Record<string, unknown> = {}): SaleRecord {
  return {
    id: `s${i}`,
    number: `V-${String(i).padStart(4, '0')}`,
    items: [
      { productId: 'p1', name: 'Arroz', qty: 2, unitPrice: 10 },
      { productId: 'p2', name: 'Sal', qty: 0.5, unitPrice: 4 },
    ],
    total: 22,
    discount: 0,
    cost: 12,
    payment: 'efectivo',
    cashSessionId: 'c1',
    createdAt: new Date(Date.UTC(2026, 2, 5, 18, 0, 0) - i * 60_000).toISOString(),
    ...changes,
  } as SaleRecord;
}

const phone = {
  id: 'sale-1',
  items: [{ productId: 'p2', name: 'Aceite', qty: 3, price: 15 }],
  subtotal: 45,
  discount: 5,
  total: 40,
  totalCost: 30,
  payment: 'qr',
  user: 'vendedor',
  createdAt: '2026-03-05T10:00:00.123456789-04:00',
} as SaleRecord;

function find(runs: PdfTextRun[], text: string): PdfTextRun {
  const run = runs.find((r) => r.text === text);
  if (!run) throw new Error(`«${text}» no está en la página: ${JSON.stringify(runs.map((r) => r.text))}`);
  return run;
}

describe('PDF sales report', () => {
  test('rows: number or "Celular", short date, units, total, discount or a dash, payment label', () => {
    expect(reportPdfRows([sale(1, { discount: 3, total: 19, payment: 'transferencia' }), phone])).toEqual([
      ['V-0001', formatShortDate(sale(1).createdAt), '2.5', 'Bs 19,00', 'Bs 3,00', 'Transferencia'],
      ['Celular', formatShortDate('2026-03-05T14:00:00.000Z'), '3', 'Bs 40,00', 'Bs 5,00', 'QR'],
    ]);
  });

  test('A4 with the name and the period at their places, the table from 32 mm, over several pages when long', () => {
    const detail = [phone, ...Array.from({ length: 120 }, (_, i) => sale(i + 1))];
    const pages = readPdfText(reportPdfBytes('Almacén Doña Rosa', 'Últimos 30 días', detail));
    expect(pages.length).toBeGreaterThan(1);
    const [first] = pages;
    expect(first.width).toBeCloseTo(210, 0);
    expect(first.height).toBeCloseTo(297, 0);
    const name = find(first.runs, 'Almacén Doña Rosa');
    expect(name.left).toBeCloseTo(14, 0);
    expect(Math.abs(name.baseline - 18)).toBeLessThan(0.4);
    expect(Math.abs(name.size - 16)).toBeLessThan(0.3);
    const label = find(first.runs, 'Reporte de ventas · Últimos 30 días');
    expect(Math.abs(label.baseline - 26)).toBeLessThan(0.4);
    const head = find(first.runs, 'N.º');
    expect(head.baseline).toBeGreaterThan(32);
    expect(head.baseline).toBeLessThan(38);
    expect(find(first.runs, 'Celular').baseline).toBeGreaterThan(head.baseline);

    // Every sale is on some page, once, and nothing is written below the bottom margin.
    const numbers = pages.flatMap((p) => p.runs.filter((r) => /^V-\d{4}$|^Celular$/.test(r.text)).map((r) => r.text));
    expect(numbers).toHaveLength(detail.length);
    expect(new Set(numbers).size).toBe(detail.length);
    for (const page of pages) for (const run of page.runs) expect(run.baseline).toBeLessThan(297 - 8);
  });
});
