import { describe, expect, test } from 'vitest';
import { formatShortDate, type Quote } from '../../core';
import { readPdfText, type PdfPage, type PdfTextRun } from '../../tests/helpers/pdfText';
import { FOOTER_Y, quotePdfBytes, quotePdfFileName } from './quotePdf';

const settings = { businessName: 'Almacén Doña Rosa', whatsappNumber: '76543210' };
const longNotes =
  'Precios válidos según disponibilidad de stock. Entrega en tienda o a domicilio dentro de la ciudad con recargo. ' +
  'Pago al contado, por QR o transferencia bancaria antes de la entrega. Garantía de fábrica en los productos que la tienen.';

function quote(lines: number, changes: Partial<Quote> = {}): Quote {
  const items = Array.from({ length: lines }, (_, i) => ({ productId: `p${i}`, name: `Producto ${i + 1}`, qty: 10, unitPrice: 91.39 }));
  const sum = Math.round(items.reduce((s, item) => s + item.qty * item.unitPrice, 0) * 100) / 100;
  return {
    id: 'q1',
    number: 'COT-0007',
    customerName: 'Comercial Los Andes',
    customerPhone: '71234567',
    notes: longNotes,
    items,
    total: Math.round((sum - 50) * 100) / 100,
    discount: 50,
    status: 'pending',
    validUntil: '2026-03-12T14:00:00.000Z',
    createdAt: '2026-03-05T14:00:00.000Z',
    ...changes,
  };
}

function find(runs: PdfTextRun[], text: string): PdfTextRun {
  const run = runs.find((r) => r.text === text);
  if (!run) throw new Error(`«${text}» no está en la página: ${JSON.stringify(runs.map((r) => r.text))}`);
  return run;
}

function where(pages: PdfPage[], text: string): { page: number; run: PdfTextRun } {
  for (let i = 0; i < pages.length; i++) {
    const run = pages[i].runs.find((r) => r.text === text);
    if (run) return { page: i, run };
  }
  throw new Error(`«${text}» no está en el documento`);
}

const near = (a: number, b: number) => expect(Math.abs(a - b)).toBeLessThan(0.4);

describe('quote PDF', () => {
  test('one line: the header, customer, table, totals and notes where the document puts them', () => {
    const pages = readPdfText(quotePdfBytes(quote(1), settings));
    expect(pages).toHaveLength(1);
    const { runs, width, height } = pages[0];
    expect(width).toBeCloseTo(210, 0);
    expect(height).toBeCloseTo(297, 0);
    near(find(runs, 'Almacén Doña Rosa').baseline, 20);
    near(find(runs, 'Contacto: 76543210').baseline, 26);
    const title = find(runs, 'COTIZACIÓN N.º COT-0007');
    near(title.left, 140);
    near(title.baseline, 20);
    near(find(runs, `Fecha: ${formatShortDate('2026-03-05T14:00:00.000Z')}`).baseline, 26);
    near(find(runs, `Válida hasta: ${formatShortDate('2026-03-12T14:00:00.000Z')}`).baseline, 31);
    near(find(runs, 'CLIENTE:').baseline, 43);
    near(find(runs, 'Comercial Los Andes').left, 35);
    near(find(runs, 'Teléfono / WhatsApp: 71234567').baseline, 48);
    expect(find(runs, 'Producto 1').baseline).toBeGreaterThan(54);

    const subtotal = find(runs, 'Subtotal:');
    const y = subtotal.baseline;
    near(subtotal.left, 140);
    near(runs.filter((r) => r.text === 'Bs 913,90').at(-1)!.right, 195);
    near(runs.filter((r) => r.text === 'Bs 913,90').at(-1)!.baseline, y);
    near(find(runs, 'Descuento:').baseline, y + 5);
    near(find(runs, '- Bs 50,00').baseline, y + 5);
    near(find(runs, 'TOTAL:').baseline, y + 12);
    near(find(runs, 'Bs 863,90').baseline, y + 12);
    near(find(runs, 'Observaciones / Condiciones:').baseline, y + 18);
    near(find(runs, 'Gracias por su preferencia.').baseline, FOOTER_Y);
  });

  test('without a discount the notes heading is 10 mm below the totals start and TOTAL 2 mm below it', () => {
    const pages = readPdfText(quotePdfBytes(quote(2, { discount: 0, total: 1827.8, customerPhone: undefined }), settings));
    const { runs } = pages[0];
    expect(runs.some((r) => r.text === 'Subtotal:')).toBe(false);
    const total = find(runs, 'TOTAL:').baseline;
    near(find(runs, 'Observaciones / Condiciones:').baseline, total - 2 + 10);
    expect(runs.some((r) => r.text.startsWith('Teléfono'))).toBe(false);
  });

  test.each([1, 23, 24, 25, 26, 60])('%i lines: every line once, totals and notes clear of the footer', (count) => {
    const pages = readPdfText(quotePdfBytes(quote(count), settings));
    const lines = pages.flatMap((p) => p.runs.filter((r) => /^Producto \d+$/.test(r.text)).map((r) => r.text));
    expect(lines).toEqual(Array.from({ length: count }, (_, i) => `Producto ${i + 1}`));
    for (const page of pages) {
      const foot = find(page.runs, 'Gracias por su preferencia.');
      near(foot.baseline, FOOTER_Y);
      // Everything else stays at least 6 mm above the footer's baseline.
      for (const run of page.runs) if (run !== foot) expect(run.baseline).toBeLessThan(FOOTER_Y - 6);
    }
    // The totals come after the last line and the notes after the totals, all there.
    const last = where(pages, `Producto ${count}`);
    const total = where(pages, 'TOTAL:');
    expect(total.page > last.page || (total.page === last.page && total.run.baseline > last.run.baseline)).toBe(true);
    const heading = where(pages, 'Observaciones / Condiciones:');
    expect(heading.page > total.page || (heading.page === total.page && heading.run.baseline > total.run.baseline)).toBe(true);
    const noteText = pages
      .flatMap((p) => p.runs)
      .filter((r) => r.size < 8.8 && r.size > 8.2)
      .map((r) => r.text)
      .join(' ');
    expect(noteText.replace(/\s+/g, ' ')).toContain('Garantía de fábrica en los productos que la tienen.');
  });

  test('a line for a product that is gone prints from the stored name and price', () => {
    const pages = readPdfText(quotePdfBytes(quote(1, { items: [{ productId: 'borrado', name: 'Yerba Mate 1 kg', qty: 2, unitPrice: 25.5 }], discount: 0, total: 51 }), settings));
    const runs = pages[0].runs;
    expect(find(runs, 'Yerba Mate 1 kg')).toBeTruthy();
    expect(find(runs, 'Bs 25,50')).toBeTruthy();
    expect(runs.filter((r) => r.text === 'Bs 51,00').length).toBeGreaterThanOrEqual(2);
  });

  test('the file name has no accent', () => {
    expect(quotePdfFileName(quote(1))).toBe('Cotizacion-COT-0007.pdf');
  });
});
