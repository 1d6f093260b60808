import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { documentKey, fakeCameraArgs, launchBrowser, openDesktop, type OpenOptions } from '../helpers/browser';
import { useBrowser } from '../helpers/useBrowser';
import { counterShop, type CounterProduct, type CounterSession } from '../helpers/counterShop';
import { installPrintProbe, printRecords } from '../helpers/printProbe';
import { writeQrY4m } from '../helpers/qrVideo';
import { saveScreenshot } from '../helpers/screenshots';
import { makeShopText } from '../helpers/shop';

const openRegister: CounterSession[] = [{ openingAmount: 100 }];

const catalogue: CounterProduct[] = [
  { name: 'Galletas Mabel', price: 5, stock: 2, sku: 'GAL-2' },
  { name: 'Queso criollo', price: 30, stock: 1.5, unit: 'kg' },
  { name: 'Aceite Fino 900 ml', price: 15, stock: 20, sku: 'ABC-123' },
  { name: 'Arroz Grano de Oro', price: 15, stock: 40, sku: '7790001000014' },
  { name: 'Sin código', price: 2, stock: 5 },
];

interface Opened {
  context: BrowserContext;
  page: Page;
}

interface SaleOptions {
  sessions?: CounterSession[];
  settings?: Record<string, unknown>;
  products?: CounterProduct[];
  sales?: Record<string, unknown>[];
  prepare?: OpenOptions['prepare'];
}

async function openSale(browser: Browser, options: SaleOptions = {}): Promise<Opened> {
  const shop = counterShop({ products: options.products ?? catalogue, sessions: options.sessions ?? openRegister, settings: options.settings, sales: options.sales });
  const opened = await openDesktop(browser, { documentText: shop.text, signedInUserId: shop.adminId, route: '/venta', prepare: options.prepare });
  await opened.page.getByRole('heading', { name: 'Venta', level: 1 }).waitFor();
  return opened;
}

const productButton = (page: Page, name: string) => page.locator('[data-sale-grid] button', { hasText: name });
const cart = (page: Page) => page.locator('.sale-cart');
const chargeButton = (page: Page) => cart(page).getByRole('button', { name: /^Cobrar/ });
const cartLine = (page: Page, name: string) => cart(page).locator('.sale-line', { hasText: name });
const quantityOf = (line: Locator) => line.locator('.sale-qty__value').inputValue();
const searchField = (page: Page) => page.getByRole('searchbox', { name: 'Buscar producto' });

async function storedDocument(page: Page): Promise<{ products: { id: string; name: string; stock: number }[]; sales: { number: string }[] }> {
  const text = await page.evaluate((key) => localStorage.getItem(key), documentKey);
  return JSON.parse(text!);
}

