import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { normalizeDocument, snapshotDocument } from '../../core';
import { documentKey, openDesktop } from '../helpers/browser';
import { useBrowser } from '../helpers/useBrowser';
import { counterShop } from '../helpers/counterShop';
import { useRealHostCommands } from '../helpers/hostCommands';
import { hostBinaryExists } from '../helpers/binaryHost';
import { saveScreenshot } from '../helpers/screenshots';
import { makeShopText } from '../helpers/shop';

interface Opened {
  context: BrowserContext;
  page: Page;
}

const products = [
  { name: 'Yerba Mate Taragüí 500 g', price: 25, stock: 10, sku: '7790387000123' },
  { name: 'Arroz Grano de Oro 1 kg', price: 12, stock: 5, sku: 'ARR-01' },
  { name: 'Aceite Fino 900 ml', price: 18, stock: 3 },
];

type Doc = Record<string, unknown> & {
  products: { id: string; name: string; stock: number; cost: number }[];
  movements: Record<string, unknown>[];
  suppliers: Record<string, unknown>[];
};

/** A shop with the three products, and whatever the test adds to its document. */
function shopText(change: (doc: Doc) => void = () => {}): { text: string; adminId: string } {
  const shop = counterShop({ products });
  const doc = JSON.parse(shop.text) as Doc;
  doc.suppliers = [];
  change(doc);
  return { text: JSON.stringify(doc), adminId: shop.adminId };
}

async function open(browser: Browser, route: string, shop = shopText(), viewport?: { width: number; height: number }): Promise<Opened> {
  const opened = await openDesktop(browser, { documentText: shop.text, signedInUserId: shop.adminId, route, viewport });
  await opened.page.getByRole('heading', { level: 1 }).first().waitFor();
  return opened;
}

/** The document as the page last saved it. */
async function saved(page: Page): Promise<Doc> {
  return JSON.parse((await page.evaluate((key) => localStorage.getItem(key), documentKey)) ?? '{}') as Doc;
}

const tableRows = (page: Page) => page.locator('.movements-table tbody tr:not([aria-hidden])');
const rowTexts = async (page: Page) =>
  (await tableRows(page).all()).map(async (row) => (await row.locator('td').allInnerTexts()).slice(1).map((t) => t.trim()));

