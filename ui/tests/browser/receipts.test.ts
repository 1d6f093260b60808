import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { defaultSettings } from '../../core';
import { fitRollPaper, receiptHtml, sampleSale, type ReceiptSale } from '../../desktop/receipts';
import { launchBrowser } from '../helpers/browser';
import { saveScreenshot } from '../helpers/screenshots';

const qrPicture = `data:image/svg+xml;base64,${Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21"><rect width="21" height="21" fill="#fff"/><path d="M1 1h7v7H1zM13 1h7v7h-7zM1 13h7v7H1zM10 10h2v2h-2zM14 14h3v3h-3z"/></svg>',
).toString('base64')}`;

const shop = {
  ...defaultSettings,
  businessName: 'Almacén Doña Rosa & <Hijos>',
  whatsappNumber: '+591 70012345',
  paymentQrImage: qrPicture,
  paymentQrText: 'BNB Cta. 1000234567\nTitular: Rosa Quispe',
};

const busySale: ReceiptSale = {
  number: 'V-0128',
  createdAt: '2024-03-05T18:03:22.123Z',
  payment: 'qr',
  discount: 3.5,
  total: 97,
  items: [
    { name: 'Aceite vegetal Fino 900 ml con nombre de presentación muy largo', qty: 1, unitPrice: 16.5 },
    { name: 'Arroz grano de oro 1 kg', qty: 3, unitPrice: 9 },
    { name: 'Queso & <Menonita>', qty: 0.75, unitPrice: 76 },
  ],
};

function pdfInfo(bytes: Buffer): string {
  const folder = mkdtempSync(join(tmpdir(), 'merkabo-pdfinfo-'));
  try {
    writeFileSync(join(folder, 'p.pdf'), bytes);
    return execFileSync('pdfinfo', [join(folder, 'p.pdf')], { encoding: 'utf8' });
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

/** Page size in points of the first page of a PDF. */
function pdfPageSize(bytes: Buffer): [number, number] {
  const match = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(pdfInfo(bytes))!;
  return [Number(match[1]), Number(match[2])];
}

function pdfPageCount(bytes: Buffer): number {
  return Number(/Pages:\s+(\d+)/.exec(pdfInfo(bytes))![1]);
}

describe('receipt pages in Chromium', () => {
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: { width: 900, height: 1200 } });
  });
  afterAll(async () => {
    await browser?.close();
  });

  test('ticket: a long item name stays on one line cut with an ellipsis within 48 mm', async () => {
    await page.setContent(receiptHtml(busySale, { ...shop, receiptFormat: 'ticket' }));
    const names = await page.$$eval('.item-name', (els) =>
      els.map((el) => {
        const box = el.getBoundingClientRect();
        const style = getComputedStyle(el);
        return {
          width: box.width,
          height: box.height,
          lineHeight: parseFloat(style.lineHeight),
          cut: el.scrollWidth > el.clientWidth,
          overflow: style.textOverflow,
        };
      }),
    );
    const mm48 = (48 * 96) / 25.4;
    expect(names[0].cut).toBe(true);
    expect(names[0].overflow).toBe('ellipsis');
    expect(names[0].width).toBeLessThanOrEqual(mm48 + 0.5);
    for (const name of names) expect(name.height).toBeLessThan(name.lineHeight * 1.5);
    expect(names[1].cut).toBe(false);
    expect(await page.title()).toBe('Ticket V-0128');
    await saveScreenshot('receipt-ticket.png', await page.screenshot({ fullPage: true }));
  });

  test('A4: the page title and the texts from the document print literally', async () => {
    await page.setContent(receiptHtml(busySale, { ...shop, receiptFormat: 'a4' }));
    expect(await page.title()).toBe('Comprobante V-0128 - Almacén Doña Rosa & <Hijos>');
    expect(await page.locator('tbody tr').nth(2).locator('td').first().textContent()).toBe('Queso & <Menonita>');
    // The QR picture decodes and is drawn at 76 px.
    const picture = await page.$eval('.qr-box img', (img) => [(img as HTMLImageElement).naturalWidth > 0, img.getBoundingClientRect().width]);
    expect(picture).toEqual([true, 76]);
    // Totals: only the discount amount with its minus is red, only the total's amount green.
    const totals = await page.$$eval('.totals .row', (rows) =>
      rows.map((row) => [...row.children].map((cell) => `${cell.textContent} ${getComputedStyle(cell).color}`)),
    );
    const text = 'rgb(26, 26, 26)';
    expect(totals).toEqual([
      [`Subtotal ${text}`, `Bs 100,50 ${text}`],
      [`Descuento ${text}`, `- Bs 3,50 rgb(198, 40, 40)`],
      [`TOTAL ${text}`, `Bs 97,00 rgb(46, 125, 50)`],
    ]);
    await saveScreenshot('receipt-a4.png', await page.screenshot({ fullPage: true }));
  });

  test('the ticket prints on one 80 mm page as long as its content', async () => {
    await page.setContent(receiptHtml(sampleSale(), { ...defaultSettings, receiptFormat: 'ticket' }));
    const contentMm = await page.evaluate(() => (document.body.getBoundingClientRect().height * 25.4) / 96);
    await page.evaluate(`(${fitRollPaper})(document)`);
    const pdf = await page.pdf({ preferCSSPageSize: true, printBackground: true });
    const [width, height] = pdfPageSize(pdf);
    expect(width).toBeCloseTo(226.77, 0);
    expect((height * 25.4) / 72).toBeGreaterThanOrEqual(contentMm);
    expect((height * 25.4) / 72).toBeLessThan(contentMm + 4);
    expect(pdfPageCount(pdf)).toBe(1);
  });

  test('the A4 layout prints on A4 paper', async () => {
    await page.setContent(receiptHtml(sampleSale(), { ...defaultSettings, receiptFormat: 'a4' }));
    await page.evaluate(`(${fitRollPaper})(document)`);
    const [width, height] = pdfPageSize(await page.pdf({ preferCSSPageSize: true, printBackground: true }));
    expect([Math.round(width), Math.round(height)]).toEqual([595, 842]);
  });
});