describe('sale screen', () => {
  const browser = useBrowser();

  test('with the register closed products, charging and the header say so', async () => {
    const opened = await openSale(browser(), { sessions: [] });
    const { page } = opened;
    await expect.poll(() => page.locator('.mk-page-header').getByText('Caja cerrada').count()).toBe(1);
    await expect.poll(() => page.getByText('Abre la caja para registrar ventas del turno.').count()).toBe(1);
    expect(await page.getByRole('link', { name: 'Ir a Caja' }).getAttribute('href')).toBe('#/caja');
    const buttons = page.locator('[data-sale-grid] button');
    expect(await buttons.count()).toBe(catalogue.length);
    for (const button of await buttons.all()) expect(await button.isDisabled()).toBe(true);
    expect(await chargeButton(page).isDisabled()).toBe(true);
    // A code typed by a reader finds the product but adds nothing and leaves no message.
    await searchField(page).fill('abc-123');
    await searchField(page).press('Enter');
    expect(await page.locator('.sale-scan-message').count()).toBe(0);
    expect(await cart(page).getByText('Elige productos del catálogo para comenzar.').count()).toBe(1);
    await saveScreenshot('sale-closed.png', await page.screenshot());
  });

  test('stock 2: the third click and the plus button change nothing', async () => {
    const opened = await openSale(browser());
    const { page } = opened;
    const button = productButton(page, 'Galletas Mabel');
    await button.click();
    await button.click();
    expect(await button.isDisabled()).toBe(true);
    await button.click({ force: true });
    const line = cartLine(page, 'Galletas Mabel');
    expect(await quantityOf(line)).toBe('2');
    expect(await line.getByRole('button', { name: 'Aumentar cantidad' }).isDisabled()).toBe(true);
    expect(await cart(page).locator('.sale-cart__count').textContent()).toBe('2 artículos');
  });

  test('stock 1.5: plus caps at the stock; a second grid click makes 2 and charging is refused', async () => {
    const opened = await openSale(browser());
    const { page } = opened;
    const button = productButton(page, 'Queso criollo');
    await button.click();
    const line = cartLine(page, 'Queso criollo');
    expect(await quantityOf(line)).toBe('1');
    expect(await cart(page).locator('.sale-cart__count').textContent()).toBe('1 artículo');
    await line.getByRole('button', { name: 'Aumentar cantidad' }).click();
    expect(await quantityOf(line)).toBe('1,5');
    expect(await line.getByRole('button', { name: 'Aumentar cantidad' }).isDisabled()).toBe(true);

    await line.getByRole('button', { name: 'Quitar Queso criollo' }).click();
    await button.click();
    await button.click();
    expect(await quantityOf(line)).toBe('2');
    expect(await button.isDisabled()).toBe(true);
    await chargeButton(page).click();
    expect(await cart(page).getByRole('alert').textContent()).toBe('Stock insuficiente de «Queso criollo»: quedan 1.5.');
    expect(await quantityOf(line)).toBe('2');
  });

  test('minus at 1 removes the line', async () => {
    const opened = await openSale(browser());
    const { page } = opened;
    await productButton(page, 'Arroz Grano de Oro').click();
    await productButton(page, 'Galletas Mabel').click();
    await cartLine(page, 'Arroz Grano de Oro').getByRole('button', { name: 'Disminuir cantidad' }).click();
    expect(await cart(page).locator('.sale-line__name').allTextContents()).toEqual(['Galletas Mabel']);
  });

  test('a discount above the subtotal shows 0 and is refused when charging', async () => {
    const opened = await openSale(browser());
    const { page } = opened;
    for (let i = 0; i < 3; i++) await productButton(page, 'Aceite Fino').click();
    await cart(page).getByLabel('Descuento').fill('50');
    expect(await chargeButton(page).textContent()).toBe('Cobrar Bs 0,00');
    expect(await cart(page).locator('.sale-totals__row').allInnerTexts()).toEqual(['Subtotal\nBs 45,00', 'Descuento\n- Bs 50,00', 'Total\nBs 0,00']);
    await chargeButton(page).click();
    expect(await cart(page).getByRole('alert').textContent()).toBe('El descuento no puede superar el subtotal.');
  });

  test('a negative discount shows no discount line and is refused with the amount message', async () => {
    const opened = await openSale(browser());
    const { page } = opened;
    await productButton(page, 'Aceite Fino').click();
    await cart(page).getByLabel('Descuento').fill('-5');
    expect(await cart(page).locator('.sale-totals__row').allInnerTexts()).toEqual(['Subtotal\nBs 15,00', 'Total\nBs 15,00']);
    await chargeButton(page).click();
    expect(await cart(page).getByRole('alert').textContent()).toBe('«descuento» debe ser un número mayor o igual a cero.');
    expect((await storedDocument(page)).sales).toEqual([]);
  });

  test('a discount typed with a decimal comma is taken off; letters are refused under the field and nothing is sold', async () => {
    const opened = await openSale(browser());
    const { page } = opened;
    await productButton(page, 'Aceite Fino').click();
    await productButton(page, 'Aceite Fino').click();
    const discount = cart(page).getByLabel('Descuento');
    expect(await discount.getAttribute('inputmode')).toBe('decimal');
    await discount.fill('diez');
    await chargeButton(page).click();
    expect(await cart(page).locator('#sale-discount-error').textContent()).toBe('Monto no válido: «diez»');
    expect((await storedDocument(page)).sales).toEqual([]);
    expect(await page.locator('.sale-done').count()).toBe(0);

    await discount.fill('10,50');
    expect(await cart(page).locator('#sale-discount-error').count()).toBe(0);
    expect(await cart(page).locator('.sale-totals__row').allInnerTexts()).toEqual(['Subtotal\nBs 30,00', 'Descuento\n- Bs 10,50', 'Total\nBs 19,50']);
    await chargeButton(page).click();
    await page.locator('.sale-done').waitFor();
    // The store writes the document a moment after the change.
    await expect.poll(async () => (await storedDocument(page)).sales.length).toBe(1);
    const sale = (await storedDocument(page)).sales[0] as unknown as { discount: number; total: number };
    expect([sale.discount, sale.total]).toEqual([10.5, 19.5]);
  });

  test('a quantity is typed into its line: 24 at once, 1,5 kg, above the stock or letters refused with the message', async () => {
    const opened = await openSale(browser());
    const { page } = opened;
    await productButton(page, 'Arroz Grano de Oro').click();
    await productButton(page, 'Queso criollo').click();
    const rice = cartLine(page, 'Arroz Grano de Oro');
    const riceQty = rice.getByRole('textbox', { name: 'Cantidad de Arroz Grano de Oro' });
    expect(await riceQty.getAttribute('inputmode')).toBe('decimal');
    await riceQty.fill('24');
    await riceQty.press('Enter');
    expect(await quantityOf(rice)).toBe('24');
    expect(await rice.locator('.sale-line__amount').textContent()).toBe('Bs 360,00');
    expect(await cart(page).locator('.sale-cart__count').textContent()).toBe('25 artículos');

    await riceQty.fill('41');
    await riceQty.press('Enter');
    expect(await rice.getByRole('alert').textContent()).toBe('Stock insuficiente de «Arroz Grano de Oro»: quedan 40.');
    expect(await riceQty.getAttribute('aria-invalid')).toBe('true');
    await riceQty.fill('veinte');
    await riceQty.press('Tab');
    expect(await rice.getByRole('alert').textContent()).toBe('Cantidad no válida: «veinte»');
    await riceQty.focus();
    await riceQty.press('Escape');
    expect(await quantityOf(rice)).toBe('24');
    expect(await rice.getByRole('alert').count()).toBe(0);

    const cheese = cartLine(page, 'Queso criollo');
    const cheeseQty = cheese.getByRole('textbox', { name: 'Cantidad de Queso criollo' });
    await cheeseQty.fill('1,25');
    await cheeseQty.press('Enter');
    expect(await quantityOf(cheese)).toBe('1,25');
    expect(await cheese.locator('.sale-line__amount').textContent()).toBe('Bs 37,50');
    await cheeseQty.fill('0');
    await cheeseQty.press('Enter');
    expect(await cheese.getByRole('alert').textContent()).toBe('Cada producto debe tener una cantidad mayor que cero.');
    await cheeseQty.fill('1.5');
    await cheeseQty.press('Enter');
    expect(await cheese.getByRole('alert').count()).toBe(0);
    expect(await cheese.getByRole('button', { name: 'Aumentar cantidad' }).isDisabled()).toBe(true);

    await chargeButton(page).click();
    await page.locator('.sale-done').waitFor();
    await expect.poll(async () => (await storedDocument(page)).sales.length).toBe(1);
    const doc = await storedDocument(page);
    const sold = (doc.sales[0] as unknown as { items: { name: string; qty: number }[] }).items.map((item) => [item.name, item.qty]);
    expect(sold).toEqual([
      ['Arroz Grano de Oro', 24],
      ['Queso criollo', 1.5],
    ]);
  });

  test('a sale lowers the stock, confirms with its number, keeps "qr" and saves the PDF', async () => {
    const opened = await openSale(browser());
    const { page } = opened;
    await productButton(page, 'Arroz Grano de Oro').click();
    await productButton(page, 'Arroz Grano de Oro').click();
    await cart(page).getByRole('radio', { name: 'QR' }).click();
    // No payment picture configured: the hint to set one up.
    expect(await cart(page).locator('.sale-qr').innerText()).toContain('Puedes configurar tu QR de cobro en Configuración');
    expect(await page.getByText('0 ventas registradas hoy').count()).toBe(1);
    await chargeButton(page).click();

    const done = page.locator('.sale-done');
    expect(await done.getByRole('heading').textContent()).toBe('Venta V-0001 registrada');
    expect(await done.locator('.sale-done__summary').textContent()).toBe('Bs 30,00 · QR');
    await expect.poll(() => productButton(page, 'Arroz Grano de Oro').locator('.sale-product__stock').innerText()).toBe('38\nunidad');
    expect(await page.getByText('1 venta registrada hoy').count()).toBe(1);
    await expect.poll(async () => (await storedDocument(page)).products.find((p) => p.name === 'Arroz Grano de Oro')?.stock).toBe(38);
    await saveScreenshot('sale-confirmation.png', await page.screenshot());

    const [download] = await Promise.all([page.waitForEvent('download'), done.getByRole('button', { name: 'Descargar ticket (PDF)' }).click()]);
    expect(download.suggestedFilename()).toBe('V-0001.pdf');
    const folder = mkdtempSync(join(tmpdir(), 'merkabo-download-'));
    try {
      const file = join(folder, 'ticket.pdf');
      await download.saveAs(file);
      expect(readFileSync(file).subarray(0, 5).toString()).toBe('%PDF-');
      const text = execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' });
      expect(text).toContain('V-0001');
      expect(text).toContain('2 x Bs 15,00');
      expect(text).toContain('Pago: QR');
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }

    await done.getByRole('button', { name: 'Nueva venta' }).click();
    expect(await cart(page).getByRole('radio', { name: 'QR' }).getAttribute('aria-checked')).toBe('true');
    expect(await cart(page).getByLabel('Descuento').inputValue()).toBe('');
  });

  test('the sales-today line moves on to the new day at midnight while the screen stays open', async () => {
    const lateEvening = new Date();
    lateEvening.setHours(23, 58, 0, 0);
    const morning = new Date(lateEvening);
    morning.setHours(10, 0, 0, 0);
    const sale = {
      id: 'venta-1',
      number: 'V-0001',
      items: [{ productId: 'prod-3', name: 'Aceite Fino 900 ml', qty: 1, unitPrice: 15 }],
      total: 15,
      discount: 0,
      cost: 9,
      payment: 'efectivo',
      cashSessionId: 'caja-1',
      createdAt: morning.toISOString(),
    };
    const opened = await openSale(browser(), { sales: [sale], prepare: (context) => context.clock.install({ time: lateEvening }) });
    const { page } = opened;
    const line = page.locator('.sale-today');
    await page.clock.pauseAt(new Date(lateEvening.getTime() + 60_000));
    expect(await line.textContent()).toBe('1 venta registrada hoy');
    await page.clock.runFor('02:00');
    await expect.poll(() => line.textContent()).toBe('0 ventas registradas hoy');
  });

  test('a product deleted elsewhere while in the cart: its line goes, the charge is refused once, then the rest can be sold', async () => {
    const opened = await openSale(browser());
    const { page } = opened;
    await productButton(page, 'Aceite Fino').click();
    await productButton(page, 'Galletas Mabel').click();

    // Another computer deletes the biscuits from the shared file; the periodic re-read brings it here.
    await page.evaluate((key) => {
      const doc = JSON.parse(window.localStorage.getItem(key)!);
      doc.products = doc.products.filter((product: { name: string }) => product.name !== 'Galletas Mabel');
      window.localStorage.setItem(key, JSON.stringify(doc));
    }, documentKey);
    await expect.poll(() => cart(page).locator('.sale-line__name').allTextContents(), { timeout: 10_000 }).toEqual(['Aceite Fino 900 ml']);

    await chargeButton(page).click();
    expect(await cart(page).getByRole('alert').textContent()).toBe('Hay un producto que ya no existe en el inventario.');
    expect(await cart(page).locator('.sale-line__name').allTextContents()).toEqual(['Aceite Fino 900 ml']);
    expect((await storedDocument(page)).sales).toEqual([]);

    await chargeButton(page).click();
    expect(await page.locator('.sale-done').getByRole('heading').textContent()).toBe('Venta V-0001 registrada');
    expect(await page.locator('.sale-done__summary').textContent()).toBe('Bs 15,00 · Efectivo');
  });

  test('a product added after a sale ends the confirmation', async () => {
    const opened = await openSale(browser());
    const { page } = opened;
    await productButton(page, 'Aceite Fino').click();
    await chargeButton(page).click();
    await page.locator('.sale-done').waitFor();
    await productButton(page, 'Galletas Mabel').click();
    expect(await page.locator('.sale-done').count()).toBe(0);
    expect(await cart(page).locator('.sale-line__name').allTextContents()).toEqual(['Galletas Mabel']);
  });

  test('the payment QR picture and text show for QR and transfer payments', async () => {
    const picture = `data:image/svg+xml;base64,${Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>').toString('base64')}`;
    const opened = await openSale(browser(), { settings: { paymentQrImage: picture, paymentQrText: 'BNB 1000234567\nTitular: Rosa' } });
    const { page } = opened;
    await productButton(page, 'Aceite Fino').click();
    expect(await cart(page).locator('.sale-qr').count()).toBe(0);
    await cart(page).getByRole('radio', { name: 'Transferencia' }).click();
    const box = cart(page).locator('.sale-qr');
    expect(await box.locator('.sale-qr__caption').innerText()).toBe('Escanea para pagar Bs 15,00');
    expect(await box.locator('img').getAttribute('src')).toBe(picture);
    expect(await box.locator('.sale-qr__text').innerText()).toBe('BNB 1000234567\nTitular: Rosa');
  });

  test('a code typed by a reader with Enter adds the product; other text and Enter do nothing', async () => {
    const opened = await openSale(browser());
    const { page } = opened;
    const search = searchField(page);
    await search.click();
    await page.keyboard.type('abc-123');
    await page.keyboard.press('Enter');
    expect(await search.inputValue()).toBe('');
    expect(await page.getByRole('status').filter({ hasText: 'agregado' }).textContent()).toBe('«Aceite Fino 900 ml» agregado al carrito.');
    expect(await quantityOf(cartLine(page, 'Aceite Fino'))).toBe('1');

    await page.keyboard.type('7790001000014');
    await page.keyboard.press('Enter');
    expect(await quantityOf(cartLine(page, 'Arroz Grano de Oro'))).toBe('1');

    await page.keyboard.type('arroz');
    await page.keyboard.press('Enter');
    expect(await search.inputValue()).toBe('arroz');
    expect(await quantityOf(cartLine(page, 'Arroz Grano de Oro'))).toBe('1');
    expect(await page.locator('[data-sale-grid] button').allInnerTexts()).toHaveLength(1);
  });

  test('a reader after an unknown code: the code is refused with a message, selected, and the next scan replaces it', async () => {
    const opened = await openSale(browser());
    const { page } = opened;
    const search = searchField(page);
    const status = page.locator('.sale-scan-message');
    await search.click();
    await page.keyboard.type('7790001000014');
    await page.keyboard.press('Enter');
    expect(await status.textContent()).toBe('«Arroz Grano de Oro» agregado al carrito.');

    await page.keyboard.type('0000000000000');
    await page.keyboard.press('Enter');
    expect(await status.textContent()).toBe('No se encontró producto con SKU «0000000000000».');
    expect(await search.inputValue()).toBe('0000000000000');
    expect(await search.evaluate((el: HTMLInputElement) => [el.selectionStart, el.selectionEnd])).toEqual([0, 13]);
    await saveScreenshot('sale-reader-unknown-code.png', await page.screenshot());

    await page.keyboard.type('7790001000014');
    await page.keyboard.press('Enter');
    expect(await search.inputValue()).toBe('');
    expect(await status.textContent()).toBe('«Arroz Grano de Oro» agregado al carrito.');
    expect(await quantityOf(cartLine(page, 'Arroz Grano de Oro'))).toBe('2');
  });

  test('at 1080 × 700 a cut product name shows whole on hover, and the side navigation shows that it scrolls', async () => {
    const long = 'Detergente en polvo Ola Multiacción Bicarbonato Lavanda 5 kg';
    const shop = counterShop({ products: [{ name: long, price: 20, stock: 5 }, ...catalogue], sessions: openRegister });
    const opened = await openDesktop(browser(), { documentText: shop.text, signedInUserId: shop.adminId, route: '/venta', viewport: { width: 1080, height: 700 } });
    const { page } = opened;
    await page.getByRole('heading', { name: 'Venta', level: 1 }).waitFor();
    const tooltip = page.locator('.mk-tooltip');
    await productButton(page, 'Detergente').hover();
    expect(await tooltip.textContent()).toBe(long);
    await saveScreenshot('sale-long-name-tooltip-1080.png', await page.screenshot());
    await productButton(page, 'Galletas Mabel').hover();
    expect(await tooltip.count()).toBe(0);

    const nav = page.locator('.mk-sidenav__scroll');
    // The entries do not fit, and the scrollbar is not hidden (headless Chromium
    // draws none at all, so its style is what can be checked here).
    const state = await nav.evaluate((el: HTMLElement) => [el.scrollHeight > el.clientHeight, getComputedStyle(el).scrollbarWidth]);
    expect(state).toEqual([true, 'thin']);
  });

  test('search filters by name in any letter case and says when nothing matches', async () => {
    const opened = await openSale(browser());
    const { page } = opened;
    await searchField(page).fill('  ACEITE ');
    expect(await page.locator('.sale-product__name').allTextContents()).toEqual(['Aceite Fino 900 ml']);
    await searchField(page).fill('zzz');
    expect(await page.getByText('Sin resultados.').count()).toBe(1);
    await searchField(page).fill('');
    expect(await page.locator('.sale-product__name').allTextContents()).toEqual([
      'Aceite Fino 900 ml',
      'Arroz Grano de Oro',
      'Galletas Mabel',
      'Queso criollo',
      'Sin código',
    ]);
  });

  test('an empty catalogue offers to create a product', async () => {
    const opened = await openSale(browser(), { products: [] });
    const { page } = opened;
    expect(await page.getByText('No hay productos en el catálogo.').count()).toBe(1);
    expect(await page.getByRole('link', { name: 'Crear producto' }).getAttribute('href')).toBe('#/productos');
  });

  test('with automatic printing the receipt prints from a hidden frame 150 ms after the sale', async () => {
    const shop = counterShop({ products: catalogue, sessions: openRegister, settings: { autoPrintOnSale: true, receiptFormat: 'a4' } });
    // The probe goes onto the page's context, then the page loads again with it.
    const opened = await openDesktop(browser(), { documentText: shop.text, signedInUserId: shop.adminId, route: '/venta' });
    await installPrintProbe(opened.context);
    await opened.page.reload();
    const { page } = opened;
    await productButton(page, 'Aceite Fino').click();
    const started = Date.now();
    await chargeButton(page).click();
    await expect.poll(() => printRecords(page), { timeout: 5000 }).toHaveLength(1);
    const [record] = await printRecords(page);
    expect(Date.now() - started).toBeGreaterThanOrEqual(150 + 250);
    expect(record.target).toBe('frame');
    expect(record.title).toBe('Comprobante V-0001 - Minimarket Doña Rosa');
    expect(record.text).toContain('Aceite Fino 900 ml');
    // The probe notes the frame a moment after it was written; the print waits 250 ms after that.
    expect(record.afterInsertMs).toBeGreaterThanOrEqual(200);
    await expect.poll(async () => (await printRecords(page))[0].removedAfterMs, { timeout: 5000 }).toBeGreaterThanOrEqual(1990);
    expect(await page.locator('iframe').count()).toBe(0);

    await page.locator('.sale-done').getByRole('button', { name: 'Imprimir comprobante' }).click();
    await expect.poll(() => printRecords(page), { timeout: 5000 }).toHaveLength(2);
    expect((await printRecords(page))[1].title).toBe('Comprobante V-0001 - Minimarket Doña Rosa');
  });

  test('a catalogue of thousands keeps only the visible rows in the page and scrolls to the last product', async () => {
    const text = makeShopText({ products: 2500, photos: 0, days: 1 });
    const shop = JSON.parse(text) as { users: { id: string; username: string }[]; products: { name: string }[] };
    const opened = await openDesktop(browser(), {
      documentText: text,
      signedInUserId: shop.users.find((u) => u.username === 'admin')!.id,
      route: '/venta',
    });
    const { page } = opened;
    await page.locator('[data-sale-grid] button').first().waitFor();
    const rendered = await page.locator('[data-sale-grid] button').count();
    expect(rendered).toBeGreaterThan(4);
    expect(rendered).toBeLessThan(80);
    const collator = new Intl.Collator();
    const last = [...shop.products].sort((a, b) => collator.compare(a.name, b.name)).at(-1)!.name;
    await page.locator('main').evaluate((main) => main.scrollTo(0, main.scrollHeight));
    await expect.poll(() => page.locator('.sale-product__name').allTextContents()).toContain(last);
    await saveScreenshot('sale-large-catalogue.png', await page.screenshot());
  });
});

