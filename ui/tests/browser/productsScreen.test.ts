import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { documentKey, openDesktop } from '../helpers/browser';
import { useBrowser } from '../helpers/useBrowser';
import { counterShop, type CounterProduct } from '../helpers/counterShop';
import { saveScreenshot } from '../helpers/screenshots';
import { makeShopText } from '../helpers/shop';

interface StoredProduct {
  id: string;
  name: string;
  sku: string;
  price: number;
  cost: number;
  stock: number;
  minStock: number;
  image?: string;
}

async function stored(page: Page): Promise<{ products: StoredProduct[]; movements: { productId: string; type: string; qty: number }[]; sales: { number: string; total: number }[] }> {
  const text = await page.evaluate((key) => localStorage.getItem(key), documentKey);
  return JSON.parse(text!);
}

/** Waits for the debounced save to land in local storage. */
async function storedWhen<T>(page: Page, pick: (doc: Awaited<ReturnType<typeof stored>>) => T | undefined): Promise<T> {
  let found: T | undefined;
  await expect.poll(async () => (found = pick(await stored(page))) !== undefined, { timeout: 5000 }).toBe(true);
  return found!;
}

/** A PNG of the given size drawn in the page: left half opaque red, right half transparent. */
async function pngFile(page: Page, width: number, height: number): Promise<Buffer> {
  const base64 = await page.evaluate(
    ([w, h]) => {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const context = canvas.getContext('2d')!;
      context.fillStyle = '#d00000';
      context.fillRect(0, 0, w / 2, h);
      return canvas.toDataURL('image/png').split(',')[1];
    },
    [width, height],
  );
  return Buffer.from(base64, 'base64');
}

/** Size and the colour at a point of a stored photo, decoded by the page. */
async function photoFacts(page: Page, url: string, x: number, y: number): Promise<{ width: number; height: number; rgb: number[] }> {
  return page.evaluate(
    async ([source, px, py]) => {
      const image = new Image();
      image.src = source as string;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext('2d')!;
      context.drawImage(image, 0, 0);
      const [r, g, b] = context.getImageData(px as number, py as number, 1, 1).data;
      return { width: image.naturalWidth, height: image.naturalHeight, rgb: [r, g, b] };
    },
    [url, x, y] as const,
  );
}

const dialog = (page: Page) => page.getByRole('dialog');
const rows = (page: Page) => page.locator('[data-products-rows] tr.products-row');

const catalogue: CounterProduct[] = [
  { name: 'Aceite Fino 900 ml', price: 15, stock: 20, sku: 'ABC-1' },
  { name: 'Café abc molido', price: 30, stock: 0, sku: 'CAF' },
  { name: 'Leche Pil', price: 6.5, stock: 12 },
];