describe('movements screen', () => {
  const browser = useBrowser();

  test('a goods receipt of two lines with a supplier created on the spot', async () => {
    const opened = await open(browser(), '/movimientos');
    const { page } = opened;
    await page.getByRole('button', { name: 'Ingreso de mercadería' }).click();
    const dialog = page.getByRole('dialog', { name: 'Ingreso de mercadería (Compras)' });

    // Nothing is chosen in advance.
    expect(await dialog.getByText('Busca o escanea los productos recibidos para agregarlos.').count()).toBe(1);

    await dialog.getByRole('button', { name: '+ Crear nuevo' }).click();
    await dialog.getByPlaceholder('Nombre de la distribuidora').fill('  Distribuidora Andina ');
    await dialog.getByPlaceholder('Teléfono / WhatsApp (opcional)').fill('77012345');
    await dialog.getByRole('button', { name: 'Guardar y seleccionar' }).click();
    const supplierSelect = dialog.getByRole('combobox', { name: 'Seleccionar proveedor' });
    expect(await supplierSelect.locator('option:checked').textContent()).toBe('Distribuidora Andina');

    // One line by name, one as a barcode reader types it: the code and Enter.
    const picker = dialog.getByRole('combobox', { name: 'Agregar producto' });
    await picker.fill('yerba');
    await picker.press('Enter');
    await picker.fill('arr-01');
    await picker.press('Enter');
    expect(await dialog.locator('.line-editor__name').allTextContents()).toEqual(['Yerba Mate Taragüí 500 g', 'Arroz Grano de Oro 1 kg']);

    await dialog.getByRole('textbox', { name: 'Cantidad recibida de Yerba Mate Taragüí 500 g' }).fill('12');
    await dialog.getByRole('textbox', { name: 'Costo unitario de Yerba Mate Taragüí 500 g' }).fill('16,50');
    await dialog.getByRole('textbox', { name: 'Cantidad recibida de Arroz Grano de Oro 1 kg' }).fill('2,5');
    await dialog.getByRole('textbox', { name: 'Costo unitario de Arroz Grano de Oro 1 kg' }).fill('');
    await dialog.getByLabel('N.º Factura / Nota').fill('Factura 1084');
    expect(await dialog.getByTestId('receipt-units').textContent()).toBe('14.5');
    // 12 × 16,50 + 2,5 × 7,20 (the rice's cost, kept)
    expect(await dialog.getByTestId('receipt-investment').textContent()).toBe('Bs 216,00');
    await saveScreenshot('movements-receipt-dialog.png', await page.screenshot());

    await dialog.getByRole('button', { name: 'Confirmar ingreso de mercadería' }).click();
    await dialog.waitFor({ state: 'detached' });

    expect(await Promise.all(await rowTexts(page))).toEqual([
      ['Yerba Mate Taragüí 500 g', 'Entrada', '+12', 'Factura 1084Distribuidora Andina'],
      ['Arroz Grano de Oro 1 kg', 'Entrada', '+2.5', 'Factura 1084Distribuidora Andina'],
    ]);
    await expect.poll(async () => (await saved(page)).movements?.length ?? 0).toBe(2);
    const doc = await saved(page);
    const byName = new Map(doc.products.map((p) => [p.name, p]));
    expect([byName.get('Yerba Mate Taragüí 500 g')?.stock, byName.get('Yerba Mate Taragüí 500 g')?.cost]).toEqual([22, 16.5]);
    expect([byName.get('Arroz Grano de Oro 1 kg')?.stock, byName.get('Arroz Grano de Oro 1 kg')?.cost]).toEqual([7.5, 7.2]);
    expect(doc.suppliers).toEqual([expect.objectContaining({ name: 'Distribuidora Andina', phone: '77012345' })]);
    expect(doc.movements.map((m) => [m.qty, m.cost, m.supplierId, m.note])).toEqual([
      [12, 16.5, doc.suppliers[0].id, 'Factura 1084'],
      [2.5, 7.2, doc.suppliers[0].id, 'Factura 1084'],
    ]);

    // The same delivery does not sit ready to be confirmed a second time.
    await page.getByRole('button', { name: 'Ingreso de mercadería' }).click();
    expect(await dialog.locator('.line-editor__row:not(.line-editor__row--head)').count()).toBe(0);
    expect(await supplierSelect.inputValue()).toBe('');
    expect(await dialog.getByLabel('N.º Factura / Nota').inputValue()).toBe('');
    await saveScreenshot('movements-after-receipt.png', await page.screenshot());
  });

  test('closing the goods receipt without confirming keeps its lines; removing the last line refuses the receipt', async () => {
    const opened = await open(browser(), '/movimientos');
    const { page } = opened;
    const dialog = page.getByRole('dialog', { name: 'Ingreso de mercadería (Compras)' });
    await page.getByRole('button', { name: 'Ingreso de mercadería' }).click();
    const picker = dialog.getByRole('combobox', { name: 'Agregar producto' });
    await picker.fill('aceite');
    await picker.press('Enter');
    await dialog.getByRole('textbox', { name: 'Cantidad recibida de Aceite Fino 900 ml' }).fill('4');
    await dialog.getByRole('button', { name: 'Cancelar' }).click();
    await page.getByRole('button', { name: 'Ingreso de mercadería' }).click();
    expect(await dialog.getByRole('textbox', { name: 'Cantidad recibida de Aceite Fino 900 ml' }).inputValue()).toBe('4');
    await dialog.getByRole('button', { name: 'Quitar fila' }).click();
    await dialog.getByRole('button', { name: 'Confirmar ingreso de mercadería' }).click();
    expect(await dialog.getByRole('alert').textContent()).toBe('Debes incluir al menos un producto recibido.');
  });

  test('a single movement: the product is searched, an unreadable quantity stays under its field', async () => {
    const opened = await open(browser(), '/movimientos');
    const { page } = opened;
    await page.getByRole('button', { name: 'Registrar movimiento' }).click();
    const dialog = page.getByRole('dialog', { name: 'Registrar movimiento' });
    await dialog.getByRole('button', { name: 'Registrar' }).click();
    expect(await dialog.getByRole('alert').textContent()).toBe('Selecciona un producto.');

    const picker = dialog.getByRole('combobox', { name: 'Producto' });
    await picker.fill('7790387000123');
    await picker.press('Enter');
    expect(await picker.inputValue()).toBe('Yerba Mate Taragüí 500 g');
    expect(await dialog.getByTestId('movement-stock').textContent()).toBe('Stock actual: 10 unidad');
    await dialog.getByLabel('Tipo').selectOption('out');
    await dialog.getByLabel('Cantidad').fill('3 kilos');
    await dialog.getByRole('button', { name: 'Registrar' }).click();
    expect(await dialog.getByRole('alert').textContent()).toBe('Cantidad no válida: «3 kilos»');
    await dialog.getByLabel('Cantidad').fill('11');
    await dialog.getByRole('button', { name: 'Registrar' }).click();
    expect(await dialog.getByRole('alert').textContent()).toBe('Stock insuficiente de «Yerba Mate Taragüí 500 g»: quedan 10.');
    await dialog.getByLabel('Tipo').selectOption('adjust');
    await dialog.getByLabel('Stock final').fill('0');
    await dialog.getByRole('button', { name: 'Registrar' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await Promise.all(await rowTexts(page))).toEqual([['Yerba Mate Taragüí 500 g', 'Ajuste', '0', '—']]);
  });

  test('phone movements among desktop ones: order by time, labels, type filter, search and counter', async () => {
    const shop = shopText((doc) => {
      const [yerba, rice] = doc.products;
      doc.suppliers = [{ id: 's1', name: 'Sur', createdAt: '2025-01-01T00:00:00.000Z' }];
      doc.movements = [
        { id: 'd2', productId: rice.id, type: 'out', qty: 1, note: 'Venta V-0001', createdAt: '2025-03-04T15:00:00.000Z' },
        { id: 'd1', productId: yerba.id, type: 'in', qty: 4, note: 'Compra', createdAt: '2025-03-02T15:00:00.000Z', supplierId: 's1' },
        { id: 'd0', productId: 'gone', type: 'in', qty: 2, note: 'Yerba suelta', createdAt: '2025-03-01T15:00:00.000Z' },
        { id: 'mov-1', productId: yerba.id, type: 'salida', qty: 2, prevStock: 12, newStock: 10, note: 'Venta celular', user: 'u', createdAt: '2025-03-03T12:00:00.000000000-04:00' },
        { id: 'mov-2', productId: rice.id, type: 'ajuste', qty: 5, prevStock: 6, newStock: 5, note: '', user: 'u', createdAt: '2025-03-05T12:00:00.000000000-04:00' },
      ];
    });
    const opened = await open(browser(), '/movimientos', shop);
    const { page } = opened;
    expect(await Promise.all(await rowTexts(page))).toEqual([
      ['Arroz Grano de Oro 1 kg', 'Ajuste', '5', '—'],
      ['Arroz Grano de Oro 1 kg', 'Salida', '\u22121', 'Venta V-0001'],
      ['Yerba Mate Taragüí 500 g', 'Salida', '\u22122', 'Venta celular'],
      ['Yerba Mate Taragüí 500 g', 'Entrada', '+4', 'CompraSur'],
      ['Producto eliminado', 'Entrada', '+2', 'Yerba suelta'],
    ]);
    const count = page.getByTestId('movements-count');
    const filter = page.getByRole('combobox', { name: 'Filtrar por tipo' });
    const search = page.getByRole('searchbox', { name: 'Buscar movimientos' });
    const cases: [string, string, string][] = [
      ['out', '', '2 de 5'],
      ['adjust', '', '1 de 5'],
      ['in', 'YERBA', '2 de 5'], // the deleted product's note
      ['all', 'celular', '1 de 5'],
      ['all', 'producto eliminado', '0 de 5'],
    ];
    for (const [type, text, counted] of cases) {
      await filter.selectOption(type);
      await search.fill(text);
      // The list, and its counter, follow the field a frame or more behind it.
      await expect.poll(async () => `${type} «${text}»: ${await count.textContent()}`).toBe(`${type} «${text}»: ${counted}`);
    }
    expect(await page.getByText('No hay movimientos que coincidan con el filtro.').count()).toBe(1);
    await search.fill('');
    await filter.selectOption('all');
    await saveScreenshot('movements-list-1360.png', await page.screenshot());
    await page.setViewportSize({ width: 1080, height: 700 });
    await saveScreenshot('movements-list-1080.png', await page.screenshot());
  });

  test('the CSV holds every movement, with the signed change of stock, while a filter hides some', async () => {
    const shop = shopText((doc) => {
      const [yerba] = doc.products;
      doc.movements = [
        { id: 'd2', productId: yerba.id, type: 'adjust', qty: 8, note: '=HYPERLINK("x")', createdAt: '2025-03-04T15:00:00.000Z' },
        { id: 'd1', productId: yerba.id, type: 'out', qty: 2, note: 'Merma', createdAt: '2025-03-03T15:00:00.000Z' },
        { id: 'd0', productId: yerba.id, type: 'in', qty: 10, note: 'Stock inicial', createdAt: '2025-03-01T15:00:00.000Z' },
      ];
    });
    const opened = await open(browser(), '/movimientos', shop);
    const { page } = opened;
    await page.getByRole('combobox', { name: 'Filtrar por tipo' }).selectOption('in');
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Exportar' }).click()]);
    expect(download.suggestedFilename()).toBe('movimientos.csv');
    const text = readFileSync(await download.path(), 'utf8');
    const lines = text.replace(/^\ufeff/, '').split('\r\n');
    expect(lines[0]).toBe('Fecha,Producto,Tipo,Cantidad,Nota');
    expect(lines.slice(1).map((line) => line.split(',').slice(-4).join(','))).toEqual([
      `Yerba Mate Taragüí 500 g,Ajuste,0,"'=HYPERLINK(""x"")"`,
      'Yerba Mate Taragüí 500 g,Salida,-2,Merma',
      'Yerba Mate Taragüí 500 g,Entrada,10,Stock inicial',
    ]);
    expect(text.startsWith('\ufeff')).toBe(true);
  });
});

describe('suppliers screen', () => {
  const browser = useBrowser();

  test('create, search by phone, edit, and delete while the movements keep the supplier id', async () => {
    const shop = shopText((doc) => {
      doc.suppliers = [{ id: 's1', name: 'Molinos Andinos', contactName: 'Rosa Quispe', phone: '44251234', notes: 'Paga a 30 días', createdAt: '2025-01-10T12:00:00.000Z' }];
      doc.movements = [
        { id: 'a', productId: doc.products[0].id, type: 'in', qty: 1, note: 'x', createdAt: '2025-03-01T15:00:00.000Z', supplierId: 's1' },
        { id: 'b', productId: doc.products[1].id, type: 'in', qty: 1, note: 'x', createdAt: '2025-03-01T15:00:00.000Z', supplierId: 's1' },
      ];
    });
    const opened = await open(browser(), '/proveedores', shop);
    const { page } = opened;
    expect(await page.locator('.suppliers-row').first().innerText()).toContain('2 ingresos');

    await page.getByRole('button', { name: 'Nuevo proveedor' }).click();
    const form = page.getByRole('dialog', { name: 'Nuevo proveedor' });
    await form.getByRole('button', { name: 'Guardar proveedor' }).click();
    expect(await form.getByRole('alert').textContent()).toBe('El nombre comercial o razón social es obligatorio.');
    await form.getByLabel('Nombre / Razón social').fill(' Distribuidora Santa Cruz ');
    await form.getByLabel('Teléfono / WhatsApp').fill('77012345');
    await form.getByLabel('Correo electrónico').fill('ventas@');
    await form.getByRole('button', { name: 'Guardar proveedor' }).click();
    expect(await form.getByRole('alert').textContent()).toBe('El correo electrónico no es válido.');
    await form.getByLabel('Correo electrónico').fill('');
    await form.getByRole('button', { name: 'Guardar proveedor' }).click();
    await form.waitFor({ state: 'detached' });
    expect(await page.getByTestId('suppliers-count').textContent()).toBe('2 proveedores');
    await saveScreenshot('suppliers-list.png', await page.screenshot());

    const search = page.getByRole('searchbox', { name: 'Buscar proveedores' });
    await search.fill('7701');
    expect(await page.locator('.suppliers-row__name').allTextContents()).toEqual(['Distribuidora Santa Cruz']);
    await search.fill('ROSA');
    expect(await page.locator('.suppliers-row__name').allTextContents()).toEqual(['Molinos Andinos']);
    await search.fill('   ');
    expect(await page.getByText('Sin resultados').count()).toBe(0);
    await search.fill('nadie');
    expect(await page.getByText('No se encontraron proveedores que coincidan con la búsqueda.').count()).toBe(1);
    await search.fill('');

    await page.getByRole('button', { name: 'Editar Distribuidora Santa Cruz' }).click();
    const edit = page.getByRole('dialog', { name: 'Editar proveedor' });
    expect(await edit.getByLabel('Teléfono / WhatsApp').inputValue()).toBe('77012345');
    await edit.getByLabel('Persona de contacto').fill('Juan Pérez');
    await edit.getByRole('button', { name: 'Guardar proveedor' }).click();
    await edit.waitFor({ state: 'detached' });
    expect(await page.locator('.suppliers-chip').allTextContents()).toEqual(['Contacto: Rosa Quispe', 'Contacto: Juan Pérez']);

    await page.getByRole('button', { name: 'Eliminar Molinos Andinos' }).click();
    const confirm = page.getByRole('dialog', { name: '¿Eliminar proveedor?' });
    await confirm.getByRole('button', { name: 'Eliminar' }).click();
    await confirm.waitFor({ state: 'detached' });
    expect(await page.getByTestId('suppliers-count').textContent()).toBe('1 proveedor');
    await expect.poll(async () => (await saved(page)).suppliers.length).toBe(1);
    expect((await saved(page)).movements.map((m) => m.supplierId)).toEqual(['s1', 's1']);

    await page.goto(page.url().replace('/proveedores', '/movimientos'));
    await tableRows(page).first().waitFor();
    expect(await page.locator('.movements-chip').count()).toBe(0);
  });
});

describe.skipIf(!hostBinaryExists)('movements and suppliers on the large shop', () => {
  const browser = useBrowser();
  let folder: string;

  beforeAll(async () => {
    folder = mkdtempSync(join(tmpdir(), 'merkabo-movements-'));
  });
  afterAll(async () => {
    rmSync(folder, { recursive: true, force: true });
  });

  test('63 000 movements: only the rows in view are in the page; a search answers', async () => {
    // Stored as the desktop writes it, so opening the shop writes nothing back.
    const text = JSON.stringify(snapshotDocument(normalizeDocument(JSON.parse(makeShopText({ preset: 'large' })))));
    const doc = JSON.parse(text) as Doc & { users: { id: string; username: string }[] };
    const dataDir = join(folder, 'Merkabo VIZ Rari');
    const { mkdirSync } = await import('node:fs');
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(join(dataDir, 'data.json'), text);
    const adminId = doc.users.find((u) => u.username === 'admin')!.id;
    // The shop is opened once; the second size is the same page made smaller.
    const context = await browser().newContext({ viewport: { width: 1360, height: 860 }, locale: 'es-BO' });
    await useRealHostCommands(context, { PROGRAMDATA: folder, GSETTINGS_BACKEND: 'memory', XDG_DATA_HOME: join(folder, 'xdg') });
    await context.addInitScript((id) => localStorage.setItem('merkabo-pro-plus-session', id), adminId);
    const page = await context.newPage();
    const { previewOrigin } = await import('../helpers/previewServer');
    for (const viewport of [
      { width: 1360, height: 860 },
      { width: 1080, height: 700 },
    ]) {
      await page.setViewportSize(viewport);
      await page.goto(`${previewOrigin}/#/movimientos`);
      await tableRows(page).first().waitFor({ timeout: 180_000 });
      expect(await page.getByTestId('movements-count').textContent()).toBe(`${doc.movements.length} de ${doc.movements.length}`);
      expect(await tableRows(page).count()).toBeLessThan(60);
      await page.getByRole('searchbox', { name: 'Buscar movimientos' }).fill(doc.products[0].name.toLowerCase());
      await expect.poll(async () => (await page.getByTestId('movements-count').textContent())?.startsWith(`${doc.movements.length} de`)).toBe(false);
      await page.getByRole('searchbox', { name: 'Buscar movimientos' }).fill('');
      await saveScreenshot(`movements-large-${viewport.width}.png`, await page.screenshot());
      await page.getByRole('button', { name: 'Ingreso de mercadería' }).click();
      await page.getByRole('combobox', { name: 'Agregar producto' }).fill('a');
      await saveScreenshot(`movements-large-receipt-${viewport.width}.png`, await page.screenshot());
      await page.goto(`${previewOrigin}/#/proveedores`);
      await page.locator('.suppliers-row').first().waitFor();
      await saveScreenshot(`suppliers-large-${viewport.width}.png`, await page.screenshot());
    }
    await context.close();
  }, 900_000);
});