describe('sale screen with a camera', () => {
  let folder: string;
  const browsers: Browser[] = [];
  let opened: Opened | undefined;

  async function cameraShowing(text: string): Promise<Browser> {
    const video = join(folder, `${browsers.length}.y4m`);
    writeQrY4m(video, text);
    const browser = await launchBrowser(fakeCameraArgs(video));
    browsers.push(browser);
    return browser;
  }

  beforeAll(() => {
    folder = mkdtempSync(join(tmpdir(), 'merkabo-sale-camera-'));
  });
  afterEach(async () => {
    await opened?.context.close();
    opened = undefined;
  });
  afterAll(async () => {
    for (const browser of browsers) await browser.close();
    rmSync(folder, { recursive: true, force: true });
  });

  async function scan(page: Page): Promise<void> {
    await page.getByRole('button', { name: 'Escanear código' }).click();
    await page.getByRole('dialog', { name: 'Escanear código de barras' }).waitFor();
    await expect.poll(() => page.getByRole('dialog').count(), { timeout: 20_000 }).toBe(0);
  }

  test('a code in other letter case finds its product; an unknown code says so; a closed register adds nothing', async () => {
    const known = await cameraShowing('abc-123');
    opened = await openSale(known);
    await scan(opened.page);
    expect(await opened.page.locator('.sale-scan-message').textContent()).toBe('«Aceite Fino 900 ml» agregado al carrito.');
    expect(await quantityOf(cartLine(opened.page, 'Aceite Fino'))).toBe('1');
    await opened.context.close();

    opened = await openSale(known, { sessions: [] });
    await scan(opened.page);
    expect(await opened.page.locator('.sale-scan-message').count()).toBe(0);
    expect(await cart(opened.page).locator('.sale-line').count()).toBe(0);
    await opened.context.close();

    const unknown = await cameraShowing('  zz-999 ');
    opened = await openSale(unknown);
    await scan(opened.page);
    expect(await opened.page.locator('.sale-scan-message').textContent()).toBe('No se encontró producto con SKU «zz-999».');
    expect(await cart(opened.page).locator('.sale-line').count()).toBe(0);
  });
});
