import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { documentKey, openDesktop } from '../helpers/browser';
import { useBrowser } from '../helpers/useBrowser';
import { counterShop } from '../helpers/counterShop';
import { saveScreenshot } from '../helpers/screenshots';

type Doc = Record<string, unknown> & { products: { id: string; stock: number; name: string }[]; sales: { id: string }[]; users: unknown[]; settings: Record<string, unknown> };

describe('backup and restore in the settings screen', () => {
  const browser = useBrowser();
  let page: Page;

  async function open(viewport = { width: 1360, height: 860 }): Promise<void> {
    const shop = counterShop({
      products: [
        { name: 'Café', price: 10, stock: 20 },
        { name: 'Pan', price: 1, stock: 50 },
        { name: 'Leche', price: 7, stock: 12 },
      ],
      sessions: [{ openingAmount: 100 }],
    });
    ({ page } = await openDesktop(browser(), { documentText: shop.text, signedInUserId: shop.adminId, route: '/configuracion', viewport }));
    await page.getByRole('heading', { name: 'Configuración', level: 1 }).waitFor();
  }

  const stored = (): Promise<Doc> => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? '{}'), documentKey);
  const status = () => page.locator('.set-status');

  async function restoreFile(text: string): Promise<void> {
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: 'Restaurar', exact: true }).click();
    await (await chooser).setFiles({ name: 'respaldo.json', mimeType: 'application/json', buffer: Buffer.from(text) });
  }

  test('a backup without any administrator is refused and changes nothing', async () => {
    await open();
    const before = await stored();
    for (const text of ['{"products":[]}', '{"productos":[]}', 'no es json']) {
      await restoreFile(text);
      await expect.poll(() => status().textContent()).not.toBe('');
      expect(await page.getByRole('dialog').count()).toBe(0);
    }
    await restoreFile('{"products":[]}');
    await expect.poll(() => status().textContent()).toBe('El respaldo no tiene ningún usuario administrador; no se puede restaurar.');
    await restoreFile('no es json');
    await expect.poll(() => status().textContent()).toBe('Archivo inválido. Asegúrate de seleccionar un archivo de respaldo correcto.');
    expect(await stored()).toEqual(before);
  });

  test('a backup is downloaded, restored after the confirmation, and a phone sale made meanwhile is kept', async () => {
    await open();
    const download = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Respaldar datos' }).click();
    const file = await download;
    expect(file.suggestedFilename()).toBe(`respaldo-${new Date().toISOString().slice(0, 10)}.json`);
    const backup = JSON.parse(readFileSync((await file.path())!, 'utf8')) as Doc;
    expect(Object.keys(backup)).toEqual(['products', 'categories', 'movements', 'sales', 'cashSessions', 'settings', 'users', 'roles', 'suppliers', 'quotes']);
    expect(backup.products.map((p) => p.name)).toEqual(['Café', 'Pan', 'Leche']);

    // An older state: one product, another name, and one sale of its own.
    const older: Doc = structuredClone(backup);
    older.products = older.products.slice(0, 1);
    older.settings.businessName = 'Tienda de Antes';
    older.sales = [{ id: 'venta-vieja', number: 'V-0001', createdAt: '2026-11-30T15:00:00.000Z', items: [], total: 5, discount: 0, payment: 'efectivo', cost: 0 } as never];
    await restoreFile(JSON.stringify(older, null, 2));
    const dialog = page.getByRole('dialog', { name: '¿Restaurar este respaldo?' });
    await dialog.waitFor();
    const rows = async () => (await dialog.locator('tbody tr').allInnerTexts()).map((r) => r.replace(/\s+/g, ' ').trim());
    expect((await rows()).slice(0, 4)).toEqual(['Productos 1 3', 'Ventas 1 0', 'Movimientos 0 0', 'Usuarios 2 2']);
    expect((await rows())[4]).toMatch(/^Última venta 30\/11\/2026 \d\d:00 Sin ventas$/);
    await saveScreenshot('settings-restore-1360.png', await page.screenshot());

    // A phone sells two coffees while the owner reads the confirmation.
    const saleId = await page.evaluate((key) => {
      // As the mobile server writes it: stock lowered, a "salida" movement and the sale appended.
      const doc = JSON.parse(localStorage.getItem(key)!);
      const cafe = doc.products.find((p: { id: string }) => p.id === 'prod-1');
      cafe.stock -= 2;
      const at = new Date().toISOString();
      doc.movements.push({ id: 'mov-phone-1', productId: 'prod-1', type: 'salida', quantity: 2, createdAt: at, user: 'user-phone' });
      doc.sales.push({ id: 'sale-phone-1', items: [{ productId: 'prod-1', name: 'Café', qty: 2, price: 10, cost: 6, subtotal: 20 }], subtotal: 20, discount: 0, total: 20, totalCost: 12, payment: 'efectivo', user: 'user-phone', createdAt: at });
      localStorage.setItem(key, JSON.stringify(doc));
      return 'sale-phone-1';
    }, documentKey);
    await expect.poll(rows, { timeout: 5000 }).toContainEqual('Ventas 1 1');

    await dialog.getByRole('button', { name: 'Restaurar', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await status().textContent()).toBe('Datos restaurados con éxito.');
    expect(await page.getByLabel('Nombre del negocio').inputValue()).toBe('Tienda de Antes');
    await expect.poll(async () => (await stored()).settings.businessName).toBe('Tienda de Antes');
    const after = await stored();
    expect(after.products.map((p) => [p.id, p.stock])).toEqual([['prod-1', 18]]);
    expect(after.sales.map((s) => s.id).sort()).toEqual([saleId, 'venta-vieja'].sort());
  });

  test('the confirmation at 1080 × 700', async () => {
    await open({ width: 1080, height: 700 });
    const doc = await stored();
    await restoreFile(JSON.stringify(doc));
    await page.getByRole('dialog').waitFor();
    await saveScreenshot('settings-restore-1080.png', await page.screenshot());
    await page.getByRole('dialog').getByRole('button', { name: 'Cancelar' }).click();
    expect(await stored()).toEqual(doc);
  });
});
