import { readdirSync, readFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { join } from 'node:path';
import { gunzipSync } from 'node:zlib';
import type { Browser, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { ean13Png } from '../helpers/barcodeImage';
import { launchBrowser } from '../helpers/browser';
import { saveScreenshot } from '../helpers/screenshots';
import { uiDist } from '../helpers/paths';
import { makeShopText } from '../helpers/shop';
import { openPhone, signInOnPhone, startServe, type ServeProcess } from '../helpers/serveProcess';

type Rec = Record<string, unknown>;

const LECHE_EAN = '7771234567890';

/** The small shop of the generator with a shelf the tests know. */
function phoneShop(): string {
  const doc = JSON.parse(makeShopText({ preset: 'tiny' })) as Rec;
  const categories = doc.categories as Rec[];
  const [lacteos, abarrotes] = [categories[0], categories[1]];
  const now = '2026-12-16T12:00:00.000Z';
  const product = (id: string, name: string, sku: string, stock: number, price: number, extra: Rec = {}): Rec => ({
    id,
    name,
    sku,
    categoryId: abarrotes.id,
    price,
    cost: price / 2,
    stock,
    minStock: 2,
    unit: 'u.',
    createdAt: now,
    updatedAt: now,
    ...extra,
  });
  doc.products = [
    product('p-pan', 'Pan de arroz', 'PAN-01', 20, 1.5),
    product('p-leche', 'Leche Pil 1L', LECHE_EAN, 2, 7, {
      categoryId: lacteos.id,
      image: `data:image/png;base64,${ean13Png(LECHE_EAN, 120, 90, 1).toString('base64')}`,
    }),
    product('p-queso', 'Queso fresco', 'QSO-1', 3.5, 48.5, { unit: 'kg', categoryId: lacteos.id }),
    product('p-sal', 'Sal Yodada', 'SAL-1', 0, 2),
    product('p-azucar', 'Azúcar Guabirá 1kg', 'AZU-1', 2, 9.8),
    product('p-arroz', 'Arroz Grano de Oro', 'ARZ-1', 400, 12),
  ];
  doc.movements = [
    { id: 'mv-desk', productId: 'p-pan', type: 'in', qty: 12, note: 'Compra a proveedor', createdAt: '2026-12-16T13:05:00.000Z' },
  ];
  return JSON.stringify(doc);
}

function products(doc: Rec): Rec[] {
  return doc.products as Rec[];
}

function productOf(doc: Rec, id: string): Rec {
  const found = products(doc).find((p) => p.id === id);
  if (!found) throw new Error(`sin producto ${id}`);
  return found;
}

async function shoot(page: Page, name: string): Promise<void> {
  await saveScreenshot(`${name}.png`, await page.screenshot());
}

/** Waits for the banner with that text (an earlier one may still be showing). */
async function expectBanner(page: Page, text: string): Promise<void> {
  await page.locator('.ph-banner').filter({ hasText: text }).waitFor();
}

function navButton(page: Page, name: string) {
  return page.getByRole('navigation', { name: 'Secciones' }).getByRole('button', { name });
}

let browser: Browser;
let serve: ServeProcess;

beforeAll(async () => {
  // A name for the loopback address, so the page is a plain-HTTP page of
  // another host, as on a phone in the shop (the browser still connects to
  // 127.0.0.1 only).
  browser = await launchBrowser(['--host-resolver-rules=MAP tienda.local 127.0.0.1']);
});

afterAll(async () => {
  await browser?.close();
});

describe('the phone application against the real server', () => {
  beforeAll(async () => {
    serve = await startServe(phoneShop());
  });
  afterAll(async () => {
    await serve?.stop();
  });

  const opened: { close: () => Promise<void> }[] = [];
  afterEach(async () => {
    for (const context of opened.splice(0)) await context.close();
  });

  async function phone(size?: { width: number; height: number }, origin = serve.origin): Promise<Page> {
    const { context, page } = await openPhone(browser, `${origin}/`, size);
    opened.push(context);
    return page;
  }

  test('sign-in: a wrong password is refused in Spanish, the right one opens the inventory and survives a reload', async () => {
    for (const size of [
      { width: 390, height: 844 },
      { width: 360, height: 640 },
    ]) {
      const page = await phone(size);
      await page.getByText('Merkabo VIZ Móvil').waitFor();
      await shoot(page, `phone-signin-${size.width}`);
    }
    const page = await phone();
    await page.getByLabel('Usuario').fill('admin');
    await page.getByLabel('Contraseña', { exact: true }).fill('mala');
    await page.getByRole('button', { name: 'Ingresar al Sistema' }).click();
    await page.getByRole('alert').filter({ hasText: 'Usuario o contraseña incorrectos' }).waitFor();
    await page.getByRole('button', { name: 'Ver contraseña' }).click();
    expect(await page.getByLabel('Contraseña', { exact: true }).getAttribute('type')).toBe('text');

    await page.getByLabel('Contraseña', { exact: true }).fill('admin1234');
    await page.getByRole('button', { name: 'Ingresar al Sistema' }).click();
    await page.getByText('Minimarket Doña Rosa').waitFor();
    await page.getByText('Pan de arroz').waitFor();

    const logins: string[] = [];
    page.on('request', (request) => {
      if (request.url().includes('/api/auth/login')) logins.push(request.url());
    });
    await page.reload();
    await page.getByText('Pan de arroz').waitFor();
    expect(logins).toEqual([]);
  });

  test('inventory: search, category and stock filters, badges and a user who only sells', async () => {
    const page = await phone();
    await signInOnPhone(page);
    await page.getByText('Pan de arroz').waitFor();
    // The photo comes by its own address, not inside the catalogue.
    const photo = page.locator('.ph-product').filter({ hasText: 'Leche Pil 1L' }).locator('img');
    expect(await photo.getAttribute('src')).toMatch(/^\/api\/photos\/p-leche\/[0-9a-f]{16}$/);
    await expect.poll(() => photo.evaluate((img) => (img as HTMLImageElement).naturalWidth)).toBe(120);
    await shoot(page, 'phone-inventory-390');

    const names = async () => (await page.locator('.ph-product__title').allInnerTexts()).sort();
    const search = page.getByLabel('Buscar producto');
    await search.fill('  PAN ');
    await expect.poll(names).toEqual(['Pan de arroz']);
    await search.fill('');
    await page.getByRole('button', { name: 'Agotados' }).click();
    await expect.poll(names).toEqual(['Sal Yodada']);
    expect(await page.locator('.ph-product').filter({ hasText: 'Sal Yodada' }).getByText('Agotado').count()).toBe(1);
    expect(await page.getByRole('button', { name: 'Agregar Sal Yodada a venta' }).isDisabled()).toBe(true);
    await page.getByRole('button', { name: 'Bajo' }).click();
    await expect.poll(names).toEqual(['Azúcar Guabirá 1kg', 'Leche Pil 1L']);
    await page.getByRole('button', { name: 'Bajo' }).click();
    await page.getByRole('group', { name: 'Categorías' }).getByRole('button').nth(1).click();
    await expect.poll(names).toEqual(['Leche Pil 1L', 'Queso fresco']);

    const seller = await phone({ width: 360, height: 640 });
    await signInOnPhone(seller, 'vendedor', 'vende1234');
    await seller.getByText('Pan de arroz').waitFor();
    const nav = seller.getByRole('navigation', { name: 'Secciones' });
    expect(await nav.getByRole('button').allInnerTexts()).toEqual(['Inventario', 'Venta POS']);
    expect(await seller.getByRole('button', { name: /Ajustar stock de/ }).count()).toBe(0);
    // The seller's role holds "productos": the new-product button shows.
    expect(await seller.getByRole('button', { name: 'Nuevo Producto' }).count()).toBe(1);
    await shoot(seller, 'phone-inventory-seller-360');
  });

  test('a code typed in the scanner and a photo of a barcode find their products; an unknown code offers a new product', async () => {
    const page = await phone({ width: 390, height: 844 }, `http://tienda.local:${serve.port}`);
    await signInOnPhone(page);
    await page.getByText('Pan de arroz').waitFor();

    // Plain HTTP on a shop address: no live camera, the HTTPS offer and the photo.
    await page.getByRole('button', { name: 'Abrir escáner' }).click();
    const scanner = page.getByRole('dialog', { name: 'Escáner directo de código de barras' });
    await scanner.getByText('Los navegadores móviles requieren conexión segura HTTPS para abrir la cámara de video continua.').waitFor();
    expect(await scanner.getByRole('button', { name: /Activar HTTPS/ }).count()).toBe(1);
    expect(await scanner.getByRole('button', { name: 'Cambiar a Modo HTTPS (Cámara Continua)' }).count()).toBe(1);
    await shoot(page, 'phone-scanner-http-390');
    await scanner.getByLabel('Foto del código').setInputFiles({ name: 'foto.png', mimeType: 'image/png', buffer: ean13Png(LECHE_EAN, 1800, 1200, 8) });
    await scanner.waitFor({ state: 'detached' });
    await expectBanner(page, `✓ Código escaneado: ${LECHE_EAN} • Leche Pil 1L`);
    expect(await page.getByLabel('Buscar producto').inputValue()).toBe(LECHE_EAN);
    await page.locator('.ph-product').filter({ hasText: 'Leche Pil 1L' }).getByText('✓ Coincide').waitFor();

    // Typed by hand, with spaces around: trimmed.
    await page.getByRole('button', { name: 'Abrir escáner' }).click();
    await scanner.getByRole('button', { name: /escribir el código manualmente/ }).click();
    await scanner.getByLabel('Código manual').fill('  NUEVO-77  ');
    await scanner.getByRole('button', { name: 'Aplicar' }).click();
    await page.getByText('Código «NUEVO-77» no registrado').waitFor();
    await shoot(page, 'phone-unknown-code-390');
    await page.getByRole('button', { name: '+ Crear Producto con este Código' }).click();
    expect(await page.locator('#ph-p-sku').inputValue()).toBe('NUEVO-77');
  });

  test('a sale: cart limits, QR payment, the stored total and one sale in the file', async () => {
    const page = await phone();
    await signInOnPhone(page);
    const addLeche = page.getByRole('button', { name: 'Agregar Leche Pil 1L a venta' });
    await addLeche.click();
    await addLeche.click();
    await addLeche.click();
    await expectBanner(page, 'Stock máximo alcanzado (2 unidades)');
    await page.getByRole('button', { name: 'Agregar Queso fresco a venta' }).click();
    await page.getByRole('button', { name: /Venta POS/ }).click();
    await page.getByText('Carrito de Venta').waitFor();
    // Plus at the stock keeps the quantity.
    await page.getByRole('button', { name: 'Añadir una unidad de Leche Pil 1L' }).click();
    await expectBanner(page, 'Stock máximo: 2 u.');
    // A weighed product takes a decimal quantity.
    const queso = page.getByLabel('Cantidad de Queso fresco (kg)');
    await queso.fill('0,75');
    await queso.press('Enter');
    await page.getByText('48.50 Bs x 0.75 = 36.38 Bs').waitFor();
    await page.getByRole('button', { name: 'QR / Banco' }).click();
    await shoot(page, 'phone-cart-390');
    const before = (serve.readDocument().sales as Rec[]).length;
    await page.getByRole('button', { name: /Completar Cobro \(50\.38 Bs\)/ }).click();
    const receipt = page.getByRole('dialog', { name: '¡Venta Registrada!' });
    await receipt.waitFor();
    await shoot(page, 'phone-receipt-390');
    expect(await receipt.innerText()).toContain('QR / Bancario');
    expect(await receipt.innerText()).toContain('50.38 Bs');
    const doc = serve.readDocument();
    const sales = doc.sales as Rec[];
    expect(sales.length).toBe(before + 1);
    const sale = sales[sales.length - 1];
    expect(sale).toMatchObject({ payment: 'qr', total: 50.38 });
    expect((sale.items as Rec[]).map((i) => i.qty)).toEqual([2, 0.75]);
    expect(productOf(doc, 'p-queso').stock).toBe(2.75);
    await receipt.getByRole('button', { name: 'Aceptar / Nueva Venta' }).click();
    await page.getByText('El carrito está vacío').waitFor();
  });

  test('a sale whose reply is lost is stored once when the seller presses again', async () => {
    const page = await phone();
    await signInOnPhone(page);
    await page.getByRole('button', { name: 'Agregar Arroz Grano de Oro a venta' }).click();
    await page.getByRole('button', { name: /Venta POS/ }).click();
    const before = serve.readDocument();
    const salesBefore = (before.sales as Rec[]).length;
    const stockBefore = productOf(before, 'p-arroz').stock as number;

    // The request reaches the computer, the answer never reaches the phone.
    const ids: string[] = [];
    await page.route('**/api/sales', async (route) => {
      ids.push(JSON.parse(route.request().postData() ?? '{}').requestId);
      await route.fetch();
      await route.abort('connectionreset');
    });
    await page.getByRole('button', { name: /Completar Cobro/ }).click();
    await expectBanner(page, 'Sin conexión con la computadora. Revisa el Wi-Fi e intenta de nuevo.');
    expect((serve.readDocument().sales as Rec[]).length).toBe(salesBefore + 1);
    await page.unroute('**/api/sales');

    page.on('request', (request) => {
      if (request.url().endsWith('/api/sales')) ids.push(JSON.parse(request.postData() ?? '{}').requestId);
    });
    await page.getByRole('button', { name: /Completar Cobro/ }).click();
    await page.getByRole('dialog', { name: '¡Venta Registrada!' }).waitFor();
    const after = serve.readDocument();
    expect((after.sales as Rec[]).length).toBe(salesBefore + 1);
    expect(productOf(after, 'p-arroz').stock).toBe(stockBefore - 1);
    expect(ids.length).toBe(2);
    expect(ids[0]).toMatch(/^[0-9a-f]{32}$/);
    expect(ids[1]).toBe(ids[0]);
  });

  test('a stock adjustment: refused exit on the phone, an entry stored, the movements list newest first', async () => {
    const page = await phone();
    await signInOnPhone(page);
    await page.getByRole('button', { name: 'Ajustar stock de Azúcar Guabirá 1kg' }).click();
    const sheet = page.getByRole('dialog', { name: 'Azúcar Guabirá 1kg' });
    await sheet.getByRole('button', { name: 'Salida (-)' }).click();
    await sheet.getByRole('button', { name: '+25' }).click();
    expect(await sheet.getByLabel('Cantidad:').inputValue()).toBe('25');
    let posted = 0;
    page.on('request', (request) => {
      if (request.method() === 'POST' && request.url().endsWith('/api/movements')) posted++;
    });
    await sheet.getByRole('button', { name: 'Aplicar Ajuste' }).click();
    await expectBanner(page, 'La salida (25) no puede superar el stock actual (2)');
    expect(posted).toBe(0);
    await shoot(page, 'phone-adjust-390');

    await sheet.getByRole('button', { name: 'Entrada (+)' }).click();
    await sheet.getByLabel('Cantidad:').fill('5');
    await sheet.getByRole('button', { name: 'Reposición' }).click();
    await sheet.getByRole('button', { name: 'Aplicar Ajuste' }).click();
    await sheet.waitFor({ state: 'detached' });
    await expectBanner(page, 'Stock de Azúcar Guabirá 1kg actualizado: 7 u.');
    expect(productOf(serve.readDocument(), 'p-azucar').stock).toBe(7);

    await navButton(page, 'Movimientos').click();
    await page.getByText('Historial de Movimientos').waitFor();
    const rows = page.locator('.ph-movement');
    await expect.poll(async () => (await rows.first().innerText()).replace(/\s+/g, ' ')).toMatch(/Azúcar Guabirá 1kg Reposición \+5 u\. \d\d:\d\d/);
    // The desktop's entry counts as an entry, with its time in La Paz.
    const desk = rows.filter({ hasText: 'Compra a proveedor' });
    expect((await desk.innerText()).replace(/\s+/g, ' ')).toContain('+12 u. 09:05');
    await page.getByRole('button', { name: 'Salidas' }).click();
    await expect.poll(() => rows.filter({ hasText: 'Compra a proveedor' }).count()).toBe(0);
    await shoot(page, 'phone-movements-390');
  });

  test('a new product with a new category appears first, highlighted, and its category among the chips', async () => {
    const page = await phone({ width: 360, height: 640 });
    await signInOnPhone(page);
    await page.getByRole('button', { name: 'Nuevo Producto' }).click();
    const sheet = page.getByRole('dialog', { name: 'Nuevo Producto' });
    await sheet.getByLabel(/Nombre del producto/).fill('Yogur Pil frutilla');
    await sheet.getByLabel(/Código de Barras/).fill('yog-9');
    await sheet.getByLabel('Categoría').selectOption('__new__');
    await sheet.getByLabel('Nombre de la nueva categoría').fill('Refrigerados');
    await sheet.getByLabel(/Precio Venta/).fill('8,50');
    await sheet.getByLabel('Stock Inicial').fill('12');
    await sheet.getByLabel('Stock Mínimo').fill('0');
    await shoot(page, 'phone-new-product-360');
    await sheet.getByRole('button', { name: 'Guardar Producto' }).click();
    await sheet.waitFor({ state: 'detached' });
    await expectBanner(page, '¡Producto «Yogur Pil frutilla» agregado con éxito al inventario!');
    await page.locator('.ph-product').filter({ hasText: 'Yogur Pil frutilla' }).getByText('¡Nuevo!').waitFor();
    await page.getByRole('group', { name: 'Categorías' }).getByRole('button', { name: 'Refrigerados' }).waitFor();
    const doc = serve.readDocument();
    const created = products(doc).find((p) => p.name === 'Yogur Pil frutilla')!;
    expect(created).toMatchObject({ sku: 'YOG-9', price: 8.5, stock: 12, minStock: 3 });
    expect((doc.categories as Rec[]).find((c) => c.id === created.categoryId)?.name).toBe('Refrigerados');
    await shoot(page, 'phone-new-product-done-360');
  });

  test('a session the computer no longer knows sends the phone back to the sign-in', async () => {
    const page = await phone();
    await page.evaluate(() => {
      localStorage.setItem('merkabo-mobile-token', 'olvidado');
      localStorage.setItem('merkabo-mobile-user', JSON.stringify({ id: 'x', name: 'Ana', username: 'ana', roleId: 'role-admin', permissions: ['venta'] }));
    });
    await page.reload();
    await page.getByRole('alert').filter({ hasText: 'Sesión expirada o no autorizada. Inicie sesión nuevamente.' }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem('merkabo-mobile-token'))).toBeNull();
  });

  test('switching from the HTTP to the HTTPS address keeps the seller signed in and the cart', async () => {
    const page = await phone({ width: 390, height: 844 }, `http://tienda.local:${serve.port}`);
    await signInOnPhone(page);
    await page.getByRole('button', { name: 'Agregar Pan de arroz a venta' }).click();
    await page.getByRole('button', { name: 'Agregar Pan de arroz a venta' }).click();
    await page.getByRole('button', { name: /Venta POS/ }).click();
    await page.getByRole('button', { name: 'Escanear' }).click();
    await page.getByRole('button', { name: /Activar HTTPS/ }).click();
    await page.waitForURL(`https://tienda.local:${serve.port + 1}/**`);
    await page.getByText('Pan de arroz').waitFor();
    expect(page.url()).toBe(`https://tienda.local:${serve.port + 1}/`);
    expect(await page.locator('.ph-nav__badge').innerText()).toBe('2');
    await page.getByRole('button', { name: /Venta POS/ }).click();
    await page.getByText('1.50 Bs x 2 = 3.00 Bs').waitFor();
    // Signed out: the cart goes with the seller.
    await page.getByRole('button', { name: 'Cerrar sesión' }).click();
    await signInOnPhone(page);
    expect(await page.locator('.ph-nav__badge').count()).toBe(0);
  });

  test('the poll answers 304 while nothing changes and brings a sale made elsewhere', async () => {
    const page = await phone();
    const polls: number[] = [];
    page.on('response', (response) => {
      if (response.url().includes('/api/products') && response.request().method() === 'GET') polls.push(response.status());
    });
    await signInOnPhone(page);
    await page.getByText('Pan de arroz').waitFor();
    await expect.poll(() => polls.filter((s) => s === 304).length, { timeout: 12_000 }).toBeGreaterThanOrEqual(2);

    const other = await phone();
    await signInOnPhone(other);
    await other.getByRole('button', { name: 'Agregar Pan de arroz a venta' }).click();
    await other.getByRole('button', { name: /Venta POS/ }).click();
    await other.getByRole('button', { name: /Completar Cobro/ }).click();
    await other.getByRole('dialog', { name: '¡Venta Registrada!' }).waitFor();
    const stock = productOf(serve.readDocument(), 'p-pan').stock as number;
    await expect
      .poll(async () => (await page.locator('.ph-product').filter({ hasText: 'Pan de arroz' }).locator('.ph-product__stock strong').innerText()).trim(), {
        timeout: 8_000,
      })
      .toBe(String(stock));
  });

  test('two phones selling the same product at once: every sale stored once, the stock exact, each screen right', async () => {
    const start = serve.readDocument();
    const salesBefore = (start.sales as Rec[]).length;
    const stockBefore = productOf(start, 'p-arroz').stock as number;
    const sellFor = async (page: Page, ms: number): Promise<number> => {
      let sold = 0;
      const until = Date.now() + ms;
      while (Date.now() < until) {
        await navButton(page, 'Inventario').click();
        await page.getByRole('button', { name: 'Agregar Arroz Grano de Oro a venta' }).click();
        await page.getByRole('button', { name: /Venta POS/ }).click();
        await page.getByRole('button', { name: /Completar Cobro/ }).click();
        const receipt = page.getByRole('dialog', { name: '¡Venta Registrada!' });
        await receipt.waitFor();
        sold++;
        await receipt.getByRole('button', { name: 'Aceptar / Nueva Venta' }).click();
      }
      return sold;
    };
    const a = await phone();
    const b = await phone({ width: 360, height: 640 });
    await signInOnPhone(a);
    await signInOnPhone(b, 'vendedor', 'vende1234');
    const [soldA, soldB] = await Promise.all([sellFor(a, 20_000), sellFor(b, 20_000)]);
    expect(soldA + soldB).toBeGreaterThan(2);
    const end = serve.readDocument();
    expect((end.sales as Rec[]).length).toBe(salesBefore + soldA + soldB);
    const stock = productOf(end, 'p-arroz').stock as number;
    expect(stock).toBe(stockBefore - soldA - soldB);
    for (const page of [a, b]) {
      await navButton(page, 'Inventario').click();
      await expect
        .poll(async () => (await page.locator('.ph-product').filter({ hasText: 'Arroz Grano de Oro' }).locator('.ph-product__stock strong').innerText()).trim(), {
          timeout: 10_000,
        })
        .toBe(String(stock));
    }
  });

  test('interface files go out as their gzip twins to browsers that accept gzip, byte for byte the same file', async () => {
    const get = (path: string, gzip: boolean) =>
      new Promise<{ encoding: string; body: Buffer }>((resolve, reject) => {
        const req = httpRequest(`${serve.origin}${path}`, { headers: gzip ? { 'Accept-Encoding': 'gzip, deflate, br' } : {} }, (res) => {
          const chunks: Buffer[] = [];
          res.on('data', (c: Buffer) => chunks.push(c));
          res.on('end', () => resolve({ encoding: String(res.headers['content-encoding'] ?? ''), body: Buffer.concat(chunks) }));
        });
        req.on('error', reject);
        req.end();
      });
    const twins = readdirSync(join(uiDist, 'assets')).filter((name) => name.endsWith('.gz'));
    expect(twins.length).toBeGreaterThan(3);
    for (const twin of twins) {
      const path = `/assets/${twin.slice(0, -3)}`;
      const original = readFileSync(join(uiDist, path));
      const packed = await get(path, true);
      expect(packed.encoding, path).toBe('gzip');
      expect(gunzipSync(packed.body).equals(original), path).toBe(true);
      const plain = await get(path, false);
      expect(plain.encoding, path).toBe('');
      expect(plain.body.equals(original), path).toBe(true);
    }
  });
});
