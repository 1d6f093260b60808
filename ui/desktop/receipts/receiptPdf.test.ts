import { describe, expect, test } from 'vitest';
import { defaultSettings, formatDateTime } from '../../core';
import { readPdfText, type PdfTextRun } from '../../tests/helpers/pdfText';
import { pdfPageHeight, receiptPdfBytes } from './receiptPdf';
import { sampleSale } from './sampleSale';
import type { ReceiptSale } from './receiptTypes';

const settings = { ...defaultSettings, businessName: 'Almacén Doña Rosa' };

function sale(itemCount: number, changes: Partial<ReceiptSale> = {}): ReceiptSale {
  const items = Array.from({ length: itemCount }, (_, i) => ({ name: `Producto ${i + 1}`, qty: i + 1, unitPrice: 10 }));
  const total = items.reduce((sum, item) => sum + item.qty * item.unitPrice, 0);
  return { number: 'V-0042', createdAt: '2024-03-05T18:03:22.123Z', payment: 'efectivo', discount: 0, total, items, ...changes };
}

function find(runs: PdfTextRun[], text: string): PdfTextRun {
  const run = runs.find((r) => r.text === text);
  if (!run) throw new Error(`«${text}» no está en el PDF: ${JSON.stringify(runs.map((r) => r.text))}`);
  return run;
}

const near = 0.3; // millimetres

function expectAt(run: PdfTextRun, where: { left?: number; right?: number; centre?: number; baseline: number; size: number }) {
  if (where.left !== undefined) expect(run.left).toBeCloseTo(where.left, 0);
  if (where.right !== undefined) expect(Math.abs(run.right - where.right)).toBeLessThan(near);
  if (where.centre !== undefined) expect(Math.abs((run.left + run.right) / 2 - where.centre)).toBeLessThan(near);
  expect(Math.abs(run.baseline - where.baseline)).toBeLessThan(near);
  expect(Math.abs(run.size - where.size)).toBeLessThan(0.2);
}

describe('PDF receipt', () => {
  test('a receipt of 3 items is 80 x 150 mm with every text where the ticket puts it', () => {
    const pages = readPdfText(receiptPdfBytes(sale(3, { discount: 4, total: 56 }), settings));
    expect(pages).toHaveLength(1);
    const [{ width, height, runs }] = pages;
    expect(width).toBeCloseTo(80, 1);
    expect(height).toBeCloseTo(150, 1);

    expectAt(find(runs, 'Almacén Doña Rosa'), { centre: 40, baseline: 14, size: 14 });
    expectAt(find(runs, 'Comprobante de venta'), { centre: 40, baseline: 20, size: 9 });
    expectAt(find(runs, `V-0042 · ${formatDateTime('2024-03-05T18:03:22.123Z')}`), { centre: 40, baseline: 25, size: 8 });

    // Items from y = 34, 11 mm apart: name, then quantity x price and the amount 4 mm lower.
    [
      ['Producto 1', '1 x Bs 10,00', 'Bs 10,00'],
      ['Producto 2', '2 x Bs 10,00', 'Bs 20,00'],
      ['Producto 3', '3 x Bs 10,00', 'Bs 30,00'],
    ].forEach(([name, detail, amount], i) => {
      const y = 34 + 11 * i;
      expectAt(find(runs, name), { left: 6, baseline: y, size: 9 });
      expectAt(find(runs, detail), { left: 6, baseline: y + 4, size: 9 });
      expectAt(find(runs, amount), { right: 74, baseline: y + 4, size: 9 });
    });
    // Line at y = 67, then the totals from 74.
    expectAt(find(runs, 'Subtotal'), { left: 6, baseline: 74, size: 9 });
    expectAt(find(runs, 'Bs 60,00'), { right: 74, baseline: 74, size: 9 });
    expectAt(find(runs, 'Descuento'), { left: 6, baseline: 79, size: 9 });
    expectAt(find(runs, '- Bs 4,00'), { right: 74, baseline: 79, size: 9 });
    expectAt(find(runs, 'Total'), { left: 6, baseline: 84, size: 12 });
    expectAt(find(runs, 'Bs 56,00'), { right: 74, baseline: 84, size: 12 });
    expectAt(find(runs, 'Pago: Efectivo'), { left: 6, baseline: 92, size: 9 });
    expectAt(find(runs, '¡Gracias por su compra!'), { centre: 40, baseline: 99, size: 8 });
  });

  test('without a discount there is no discount line and the total follows the subtotal by 5 mm', () => {
    const [{ height, runs }] = readPdfText(receiptPdfBytes(sale(1), settings));
    expect(height).toBeCloseTo(130, 1);
    expect(runs.some((r) => r.text.includes('Descuento'))).toBe(false);
    const subtotal = find(runs, 'Subtotal');
    expect(find(runs, 'Total').baseline - subtotal.baseline).toBeCloseTo(5, 0);
    expect(runs.filter((r) => r.text === 'Bs 10,00')).toHaveLength(3); // line amount, subtotal, total
  });

  test('an item name of 31 characters is cut to 29 and an ellipsis; 30 characters stay whole', () => {
    const long = 'Galletas de chocolate rellenas'; // 30
    const longer = `${long}s`; // 31
    const receipt = sale(2);
    receipt.items = [
      { name: long, qty: 1, unitPrice: 1 },
      { name: longer, qty: 1, unitPrice: 1 },
    ];
    const [{ runs }] = readPdfText(receiptPdfBytes(receipt, settings));
    expect(find(runs, long).baseline).toBeCloseTo(34, 0);
    expect(find(runs, `${longer.slice(0, 29)}…`).baseline).toBeCloseTo(45, 0);
  });

  test('the test receipt reads TEST-0001, 2 x 15 and 1 x 20, subtotal 50, discount 5, total 45', () => {
    const [{ runs }] = readPdfText(receiptPdfBytes(sampleSale(), defaultSettings));
    const texts = runs.map((r) => r.text);
    expect(texts).toEqual(
      expect.arrayContaining([
        'Merkabo VIZ Rari',
        '2 x Bs 15,00',
        'Bs 30,00',
        '1 x Bs 20,00',
        'Bs 50,00',
        '- Bs 5,00',
        'Bs 45,00',
        'Pago: Efectivo',
      ]),
    );
    expect(texts.some((t) => t.startsWith('TEST-0001 · '))).toBe(true);
  });

  test.each([
    [3, false, 150],
    [49, false, 610],
    [49, true, 34 + 539 + 32 + 8],
    [53, false, 34 + 583 + 27 + 8],
    [80, false, 34 + 880 + 27 + 8],
    [80, true, 34 + 880 + 32 + 8],
  ])('%i items (discount %s): page height %d mm', (count, discount, expected) => {
    expect(pdfPageHeight(count, discount)).toBe(expected);
  });

  test('a very long sale still ends with its totals and thanks inside the page', () => {
    const receipt = sale(80, { discount: 1, total: sale(80).total - 1 });
    const pages = readPdfText(receiptPdfBytes(receipt, settings));
    expect(pages).toHaveLength(1);
    const [{ height, runs }] = pages;
    const thanks = find(runs, '¡Gracias por su compra!');
    expect(thanks.baseline).toBeCloseTo(34 + 880 + 32, 0);
    expect(thanks.baseline).toBeLessThan(height - 5);
    expect(find(runs, 'Producto 80').baseline).toBeCloseTo(34 + 11 * 79, 0);
  });
});