describe('products screen', () => {
  const browser = useBrowser();

  test('a new shop creates a product with a photo and a code read with Enter, lists it and sells it', async () => {
    const shop = counterShop({ products: [], sessions: [{ openingAmount: 100 }] });
    const opened = await openDesktop(browser(), { documentText: shop.text, signedInUserId: shop.adminId, route: '/productos' });
    const { page } = opened;
    await page.getByRole('heading', { name: 'Productos', level: 1 }).waitFor();
    await page.getByText('Aún no hay productos').waitFor();
    await saveScreenshot('products-empty-1360.png', await page.screenshot());

    await page.getByRole('button', { name: 'Nuevo producto' }).first().click();
    await dialog(page).getByRole('heading', { name: 'Nuevo producto' }).waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute('placeholder'))).toBe('Ej. Café molido 500 g');
    await page.getByLabel('Nombre').fill('Yogur frutilla');

    await page.getByTestId('product-photo-input').setInputFiles({ name: 'yogur.png', mimeType: 'image/png', buffer: await pngFile(page, 1000, 500) });
    await dialog(page).getByRole('img', { name: 'Vista previa' }).waitFor();

    // A barcode reader: the code and Enter. The form stays open and moves on.
    await page.getByLabel('Código / SKU').fill('7790001abc');
    await page.getByLabel('Código / SKU').press('Enter');
    expect(await dialog(page).count()).toBe(1);
    expect(await page.evaluate(() => document.activeElement?.tagName)).toBe('SELECT');
    expect((await stored(page)).products).toHaveLength(0);

    await page.getByLabel('Precio de venta (Bs)').fill('12,50');
    await page.getByLabel('Costo (Bs)').fill('8');
    await page.getByLabel('Stock inicial').fill('10');
    await saveScreenshot('products-form-1360.png', await page.screenshot());
    await dialog(page).getByRole('button', { name: 'Crear producto' }).click();
    await dialog(page).waitFor({ state: 'detached' });

    expect(await rows(page).count()).toBe(1);
    expect(await rows(page).first().innerText()).toMatch(/Yogur frutilla[\s\S]*7790001ABC[\s\S]*Sin categoría[\s\S]*Bs 12,50[\s\S]*Bs 8,00[\s\S]*10 unidad/);
    const saved = await storedWhen(page, (doc) => doc.products[0]);
    expect(saved).toMatchObject({ name: 'Yogur frutilla', sku: '7790001ABC', price: 12.5, cost: 8, stock: 10, minStock: 3 });
    expect(saved.image).toMatch(/^data:image\/webp;base64,/);
    // 1000 × 500 is stored at 400 × 200; the clear half is white, not black.
    const facts = await photoFacts(page, saved.image!, 300, 100);
    expect({ width: facts.width, height: facts.height }).toEqual({ width: 400, height: 200 });
    expect(Math.min(...facts.rgb)).toBeGreaterThan(240);
    expect((await stored(page)).movements).toMatchObject([{ productId: saved.id, type: 'in', qty: 10 }]);
    await saveScreenshot('products-created-1360.png', await page.screenshot());

    // Sold at the counter.
    await page.evaluate(() => (window.location.hash = '#/venta'));
    await page.locator('[data-sale-grid] button', { hasText: 'Yogur frutilla' }).click();
    await page.locator('.sale-cart').getByRole('button', { name: 'Cobrar Bs 12,50' }).click();
    await page.getByText(/Venta V-\d{4} registrada/).waitFor();
    const sale = await storedWhen(page, (doc) => doc.sales[0]);
    expect(sale.total).toBe(12.5);
  });

  test('unreadable and negative amounts are refused under their fields and nothing is created', async () => {
    const shop = counterShop({ products: [] });
    const opened = await openDesktop(browser(), { documentText: shop.text, signedInUserId: shop.adminId, route: '/productos' });
    const { page } = opened;
    await page.getByRole('button', { name: 'Nuevo producto' }).first().click();
    await page.getByLabel('Nombre').fill('Pan');
    await page.getByLabel('Precio de venta (Bs)').fill('12,5x');
    await page.getByLabel('Costo (Bs)').fill('-1');
    await dialog(page).getByRole('button', { name: 'Crear producto' }).click();
    expect(await dialog(page).getByRole('alert').allTextContents()).toEqual(['Monto no válido: «12,5x»', 'Debe ser mayor o igual a cero.']);
    await page.getByLabel('Nombre').fill('');
    await page.getByLabel('Precio de venta (Bs)').fill('1');
    await page.getByLabel('Costo (Bs)').fill('');
    await dialog(page).getByRole('button', { name: 'Crear producto' }).click();
    // The store's own refusal, inside the dialog.
    expect(await dialog(page).getByRole('alert').allTextContents()).toEqual(['El campo «nombre» es obligatorio.']);
    await page.waitForTimeout(300);
    expect((await stored(page)).products).toHaveLength(0);
  });

  test('search, category-free filters, the counter and q from the address, also when it changes', async () => {
    const shop = counterShop({ products: catalogue });
    const opened = await openDesktop(browser(), { documentText: shop.text, signedInUserId: shop.adminId, route: '/productos?q=abc' });
    const { page } = opened;
    const search = page.getByRole('searchbox', { name: 'Buscar productos' });
    await expect.poll(() => search.inputValue()).toBe('abc');
    expect(await rows(page).locator('.products-row__name').allTextContents()).toEqual(['Aceite Fino 900 ml', 'Café abc molido']);
    expect(await page.getByTestId('products-count').textContent()).toBe('2 de 3');

    await page.evaluate(() => (window.location.hash = `#/productos?q=${encodeURIComponent('leche pil')}`));
    await expect.poll(() => search.inputValue()).toBe('leche pil');
    expect(await rows(page).locator('.products-row__name').allTextContents()).toEqual(['Leche Pil']);

    await search.fill('');
    await page.getByRole('button', { name: 'Stock bajo' }).click();
    expect(await page.getByRole('button', { name: 'Stock bajo' }).getAttribute('aria-pressed')).toBe('true');
    expect(await rows(page).locator('.products-row__name').allTextContents()).toEqual(['Café abc molido']);

    // The export holds every product whatever the filter, opens with its byte-order mark.
    const downloading = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Exportar' }).click();
    const download = await downloading;
    expect(download.suggestedFilename()).toBe('productos.csv');
    const bytes = readFileSync((await download.path())!);
    expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(bytes.subarray(3).toString('utf8').split('\r\n')).toEqual([
      'Nombre,SKU,Categoría,Precio,Costo,Stock,Mínimo,Unidad,Caducidad',
      'Aceite Fino 900 ml,ABC-1,Sin categoría,15,9,20,0,unidad,',
      'Café abc molido,CAF,Sin categoría,30,18,0,0,unidad,',
      'Leche Pil,,Sin categoría,6.5,3.9,12,0,unidad,',
    ]);
  });

  test('a seller without "inventario" sees the read-only list', async () => {
    const shop = counterShop({ products: catalogue });
    const doc = JSON.parse(shop.text) as { users: { id: string; username: string }[] };
    const seller = doc.users.find((u) => u.username === 'vendedor')!;
    const opened = await openDesktop(browser(), { documentText: shop.text, signedInUserId: seller.id, route: '/productos' });
    const { page } = opened;
    await page.getByRole('heading', { name: 'Productos', level: 1 }).waitFor();
    expect(await rows(page).count()).toBe(3);
    for (const name of ['Exportar', 'Nuevo producto', /^Editar /, /^Eliminar /]) {
      expect(await page.getByRole('button', { name }).count()).toBe(0);
    }
    expect(await page.getByRole('columnheader', { name: 'Acciones' }).count()).toBe(1);
    expect(await page.getByRole('link', { name: 'Catálogo' }).count()).toBeGreaterThan(0);
  });

  test('editing keeps the stock; deleting is refused with history and done without', async () => {
    const shop = counterShop({ products: catalogue });
    const doc = JSON.parse(shop.text);
    doc.movements = [{ id: 'm1', productId: 'prod-1', type: 'in', qty: 20, note: '', createdAt: '2024-01-02T12:00:00.000Z' }];
    const opened = await openDesktop(browser(), { documentText: JSON.stringify(doc), signedInUserId: shop.adminId, route: '/productos' });
    const { page } = opened;
    await page.getByRole('button', { name: 'Editar Aceite Fino 900 ml' }).click();
    await dialog(page).getByText('Stock actual: 20 unidad. Para modificarlo, registra un movimiento.').waitFor();
    expect(await page.getByLabel('Precio de venta (Bs)').inputValue()).toBe('15');
    await page.getByLabel('Precio de venta (Bs)').fill('16,90');
    await dialog(page).getByRole('button', { name: 'Guardar cambios' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    const edited = await storedWhen(page, (d) => d.products.find((p) => p.id === 'prod-1' && p.price === 16.9));
    expect(edited.stock).toBe(20);

    await page.getByRole('button', { name: 'Eliminar Aceite Fino 900 ml' }).click();
    await dialog(page).getByRole('button', { name: 'Eliminar' }).click();
    expect(await dialog(page).getByRole('alert').textContent()).toBe('No se puede eliminar: el producto tiene historial de movimientos o ventas.');
    await dialog(page).getByRole('button', { name: 'Cancelar' }).click();

    await page.getByRole('button', { name: 'Eliminar Leche Pil' }).click();
    await dialog(page).getByText('«Leche Pil» se quitará del catálogo.').waitFor();
    await dialog(page).getByRole('button', { name: 'Eliminar' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    expect(await rows(page).locator('.products-row__name').allTextContents()).toEqual(['Aceite Fino 900 ml', 'Café abc molido']);
  });

  test.each([
    [1360, 860],
    [1080, 700],
  ])('a shop of 1 500 products at %i × %i keeps only the rows in view in the page', async (width, height) => {
    const text = makeShopText({ products: 1500, photos: 40, days: 20 });
    const doc = JSON.parse(text) as { users: { id: string; username: string }[] };
    const admin = doc.users.find((u) => u.username === 'admin')!;
    const opened = await openDesktop(browser(), { documentText: text, signedInUserId: admin.id, route: '/productos', viewport: { width, height } });
    const { page } = opened;
    await rows(page).first().waitFor();
    expect(await rows(page).count()).toBeLessThan(40);
    const rowBox = await rows(page).first().boundingBox();
    // The windowing counts 61 px a row (to within the layout's sub-pixel rounding).
    expect(rowBox!.height).toBeCloseTo(61, 2);
    await saveScreenshot(`products-small-${width}.png`, await page.screenshot());
    // Scrolled to the end, the last product is drawn.
    await page.locator('.mk-content').evaluate((column) => (column.scrollTop = column.scrollHeight));
    const last = (JSON.parse(text) as { products: { name: string }[] }).products.at(-1)!.name;
    await expect.poll(() => rows(page).locator('.products-row__name', { hasText: last }).count()).toBeGreaterThan(0);
    expect(await rows(page).count()).toBeLessThan(40);
    await page.locator('.mk-content').evaluate((column) => (column.scrollTop = 0));
    await page.getByRole('button', { name: /^Editar / }).first().click();
    await saveScreenshot(`products-edit-${width}.png`, await page.screenshot());
  });
});
