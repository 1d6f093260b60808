import type { Browser, BrowserContext, Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { documentKey, openDesktop } from '../helpers/browser';
import { useBrowser } from '../helpers/useBrowser';
import { counterShop, type CounterSession } from '../helpers/counterShop';
import { saveScreenshot } from '../helpers/screenshots';
import { applyServerSale } from '../helpers/serverRecords';

const negative = 'rgb(180, 35, 24)';

const products = [
  { name: 'Carne molida', price: 37.5, stock: 10, unit: 'kg' },
  { name: 'Pan de batalla', price: 12.25, stock: 50 },
  { name: 'Yogur bebible', price: 20, stock: 10 },
];

interface Opened {
  context: BrowserContext;
  page: Page;
}

async function openCash(browser: Browser, sessions: CounterSession[] = []): Promise<Opened> {
  const shop = counterShop({ products, sessions });
  const opened = await openDesktop(browser, { documentText: shop.text, signedInUserId: shop.adminId, route: '/caja' });
  await opened.page.getByRole('heading', { name: 'Caja', level: 1 }).waitFor();
  return opened;
}

const headerBadge = (page: Page) => page.locator('.mk-page-header .mk-badge');
const row = (page: Page, label: string) => page.locator('.cash-row', { has: page.getByText(label, { exact: true }) }).locator('dd, span.mk-num');

async function sell(page: Page, name: string, method: 'Efectivo' | 'QR' | 'Transferencia') {
  await page.locator('[data-sale-grid] button', { hasText: name }).click();
  await page.locator('.sale-cart').getByRole('radio', { name: method }).click();
  await page.locator('.sale-cart').getByRole('button', { name: /^Cobrar/ }).click();
  await page.locator('.sale-done').waitFor();
  await page.locator('.sale-done').getByRole('button', { name: 'Nueva venta' }).click();
}

describe('cash register screen', () => {
  const browser = useBrowser();

  test('with no shifts: closed badge, opening form, empty summary and history', async () => {
    const opened = await openCash(browser());
    const { page } = opened;
    expect(await headerBadge(page).textContent()).toBe('Cerrada');
    expect(await page.getByLabel('Monto inicial (Bs)').inputValue()).toBe('0');
    expect(await page.getByText('Abre la caja para ver el resumen.').count()).toBe(1);
    expect(await page.getByText('Todavía no hay turnos registrados.').count()).toBe(1);
  });

  test('an empty field opens the register with 0', async () => {
    const opened = await openCash(browser());
    const { page } = opened;
    await page.getByLabel('Monto inicial (Bs)').fill('');
    await page.getByRole('button', { name: 'Abrir caja' }).click();
    expect(await headerBadge(page).textContent()).toBe('Abierta');
    expect(await row(page, 'Efectivo inicial').textContent()).toBe('Bs 0,00');
    const first = page.locator('.cash-table tbody tr').first().locator('td');
    expect((await first.allInnerTexts()).slice(1)).toEqual(['—', 'Bs 0,00', '—', '—', '—', 'Abierta']);
  });

  test('-5 is refused with the amount message and the register stays closed', async () => {
    const opened = await openCash(browser());
    const { page } = opened;
    await page.getByLabel('Monto inicial (Bs)').fill('-5');
    await page.getByRole('button', { name: 'Abrir caja' }).click();
    expect(await page.getByRole('alert').textContent()).toBe('«monto inicial» debe ser un número mayor o igual a cero.');
    expect(await headerBadge(page).textContent()).toBe('Cerrada');
  });

  test('a shift of 100 with cash sales of 37.50 and 12.25 and a QR sale of 20, closed with 150', async () => {
    const opened = await openCash(browser());
    const { page } = opened;
    await page.getByLabel('Monto inicial (Bs)').fill('100');
    await page.getByRole('button', { name: 'Abrir caja' }).click();
    expect(await page.getByLabel('Monto inicial (Bs)').count()).toBe(0);

    await page.evaluate(() => (location.hash = '#/venta'));
    await sell(page, 'Carne molida', 'Efectivo');
    await sell(page, 'Pan de batalla', 'Efectivo');
    await sell(page, 'Yogur bebible', 'QR');
    await page.evaluate(() => (location.hash = '#/caja'));
    await page.getByText('Turno actual').waitFor();

    expect(await row(page, 'Ventas en efectivo').textContent()).toBe('Bs 49,75');
    expect(await row(page, 'Ventas en efectivo desde celulares').textContent()).toBe('Bs 0,00');
    expect(await row(page, 'Efectivo esperado').textContent()).toBe('Bs 149,75');
    expect(await page.locator('.mk-stat').allInnerTexts()).toEqual([
      expect.stringMatching(/^Ventas del turno\s+Bs 69,75/),
      expect.stringMatching(/^Operaciones\s+3/),
    ]);
    expect(await page.locator('.cash-breakdown li').allInnerTexts()).toEqual([
      'Efectivo (2)\nBs 49,75',
      'QR (1)\nBs 20,00',
      'Transferencia (0)\nBs 0,00',
    ]);
    await saveScreenshot('cash-open-shift.png', await page.screenshot({ fullPage: true }));

    await page.getByRole('button', { name: 'Cerrar caja' }).click();
    const dialog = page.getByRole('dialog', { name: 'Cerrar caja' });
    expect(await dialog.getByText('Efectivo esperado: Bs 149,75.').count()).toBe(1);
    const counted = dialog.getByLabel('Efectivo contado (Bs)');
    expect(await counted.inputValue()).toBe('149,75');
    expect(await counted.evaluate((el) => el === document.activeElement)).toBe(true);
    // The picture is taken once the dialog's fade and spring have finished.
    await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState === 'finished'));
    await saveScreenshot('cash-close-dialog.png', await page.screenshot());

    await counted.fill('150');
    await dialog.getByRole('button', { name: 'Cerrar caja' }).click();
    expect(await dialog.count()).toBe(0);
    const result = page.locator('.cash-result');
    expect(await result.innerText()).toMatch(/^Caja cerrada\. Diferencia: Bs 0,25/);
    expect(await result.getByTestId('closed-difference').evaluate((el) => getComputedStyle(el).color)).toBe(negative);
    expect(await headerBadge(page).textContent()).toBe('Cerrada');

    const cells = page.locator('.cash-table tbody tr').first().locator('td');
    expect((await cells.allInnerTexts()).slice(2)).toEqual(['Bs 100,00', 'Bs 149,75', 'Bs 150,00', 'Bs 0,25', 'Cerrada']);
    expect(await cells.nth(5).locator('.mk-badge').getAttribute('class')).toContain('mk-badge--positive');
    await saveScreenshot('cash-closed.png', await page.screenshot({ fullPage: true }));

    await result.getByRole('button', { name: 'Entendido' }).click();
    expect(await result.count()).toBe(0);
  });

  test('closing with the expected cash shows a zero difference in the normal colour', async () => {
    const opened = await openCash(browser(), [{ openingAmount: 80 }]);
    const { page } = opened;
    await page.getByRole('button', { name: 'Cerrar caja' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Cerrar caja' }).click();
    const difference = page.locator('.cash-result').getByTestId('closed-difference');
    expect(await difference.textContent()).toBe('Bs 0,00');
    expect(await difference.evaluate((el) => getComputedStyle(el).color)).not.toBe(negative);
    expect(await page.locator('.cash-table tbody tr').first().locator('.mk-badge').first().getAttribute('class')).toContain('mk-badge--neutral');
  });

  test('cash taken on phones has its own line and counts in the expected cash', async () => {
    const opened = await openCash(browser(), [{ openingAmount: 100, cashSales: 10.5 }]);
    const { page } = opened;
    expect(await row(page, 'Ventas en efectivo').textContent()).toBe('Bs 0,00');
    expect(await row(page, 'Ventas en efectivo desde celulares').textContent()).toBe('Bs 10,50');
    expect(await row(page, 'Efectivo esperado').textContent()).toBe('Bs 110,50');
    await page.getByRole('button', { name: 'Cerrar caja' }).click();
    expect(await page.getByRole('dialog').getByLabel('Efectivo contado (Bs)').inputValue()).toBe('110,50');
  });

  test('phone sales made during the shift count in its sales, operations and payment rows, marked as from phones', async () => {
    const shop = counterShop({ products, sessions: [{ openingAmount: 100 }] });
    const doc = JSON.parse(shop.text) as Record<string, unknown>;
    const minutesAgo = (m: number) => new Date(Date.now() - m * 60_000).toISOString().replace('Z', '123+00:00');
    // Before the shift opened (an hour ago): not part of it.
    applyServerSale(doc, [{ productId: 'prod-3', qty: 1 }], 'transferencia', 0, minutesAgo(120));
    applyServerSale(doc, [{ productId: 'prod-2', qty: 2 }], 'qr', 0, minutesAgo(20));
    applyServerSale(doc, [{ productId: 'prod-3', qty: 1 }], 'efectivo', 0, minutesAgo(10));
    const opened = await openDesktop(browser(), { documentText: JSON.stringify(doc), signedInUserId: shop.adminId, route: '/venta' });
    const { page } = opened;
    await page.getByRole('heading', { name: 'Venta', level: 1 }).waitFor();
    await sell(page, 'Carne molida', 'Efectivo');
    await page.evaluate(() => (location.hash = '#/caja'));
    await page.getByText('Turno actual').waitFor();

    expect(await row(page, 'Ventas en efectivo').textContent()).toBe('Bs 37,50');
    expect(await row(page, 'Ventas en efectivo desde celulares').textContent()).toBe('Bs 20,00');
    expect(await row(page, 'Efectivo esperado').textContent()).toBe('Bs 157,50');
    expect(await page.locator('.mk-stat').allInnerTexts()).toEqual([
      expect.stringMatching(/^Ventas del turno\s+Bs 82,00/),
      expect.stringMatching(/^Operaciones\s+3/),
    ]);
    expect(await page.getByTestId('shift-phones').textContent()).toBe('2 ventas desde celulares: Bs 44,50');
    expect(await page.locator('.cash-breakdown li').allInnerTexts()).toEqual([
      'Efectivo (2) · 1 desde celulares\nBs 57,50',
      'QR (1) · 1 desde celulares\nBs 24,50',
      'Transferencia (0)\nBs 0,00',
    ]);
    await saveScreenshot('cash-shift-with-phone-sales.png', await page.screenshot({ fullPage: true }));
    // The stored records stay as the phones wrote them.
    const stored = JSON.parse((await page.evaluate((key) => localStorage.getItem(key), documentKey))!) as { sales: Record<string, unknown>[] };
    expect(stored.sales.filter((sale) => !('number' in sale)).every((sale) => !('cashSessionId' in sale))).toBe(true);
  });

  test('the closing dialog: Cancel, Escape and the backdrop keep the register open; a refusal keeps the dialog and the typed amount', async () => {
    const opened = await openCash(browser(), [{ openingAmount: 50 }]);
    const { page } = opened;
    const dialog = page.getByRole('dialog', { name: 'Cerrar caja' });
    const open = () => page.locator('.cash-card').getByRole('button', { name: 'Cerrar caja' }).click();

    await open();
    await dialog.getByRole('button', { name: 'Cancelar' }).click();
    expect(await dialog.count()).toBe(0);
    await open();
    await page.keyboard.press('Escape');
    expect(await dialog.count()).toBe(0);
    await open();
    await page.mouse.click(5, 5);
    expect(await dialog.count()).toBe(0);
    expect(await headerBadge(page).textContent()).toBe('Abierta');

    await open();
    await dialog.getByLabel('Efectivo contado (Bs)').fill('-1');
    await dialog.getByRole('button', { name: 'Cerrar caja' }).click();
    expect(await dialog.getByRole('alert').textContent()).toBe('«efectivo contado» debe ser un número mayor o igual a cero.');
    expect(await dialog.getByLabel('Efectivo contado (Bs)').inputValue()).toBe('-1');
    expect(await headerBadge(page).textContent()).toBe('Abierta');
  });

  test('amounts typed the Bolivian way: "150,50" opens with 150.5; letters are refused under the field', async () => {
    const opened = await openCash(browser());
    const { page } = opened;
    const field = page.getByLabel('Monto inicial (Bs)');
    expect(await field.getAttribute('inputmode')).toBe('decimal');
    await field.fill('ciento');
    await page.getByRole('button', { name: 'Abrir caja' }).click();
    expect(await page.locator('#cash-opening-error').textContent()).toBe('Monto no válido: «ciento»');
    expect(await field.getAttribute('aria-invalid')).toBe('true');
    expect(await headerBadge(page).textContent()).toBe('Cerrada');
    expect(JSON.parse((await page.evaluate((key) => localStorage.getItem(key), documentKey))!).cashSessions).toEqual([]);

    await field.fill('150,50');
    expect(await page.locator('#cash-opening-error').count()).toBe(0);
    await page.getByRole('button', { name: 'Abrir caja' }).click();
    expect(await row(page, 'Efectivo inicial').textContent()).toBe('Bs 150,50');
    await expect
      .poll(async () => JSON.parse((await page.evaluate((key) => localStorage.getItem(key), documentKey))!).cashSessions[0]?.openingAmount)
      .toBe(150.5);
  });

  test('closing: "4.211,74" as the screen shows it is counted as 4211.74; empty and letters are refused, 0 is taken', async () => {
    const opened = await openCash(browser(), [{ openingAmount: 4211.74 }]);
    const { page } = opened;
    const dialog = page.getByRole('dialog', { name: 'Cerrar caja' });
    const counted = dialog.getByLabel('Efectivo contado (Bs)');
    const closeButton = dialog.getByRole('button', { name: 'Cerrar caja' });
    const stored = async () => JSON.parse((await page.evaluate((key) => localStorage.getItem(key), documentKey))!).cashSessions[0];

    await page.locator('.cash-card').getByRole('button', { name: 'Cerrar caja' }).click();
    expect(await dialog.getByText('Efectivo esperado: Bs 4.211,74.').count()).toBe(1);
    expect(await counted.inputValue()).toBe('4211,74');
    expect(await counted.getAttribute('inputmode')).toBe('decimal');

    for (const [text, message] of [
      ['', 'Ingresa el efectivo contado'],
      ['cuatro mil', 'Monto no válido: «cuatro mil»'],
      ['4.211,7.4', 'Monto no válido: «4.211,7.4»'],
    ]) {
      await counted.fill(text);
      await closeButton.click();
      expect(await dialog.locator('#cash-counted-error').textContent()).toBe(message);
      expect(await counted.inputValue()).toBe(text);
      expect(await headerBadge(page).textContent()).toBe('Abierta');
      expect((await stored()).closedAt).toBeUndefined();
    }

    await counted.fill('4.211,74');
    expect(await dialog.locator('#cash-counted-error').count()).toBe(0);
    await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState === 'finished'));
    await saveScreenshot('cash-close-dialog-es-bo.png', await page.screenshot());
    await closeButton.click();
    expect(await dialog.count()).toBe(0);
    expect(await page.locator('.cash-result').getByTestId('closed-difference').textContent()).toBe('Bs 0,00');
    await expect.poll(async () => (await stored()).countedAmount).toBe(4211.74);
    expect((await stored()).difference).toBe(0);
  });

  test('closing with 0 typed is taken: the whole expected cash is missing', async () => {
    const opened = await openCash(browser(), [{ openingAmount: 80 }]);
    const { page } = opened;
    await page.locator('.cash-card').getByRole('button', { name: 'Cerrar caja' }).click();
    const dialog = page.getByRole('dialog', { name: 'Cerrar caja' });
    await dialog.getByLabel('Efectivo contado (Bs)').fill('0');
    await dialog.getByRole('button', { name: 'Cerrar caja' }).click();
    expect(await page.locator('.cash-result').getByTestId('closed-difference').textContent()).toBe('Bs -80,00');
  });

  test('a shift closed elsewhere while its closing dialog is open takes the dialog with it; the next shift opens without it', async () => {
    const opened = await openCash(browser(), [{ openingAmount: 50 }]);
    const { page } = opened;
    await page.locator('.cash-card').getByRole('button', { name: 'Cerrar caja' }).click();
    await page.getByRole('dialog', { name: 'Cerrar caja' }).waitFor();

    // Another computer closes the shift in the shared file; the periodic re-read brings it here.
    await page.evaluate((key) => {
      const doc = JSON.parse(window.localStorage.getItem(key)!);
      Object.assign(doc.cashSessions[0], { closedAt: new Date().toISOString(), expectedAmount: 50, countedAmount: 50, difference: 0 });
      window.localStorage.setItem(key, JSON.stringify(doc));
    }, documentKey);
    await expect.poll(() => headerBadge(page).textContent(), { timeout: 10_000 }).toBe('Cerrada');
    expect(await page.getByRole('dialog').count()).toBe(0);

    await page.getByRole('button', { name: 'Abrir caja' }).click();
    await page.getByText('Turno actual').waitFor();
    expect(await page.getByRole('dialog').count()).toBe(0);
  });

  test('the history lists shifts newest first with the difference badge by sign', async () => {
    const opened = await openCash(browser(), [
      { openingAmount: 10, closedAt: new Date().toISOString(), countedAmount: 9, expectedAmount: 10, difference: -1 },
      { openingAmount: 20, closedAt: new Date().toISOString(), countedAmount: 20, expectedAmount: 20, difference: 0 },
    ]);
    const { page } = opened;
    const rows = page.locator('.cash-table tbody tr');
    expect(await rows.count()).toBe(2);
    expect(await rows.nth(0).locator('td').nth(5).innerText()).toBe('Bs -1,00');
    expect(await rows.nth(0).locator('td').nth(5).locator('.mk-badge').getAttribute('class')).toContain('mk-badge--negative');
    expect(await rows.nth(1).locator('td').nth(5).locator('.mk-badge').getAttribute('class')).toContain('mk-badge--neutral');
    expect(await page.locator('.cash-table').evaluate((t) => t.getBoundingClientRect().width)).toBeGreaterThanOrEqual(820);
    // Heads in the theme's 11 px muted text; the amount heads line up with their amounts.
    const heads = await page.locator('.cash-table th').evaluateAll((cells) =>
      cells.map((cell) => {
        const style = getComputedStyle(cell);
        return [cell.textContent, style.fontSize, style.color, style.textAlign].join(' ');
      }),
    );
    const muted = 'rgb(139, 145, 142)';
    expect(heads).toEqual([
      `Apertura 11px ${muted} left`,
      `Cierre 11px ${muted} left`,
      `Inicial 11px ${muted} right`,
      `Esperado 11px ${muted} right`,
      `Contado 11px ${muted} right`,
      `Diferencia 11px ${muted} left`,
      `Estado 11px ${muted} left`,
    ]);
  });
});
