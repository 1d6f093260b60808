import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { documentKey, openDesktop } from '../helpers/browser';
import { useBrowser } from '../helpers/useBrowser';
import { counterShop } from '../helpers/counterShop';
import { saveScreenshot } from '../helpers/screenshots';

interface StoredDoc {
  products: { id: string; name: string; stock: number }[];
  sales: { number: string; total: number; discount: number; cashSessionId: string; payment: string }[];
  quotes: { number: string; status: string; total: number; discount: number; items: { qty: number; unitPrice: number }[]; convertedSaleId?: string }[];
  cashSessions: { id: string; openingAmount: number; closedAt?: string }[];
}

async function storedDocument(page: Page): Promise<StoredDoc> {
  const text = await page.evaluate((key) => localStorage.getItem(key), documentKey);
  return JSON.parse(text!) as StoredDoc;
}

const products = [
  { name: 'Arroz Grano de Oro 5 kg', price: 114.24, stock: 20, sku: '7771234500011' },
  { name: 'Aceite Fino 1 L', price: 18.5, stock: 3 },
  { name: 'Azúcar Guabirá 1 kg', price: 9.8, stock: 40 },
];

async function settled(page: Page) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState === 'finished'));
}

describe('quotes screen', () => {
  const browser = useBrowser();

  test('a quote made, saved as PDF, accepted and converted at today\'s prices with both totals named and the shift opened with the amount asked', async () => {
    const shop = counterShop({ products, settings: { businessName: 'Almacén Doña Rosa', whatsappNumber: '76543210' } });
    const opened = await openDesktop(browser(), { documentText: shop.text, signedInUserId: shop.adminId, route: '/cotizaciones' });
    const { page } = opened;
    await page.getByRole('heading', { name: 'Cotizaciones', level: 1 }).waitFor();
    expect(await page.getByText('Sin cotizaciones').count()).toBe(1);

    await page.getByRole('button', { name: 'Nueva cotización' }).click();
    const form = page.getByRole('dialog', { name: 'Nueva cotización para cliente' });
    // Nothing is chosen for the user: the list starts empty.
    expect(await form.locator('.quote-line').count()).toBe(0);
    await form.getByRole('button', { name: 'Guardar cotización' }).click();
    expect(await form.getByText('El nombre del cliente es obligatorio.').count()).toBe(1);

    await form.getByLabel(/Nombre del cliente/).fill('Comercial Los Andes');
    await form.getByLabel('Teléfono / WhatsApp').fill('71234567');
    await form.getByLabel('Días de validez').selectOption('15');
    // A barcode reader types the code and Enter.
    const picker = form.getByRole('combobox', { name: 'Agregar producto' });
    await picker.fill('7771234500011');
    await picker.press('Enter');
    await picker.fill('aceite');
    await page.getByRole('option', { name: /Aceite Fino 1 L/ }).click();
    expect(await form.locator('.line-editor__name').allInnerTexts()).toEqual(['Arroz Grano de Oro 5 kg', 'Aceite Fino 1 L']);

    await form.getByLabel('Cantidad de Arroz Grano de Oro 5 kg').fill('10');
    await form.getByLabel('Precio unitario de Arroz Grano de Oro 5 kg').fill('91,39');
    await form.getByLabel('Cantidad de Aceite Fino 1 L').fill('dos');
    await form.getByRole('button', { name: 'Guardar cotización' }).click();
    expect(await form.getByText('Cantidad no válida: «dos»').count()).toBe(1);
    expect((await storedDocument(page)).quotes).toHaveLength(0);
    // The second line goes: the quote is the rice alone.
    await form.locator('.quote-line', { hasText: 'Aceite Fino 1 L' }).getByRole('button', { name: 'Quitar fila' }).click();
    expect(await form.getByTestId('quote-subtotal').innerText()).toBe('Bs 913,90');
    await form.getByLabel('Notas o condiciones').fill('Entrega en tienda.');
    await settled(page);
    await saveScreenshot('quote-form-1360.png', await page.screenshot());
    await form.getByRole('button', { name: 'Guardar cotización' }).click();
    await page.getByText('Cotización COT-0001 creada correctamente.').waitFor();

    const row = page.locator('.quote-row', { hasText: 'COT-0001' });
    expect(await row.locator('.mk-badge').innerText()).toBe('Pendiente');
    expect(await row.innerText()).toContain('Cliente: Comercial Los Andes · Tel: 71234567 (10 artículos)');
    expect(await page.locator('.quotes-count').innerText()).toBe('1 cotización');

    const [download] = await Promise.all([page.waitForEvent('download'), row.getByRole('button', { name: 'PDF' }).click()]);
    expect(download.suggestedFilename()).toBe('Cotizacion-COT-0001.pdf');
    const folder = mkdtempSync(join(tmpdir(), 'merkabo-quote-'));
    try {
      const file = join(folder, 'q.pdf');
      await download.saveAs(file);
      expect(readFileSync(file).subarray(0, 5).toString()).toBe('%PDF-');
      const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
      expect(text).toContain('COTIZACIÓN N.º COT-0001');
      expect(text).toContain('Arroz Grano de Oro 5 kg');
      expect(text).toMatch(/TOTAL:\s+Bs 913,90/);
      expect(text).toContain('Entrega en tienda.');
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
    await page.getByText('Cotización COT-0001 descargada con éxito.').waitFor();

    await row.getByRole('button', { name: 'Marcar aceptada' }).click();
    expect(await row.locator('.mk-badge').innerText()).toBe('Aceptada');
    expect(await row.getByRole('button', { name: 'Marcar aceptada' }).count()).toBe(0);

    await row.getByRole('button', { name: 'Convertir a venta' }).click();
    const dialog = page.getByRole('dialog', { name: 'Convertir cotización en Venta' });
    expect(await dialog.locator('.mk-dialog__description').innerText()).toBe('Confirmarás la venta oficial para Comercial Los Andes por un total de Bs 1.142,40.');
    expect(await dialog.getByText('La cotización era de Bs 913,90; con los precios actuales la venta será de Bs 1.142,40').count()).toBe(1);
    expect(await dialog.getByTestId('convert-total').innerText()).toBe('Bs 1.142,40');
    expect(await dialog.getByText('Todo el stock cotizado se encuentra disponible en almacén.').count()).toBe(1);
    expect(await dialog.getByText(/No hay una caja abierta/).count()).toBe(1);
    await dialog.getByRole('radio', { name: 'Qr' }).click();
    await settled(page);
    await saveScreenshot('quote-convert-1360.png', await page.screenshot());

    // The opening amount is asked, and unreadable text is refused, not taken as 0.
    await dialog.getByRole('button', { name: 'Confirmar y registrar venta' }).click();
    expect(await dialog.getByText('Indica el monto inicial de la caja.').count()).toBe(1);
    await dialog.getByLabel('Monto inicial de caja (Bs)').fill('cien');
    await dialog.getByRole('button', { name: 'Confirmar y registrar venta' }).click();
    expect(await dialog.getByText('Monto no válido: «cien»').count()).toBe(1);
    let stored = await storedDocument(page);
    expect(stored.cashSessions).toHaveLength(0);
    expect(stored.sales).toHaveLength(0);

    await dialog.getByLabel('Monto inicial de caja (Bs)').fill('150,50');
    await dialog.getByRole('button', { name: 'Confirmar y registrar venta' }).click();
    await page.getByText('¡Cotización convertida en Venta oficial (V-0001) con éxito!').waitFor();
    expect(await dialog.count()).toBe(0);
    expect(await row.locator('.mk-badge', { hasText: 'Convertida en venta' }).count()).toBe(1);
    expect(await row.getByText('✓ Vendido').count()).toBe(1);
    expect(await row.getByRole('button', { name: 'Convertir a venta' }).count()).toBe(0);

    await expect.poll(async () => (await storedDocument(page)).sales.length).toBe(1);
    stored = await storedDocument(page);
    expect(stored.sales[0]).toMatchObject({ number: 'V-0001', total: 1142.4, payment: 'qr' });
    expect(stored.cashSessions).toHaveLength(1);
    expect(stored.cashSessions[0].openingAmount).toBe(150.5);
    expect(stored.sales[0].cashSessionId).toBe(stored.cashSessions[0].id);
    expect(stored.products.find((p) => p.name === 'Arroz Grano de Oro 5 kg')!.stock).toBe(10);
    expect(stored.quotes[0]).toMatchObject({ status: 'converted', total: 913.9 });
  });

  test('stock sold below a quoted quantity turns the green box into the problem list and blocks the confirmation', async () => {
    const shop = counterShop({ products, sessions: [{ openingAmount: 0 }] });
    const doc = JSON.parse(shop.text) as Record<string, unknown>;
    doc.quotes = [
      {
        id: 'q1',
        number: 'COT-0001',
        customerName: 'Hotel Europa',
        items: [{ productId: shop.products[1].id, name: 'Aceite Fino 1 L', qty: 3, unitPrice: 18.5 }],
        total: 55.5,
        discount: 0,
        status: 'pending',
        validUntil: '2026-01-09T12:00:00.000Z',
        createdAt: '2026-01-02T12:00:00.000Z',
      },
    ];
    const opened = await openDesktop(browser(), { documentText: JSON.stringify(doc), signedInUserId: shop.adminId, route: '/cotizaciones', viewport: { width: 1080, height: 700 } });
    const { page } = opened;
    await page.locator('.quote-row', { hasText: 'COT-0001' }).getByRole('button', { name: 'Convertir a venta' }).click();
    const dialog = page.getByRole('dialog', { name: 'Convertir cotización en Venta' });
    await dialog.getByText('Todo el stock cotizado se encuentra disponible en almacén.').waitFor();
    // Same prices: no second total, and an open shift: no amount asked.
    expect(await dialog.getByText(/La cotización era de/).count()).toBe(0);
    expect(await dialog.getByText(/No hay una caja abierta/).count()).toBe(0);

    // A sale elsewhere takes one bottle: the check follows the store.
    await page.evaluate(() => (location.hash = '#/venta'));
    await page.locator('[data-sale-grid] button', { hasText: 'Aceite Fino 1 L' }).click();
    await page.locator('.sale-cart').getByRole('button', { name: /^Cobrar/ }).click();
    await page.locator('.sale-done').waitFor();
    await page.evaluate(() => (location.hash = '#/cotizaciones'));
    await page.locator('.quote-row', { hasText: 'COT-0001' }).getByRole('button', { name: 'Convertir a venta' }).click();
    await dialog.getByText('Atención: No hay suficiente inventario disponible:').waitFor();
    expect(await dialog.getByText('• Stock insuficiente para «Aceite Fino 1 L»: se cotizaron 3 pero solo quedan 2.').count()).toBe(1);
    expect(await dialog.getByRole('button', { name: 'Confirmar y registrar venta' }).isDisabled()).toBe(true);
    await settled(page);
    await saveScreenshot('quote-convert-problem-1080.png', await page.screenshot());
  });

  test('a conversion refused after the shift it would open was asked leaves no shift open and sells nothing', async () => {
    const shop = counterShop({ products });
    const doc = JSON.parse(shop.text) as Record<string, unknown>;
    // A stored quote with a line that is not a record: the sale refuses it.
    doc.quotes = [
      {
        id: 'q1',
        number: 'COT-0001',
        customerName: 'Hotel Europa',
        items: [null, { productId: shop.products[2].id, name: 'Azúcar Guabirá 1 kg', qty: 2, unitPrice: 9.8 }],
        total: 19.6,
        discount: 0,
        status: 'accepted',
        validUntil: '2026-01-09T12:00:00.000Z',
        createdAt: '2026-01-02T12:00:00.000Z',
      },
    ];
    const opened = await openDesktop(browser(), { documentText: JSON.stringify(doc), signedInUserId: shop.adminId, route: '/cotizaciones', viewport: { width: 1080, height: 700 } });
    const { page } = opened;
    await page.locator('.quote-row', { hasText: 'COT-0001' }).getByRole('button', { name: 'Convertir a venta' }).click();
    const dialog = page.getByRole('dialog', { name: 'Convertir cotización en Venta' });
    await dialog.getByText(/No hay una caja abierta/).waitFor();
    await dialog.getByLabel('Monto inicial de caja (Bs)').fill('200');
    await dialog.getByRole('button', { name: 'Confirmar y registrar venta' }).click();
    await dialog.getByText('Cada producto debe tener una cantidad mayor que cero.').waitFor();
    // Still no shift: the dialog still asks for its opening amount, and so does the cash screen.
    expect(await dialog.getByText(/No hay una caja abierta/).count()).toBe(1);
    expect(await dialog.getByRole('button', { name: 'Confirmar y registrar venta' }).isEnabled()).toBe(true);
    await settled(page);
    await saveScreenshot('quote-convert-refused-1080.png', await page.screenshot());
    await dialog.getByRole('button', { name: 'Cancelar' }).click();
    await page.evaluate(() => (location.hash = '#/caja'));
    await page.getByRole('heading', { name: 'Abrir caja' }).waitFor();
    const stored = await storedDocument(page);
    expect(stored.cashSessions).toHaveLength(0);
    expect(stored.sales).toHaveLength(0);
    expect(stored.quotes[0].status).toBe('accepted');
    expect(stored.products.find((p) => p.name === 'Azúcar Guabirá 1 kg')!.stock).toBe(40);
  });

  test.each([
    ['Aceptada', '', 'Sin cotizaciones'],
    ['Todas', 'zzz', 'Sin resultados'],
  ])('with the filter %s and the search «%s» the empty state reads %s', async (filter, search, title) => {
    const shop = counterShop({ products });
    const doc = JSON.parse(shop.text) as Record<string, unknown>;
    doc.quotes = [
      { id: 'q1', number: 'COT-0001', customerName: 'Hotel Europa', items: [], total: 0, discount: 0, status: 'pending', validUntil: '2026-01-09T12:00:00.000Z', createdAt: '2026-01-02T12:00:00.000Z' },
    ];
    const opened = await openDesktop(browser(), { documentText: JSON.stringify(doc), signedInUserId: shop.adminId, route: '/cotizaciones' });
    const { page } = opened;
    await page.getByRole('button', { name: filter, exact: true }).click();
    if (search) await page.getByLabel('Buscar cotizaciones').fill(search);
    await page.locator('.mk-empty__title', { hasText: title }).waitFor();
    expect(await page.locator('.quotes-count').innerText()).toBe('0 cotizaciones');
  });
});
