import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import { openDesktop } from '../helpers/browser';
import { useBrowser } from '../helpers/useBrowser';
import { csvRecords } from '../helpers/csv';
import { saveScreenshot } from '../helpers/screenshots';
import { applyServerSale } from '../helpers/serverRecords';
import { makeShopText } from '../helpers/shop';

/** The generated small shop (60 days of sales up to today) with two phone sales of today appended. */
function shopWithPhoneSales(): { text: string; adminId: string } {
  const doc = JSON.parse(makeShopText({ preset: 'small' })) as Record<string, unknown> & {
    users: { id: string; username: string }[];
    products: { id: string; stock: number }[];
  };
  const [a, b] = doc.products.filter((p) => p.stock >= 5);
  const now = new Date(Date.now() - 60_000).toISOString().replace('Z', '456700+00:00');
  applyServerSale(doc, [{ productId: a.id, qty: 2 }], 'qr', 0, now);
  applyServerSale(doc, [{ productId: b.id, qty: 1 }], 'efectivo', 0, now);
  return { text: JSON.stringify(doc), adminId: doc.users.find((u) => u.username === 'admin')!.id };
}

/** "Bs 1.234,50" → 1234.5 */
function money(text: string): number {
  const match = /Bs\s*([\d.]+,\d{2})/.exec(text);
  if (!match) throw new Error(`sin monto: ${text}`);
  return Number(match[1].replace(/\./g, '').replace(',', '.'));
}
const stat = (page: Page, label: string) => page.locator('.mk-stat', { hasText: label }).locator('.mk-stat__value');

describe('reports screen', () => {
  const browser = useBrowser();
  let shop: { text: string; adminId: string };

  beforeAll(() => {
    shop = shopWithPhoneSales();
  });

  test('the 30-day report exported as CSV adds up to the figures on the screen; phone sales read "Celular"', async () => {
    const opened = await openDesktop(browser(), { documentText: shop.text, signedInUserId: shop.adminId, route: '/reportes' });
    const { page } = opened;
    await page.getByRole('heading', { name: 'Reportes de Ventas', level: 1 }).waitFor();
    await page.getByRole('radio', { name: 'Mensual (30 días)' }).click();
    await page.getByText('Evolución de ventas · Últimos 30 días').waitFor();

    const revenue = money(await stat(page, 'Ingresos en el periodo').innerText());
    const countText = await page.locator('.mk-stat', { hasText: 'Ingresos en el periodo' }).locator('.mk-stat__hint').innerText();
    const count = Number(/^(\d+) ventas$/.exec(countText)![1]);
    expect(await page.getByRole('heading', { name: `Detalle de ventas (${count})` }).count()).toBe(1);
    expect(await page.locator('.report-chart__column').count()).toBe(30);
    // The detail list is windowed: far fewer rows in the page than sales.
    expect(await page.locator('[data-testid="report-detail"] tbody tr:not(.report-detail__spacer)').count()).toBeLessThan(count);
    // The two phone sales are the newest: first in the list, without a number.
    expect(await page.locator('[data-testid="report-detail"] tbody tr td:first-child').first().innerText()).toBe('Celular');
    const payments = await page.locator('.report-payments li').allInnerTexts();
    expect(payments).toHaveLength(3);
    const paymentSum = payments.reduce((s, t) => s + money(t), 0);
    expect(Math.round(paymentSum * 100) / 100).toBe(revenue);
    await saveScreenshot('reports-monthly-1360.png', await page.screenshot({ fullPage: true }));

    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'CSV' }).click()]);
    expect(download.suggestedFilename()).toBe('reporte-monthly.csv');
    const folder = mkdtempSync(join(tmpdir(), 'merkabo-report-'));
    try {
      const file = join(folder, 'r.csv');
      await download.saveAs(file);
      const bytes = readFileSync(file);
      expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
      const rows = csvRecords(bytes.subarray(3).toString('utf8'));
      expect(rows[0]).toEqual(['N.º', 'Fecha', 'Unidades', 'Subtotal', 'Descuento', 'Total', 'Pago']);
      const body = rows.slice(1);
      expect(body).toHaveLength(count);
      expect(body.slice(0, 2).map((r) => r[0])).toEqual(['Celular', 'Celular']);
      const total = body.reduce((s, r) => s + Number(r[5]), 0);
      expect(Math.round(total * 100) / 100).toBe(revenue);
      for (const r of body) expect(Math.round((Number(r[3]) - Number(r[4])) * 100) / 100).toBe(Number(r[5]));
      expect(new Set(body.map((r) => r[6]))).toEqual(new Set(['Efectivo', 'QR', 'Transferencia']));
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }

    const [pdf] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'PDF' }).click()]);
    expect(pdf.suggestedFilename()).toBe('reporte-ventas.pdf');
    const pdfFolder = mkdtempSync(join(tmpdir(), 'merkabo-report-'));
    try {
      const file = join(pdfFolder, 'r.pdf');
      await pdf.saveAs(file);
      const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
      expect(text).toContain('Reporte de ventas · Últimos 30 días');
      expect(text.match(/^\s*(V-\d{4}|Celular)\s/gm)).toHaveLength(count);
    } finally {
      rmSync(pdfFolder, { recursive: true, force: true });
    }
  });

  test('a shop without sales shows only the empty card and the exports cannot be started', async () => {
    const doc = JSON.parse(shop.text) as Record<string, unknown>;
    doc.sales = [];
    const opened = await openDesktop(browser(), { documentText: JSON.stringify(doc), signedInUserId: shop.adminId, route: '/reportes', viewport: { width: 1080, height: 700 } });
    const { page } = opened;
    await page.getByText('Sin ventas registradas').waitFor();
    expect(await page.locator('.mk-stat').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'CSV' }).isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: 'PDF' }).isDisabled()).toBe(true);
  });

  test('with sales only older than 30 days: zero figures, seven zero bars for today, disabled exports', async () => {
    const doc = JSON.parse(shop.text) as Record<string, unknown> & { sales: { createdAt: string }[] };
    doc.sales = doc.sales.slice(0, 3).map((s, i) => ({ ...s, createdAt: new Date(Date.now() - (40 + i) * 86_400_000).toISOString() }));
    const opened = await openDesktop(browser(), { documentText: JSON.stringify(doc), signedInUserId: shop.adminId, route: '/reportes' });
    const { page } = opened;
    await page.getByText('Evolución de ventas · Ventas de Hoy').waitFor();
    expect(await stat(page, 'Ingresos en el periodo').innerText()).toBe('Bs 0,00');
    expect(await page.locator('.report-chart__bar--zero').count()).toBe(7);
    expect(await page.getByText('Sin ventas registradas en ventas de hoy.').count()).toBe(1);
    expect(await page.getByText('No hay operaciones registradas en ventas de hoy.').count()).toBe(1);
    expect(await page.locator('.report-payments li').allInnerTexts()).toEqual([
      'Efectivo (0 operaciones)\nBs 0,00',
      'QR (0 operaciones)\nBs 0,00',
      'Transferencia (0 operaciones)\nBs 0,00',
    ]);
    expect(await page.getByRole('button', { name: 'CSV' }).isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: 'PDF' }).isDisabled()).toBe(true);
  });
});
