import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { normalizeDocument, snapshotDocument } from '../../core';
import { documentKey, openDesktop } from '../helpers/browser';
import { useBrowser } from '../helpers/useBrowser';
import { counterShop, type CounterProduct } from '../helpers/counterShop';
import { useRealHostCommands } from '../helpers/hostCommands';
import { hostBinary } from '../helpers/paths';
import { previewOrigin } from '../helpers/previewServer';
import { saveScreenshot } from '../helpers/screenshots';
import { makeShopText } from '../helpers/shop';

const dialog = (page: Page) => page.getByRole('dialog');

/** A 60 × 30 PNG: opaque blue left half, transparent right half. */
const halfClearPng = (() => {
  // Built once in Chromium by the first test that needs it.
  let cached = '';
  return async (page: Page): Promise<string> => {
    if (cached) return cached;
    cached = await page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = 60;
      canvas.height = 30;
      const context = canvas.getContext('2d')!;
      context.fillStyle = '#0030c0';
      context.fillRect(0, 0, 30, 30);
      return canvas.toDataURL('image/png');
    });
    return cached;
  };
})();

function withCategories(text: string, categories: { id: string; name: string }[], assign: Record<string, string | null>): string {
  const doc = JSON.parse(text);
  doc.categories = categories.map((c) => ({ ...c, createdAt: '2024-01-02T12:00:00.000Z' }));
  for (const product of doc.products) if (product.id in assign) product.categoryId = assign[product.id];
  return JSON.stringify(doc);
}

const catalogue: CounterProduct[] = [
  { name: 'Leche Pil 1 L', price: 6.5, stock: 2 },
  { name: 'Arroz Grano de Oro', price: 15, stock: 40, sku: 'ARZ-1' },
  { name: 'Aceite Fino 900 ml', price: 15.9, stock: 0 },
];

describe('categories, dashboard and catalogue screens', () => {
  const browser = useBrowser();

  test('categories: created, refused twice, renamed to another name, deleted with its products moved to "Sin categoría"', async () => {
    const shop = counterShop({ products: catalogue });
    const text = withCategories(shop.text, [{ id: 'cat-lac', name: 'Lácteos' }], { 'prod-1': 'cat-lac' });
    const opened = await openDesktop(browser(), { documentText: text, signedInUserId: shop.adminId, route: '/categorias' });
    const { page } = opened;
    const field = page.getByRole('textbox', { name: 'Nombre de la nueva categoría' });
    await field.fill('Abarrotes');
    await page.getByRole('button', { name: 'Agregar' }).click();
    await expect.poll(() => page.locator('.categories-row__name').allTextContents()).toEqual(['Lácteos', 'Abarrotes']);
    expect(await field.inputValue()).toBe('');
    await field.fill('abarrotes');
    await page.getByRole('button', { name: 'Agregar' }).click();
    expect(await page.getByRole('alert').textContent()).toBe('Ya existe una categoría con ese nombre.');
    expect(await page.locator('.categories-row__count').allTextContents()).toEqual(['1 producto', '0 productos']);
    await saveScreenshot('categories-1360.png', await page.screenshot());

    await page.getByRole('button', { name: 'Renombrar Abarrotes' }).click();
    const name = dialog(page).getByLabel('Nombre');
    expect(await name.inputValue()).toBe('Abarrotes');
    await name.fill('Lácteos');
    await dialog(page).getByRole('button', { name: 'Guardar' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    expect(await page.locator('.categories-row__name').allTextContents()).toEqual(['Lácteos', 'Lácteos']);

    await page.getByRole('button', { name: 'Eliminar Lácteos' }).first().click();
    await dialog(page).getByText('Los productos de esta categoría no se eliminan: quedarán como «Sin categoría».').waitFor();
    await dialog(page).getByRole('button', { name: 'Eliminar' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    expect(await page.locator('.categories-row__name').allTextContents()).toEqual(['Lácteos']);
    await expect
      .poll(async () => {
        const doc = JSON.parse((await page.evaluate((key) => localStorage.getItem(key), documentKey))!);
        return doc.products.find((p: { id: string }) => p.id === 'prod-1').categoryId;
      })
      .toBeNull();
    await page.evaluate(() => (window.location.hash = '#/productos?q=leche'));
    await expect.poll(() => page.locator('.products-row__category').allTextContents()).toEqual(['Sin categoría']);
  });

  test('dashboard: an empty catalogue shows only the empty card, even with sales', async () => {
    const shop = counterShop({ products: [], sales: [{ id: 's', number: 'V-0001', items: [], total: 5, discount: 0, cost: 1, payment: 'efectivo', cashSessionId: 'x', createdAt: new Date().toISOString() }] });
    const opened = await openDesktop(browser(), { documentText: shop.text, signedInUserId: shop.adminId, route: '/' });
    const { page } = opened;
    await page.getByText('Tu inventario está vacío').waitFor();
    expect(await page.getByText('Actividad de hoy').count()).toBe(0);
    await page.getByRole('link', { name: 'Crear producto' }).click();
    await page.getByRole('heading', { name: 'Productos', level: 1 }).waitFor();
  });

  test('dashboard: today, expected cash with phone cash, low stock, movements by time, calendar and the search to products', async () => {
    // The page's clock starts at noon today, so every time below is today whatever the hour of the run.
    const noon = new Date();
    noon.setHours(12, 0, 0, 0);
    const now = noon.getTime();
    const iso = (minutesAgo: number) => new Date(now - minutesAgo * 60_000).toISOString();
    const shop = counterShop({
      products: catalogue,
      sessions: [{ openingAmount: 100, cashSales: 20 }],
    });
    const doc = JSON.parse(shop.text);
    doc.products[0].minStock = 50; // stock 2 of 50: a 4 % bar
    doc.sales = [
      { id: 's2', number: 'V-0002', items: [{ productId: 'prod-2', name: 'Arroz', qty: 1, unitPrice: 15 }], total: 15, discount: 0, cost: 9, payment: 'qr', cashSessionId: 'caja-1', createdAt: iso(5) },
      { id: 's1', number: 'V-0001', items: [{ productId: 'prod-2', name: 'Arroz', qty: 2, unitPrice: 15 }], total: 30, discount: 0, cost: 18, payment: 'efectivo', cashSessionId: 'caja-1', createdAt: iso(30) },
    ];
    doc.movements = [
      { id: 'm2', productId: 'prod-2', type: 'out', qty: 1, note: '', createdAt: iso(5) },
      { id: 'm1', productId: 'gone', type: 'adjust', qty: 7, note: '', createdAt: iso(60) },
      // Written by a phone: appended at the end, newest of all.
      { id: 'srv-1', productId: 'prod-1', type: 'entrada', qty: 3, prevStock: 0, newStock: 3, note: '', user: 'vendedor', createdAt: iso(1) },
    ];
    const opened = await openDesktop(browser(), {
      documentText: JSON.stringify(doc),
      signedInUserId: shop.adminId,
      route: '/',
      prepare: (context) => context.clock.install({ time: now }),
    });
    const { page } = opened;
    await page.getByText('Actividad de hoy').waitFor();
    expect(await page.locator('.dash-section__count').textContent()).toBe('(2)');
    const saleCard = page.getByRole('button', { name: /Registrar venta/ });
    expect(await saleCard.innerText()).toMatch(/2 ventas\s+Registrar venta\s+Bs 45,00 hoy/);
    expect(await saleCard.locator('.dash-dot').evaluateAll((dots) => dots.map((d) => d.className))).toEqual(['dash-dot dash-dot--accent', 'dash-dot dash-dot--positive']);
    // 100 opening + 30 desktop cash + 20 phone cash.
    expect(await page.getByRole('button', { name: /Caja/ }).innerText()).toMatch(/Turno abierto\s+Caja\s+Efectivo esperado Bs 150,00/);
    expect(await page.locator('.mk-stat').allInnerTexts()).toEqual([expect.stringMatching(/Ventas\s+2/), expect.stringMatching(/Ganancia\s+Bs 18,00/), expect.stringMatching(/Productos activos\s+3/)]);

    const low = page.getByRole('list', { name: 'Stock bajo' });
    expect(await low.locator('.dash-row__name').allTextContents()).toEqual(['Aceite Fino 900 ml', 'Leche Pil 1 L']);
    expect(await low.locator('.dash-bar__fill').evaluateAll((bars) => bars.map((b) => (b as HTMLElement).style.width))).toEqual(['0%', '4%']);

    const moves = page.getByRole('list', { name: 'Últimos movimientos' });
    expect(await moves.locator('.dash-row__name').allTextContents()).toEqual(['Leche Pil 1 L', 'Arroz Grano de Oro', 'Producto eliminado']);
    expect(await moves.locator('.dash-row__value').allTextContents()).toEqual(['+3', '\u22121', '7']);
    expect(await moves.locator('.dash-row__sub').first().textContent()).toMatch(/^Entrada · \d{2}:\d{2}$/);

    // The calendar: today selected, its sales under the grid; another month clears the selection.
    expect(await page.getByTestId('calendar-summary').textContent()).toBe('2 ventas · Bs 45,00');
    const firstWeekday = (new Date(new Date().getFullYear(), new Date().getMonth(), 1).getDay() + 6) % 7;
    expect(await page.locator('[data-blank]').count()).toBe(firstWeekday);
    await page.getByRole('button', { name: 'Mes anterior' }).click();
    expect(await page.getByTestId('calendar-summary').textContent()).toBe('\u00a0');
    await page.getByRole('button', { name: 'Mes siguiente' }).click();
    await page.locator('.dash-day', { hasText: /^1$/ }).first().click();
    await saveScreenshot('dashboard-1360.png', await page.screenshot());
    await page.setViewportSize({ width: 1080, height: 700 });
    await saveScreenshot('dashboard-1080.png', await page.screenshot({ fullPage: false }));

    await page.getByRole('searchbox', { name: 'Buscar producto' }).fill('  arroz ');
    await page.getByRole('searchbox', { name: 'Buscar producto' }).press('Enter');
    await page.getByRole('heading', { name: 'Productos', level: 1 }).waitFor();
    expect(await page.evaluate(() => window.location.hash)).toBe('#/productos?q=arroz');
    expect(await page.locator('.products-row__name').allTextContents()).toEqual(['Arroz Grano de Oro']);
  });

  test('catalogue: message preview, WhatsApp address, and the PDF with photos downloaded outside the host', async () => {
    const shop = counterShop({ products: catalogue, settings: { businessName: 'Tienda "Rosa"', whatsappNumber: '+591 7012-3456' } });
    const chats: string[] = [];
    const opened = await openDesktop(browser(), {
      documentText: shop.text,
      signedInUserId: shop.adminId,
      route: '/catalogo',
      prepare: async (context) => {
        await context.route('https://wa.me/**', (route) => {
          chats.push(route.request().url());
          return route.fulfill({ contentType: 'text/plain', body: 'chat' });
        });
      },
    });
    const { page } = opened;
    const png = await halfClearPng(page);
    const doc = JSON.parse(shop.text);
    doc.products[0].image = png;
    doc.products[1].image = png;
    doc.products[1].categoryId = 'cat-a';
    doc.categories = [{ id: 'cat-a', name: 'Abarrotes', createdAt: '2024-01-02T12:00:00.000Z' }];
    await page.evaluate(([key, text]) => localStorage.setItem(key, text), [documentKey, JSON.stringify(doc)] as const);
    await page.reload();
    await page.getByText('Vista previa del mensaje').waitFor();
    expect(await page.getByTestId('catalogue-message').textContent()).toBe(
      '*Tienda "Rosa"* — Catálogo\n\n*General*\n• Leche Pil 1 L — Bs 6,50\n• Aceite Fino 900 ml — Bs 15,90\n\n*Abarrotes*\n• Arroz Grano de Oro — Bs 15,00\n',
    );
    expect(await page.locator('.catalogue-preview__count').textContent()).toBe('3 productos');

    const opening = page.waitForEvent('popup');
    await page.getByRole('button', { name: 'Enviar por WhatsApp' }).click();
    const popup = await opening;
    await popup.close();
    const message = await page.getByTestId('catalogue-message').textContent();
    expect(chats).toEqual([`https://wa.me/59170123456?text=${encodeURIComponent(message!)}`]);
    expect(await page.getByRole('status').textContent()).toBe('Abriendo WhatsApp…');

    const downloading = page.waitForEvent('download');
    await page.getByRole('button', { name: 'PDF con fotos' }).click();
    const download = await downloading;
    expect(download.suggestedFilename()).toBe('Catálogo Tienda Rosa.pdf');
    const folder = mkdtempSync(join(tmpdir(), 'merkabo-pdf-'));
    try {
      const file = join(folder, 'catalogo.pdf');
      await download.saveAs(file);
      const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
      expect(text).toMatch(/Tienda "Rosa"/);
      expect(text).toMatch(/Catálogo de productos · 2 productos/);
      expect(text).toMatch(/Abarrotes[\s\S]*Arroz Grano de Oro\s+Bs 15,00[\s\S]*General[\s\S]*Leche Pil 1 L\s+Bs 6,50/);
      expect(text).not.toMatch(/Aceite/);
      // The clear half of a photo is white on the page.
      execFileSync('pdftoppm', ['-png', '-r', '60', file, join(folder, 'page')]);
      const pages = readdirSync(folder).filter((f) => f.startsWith('page'));
      expect(pages).toHaveLength(1);
      const shots = process.env.MERKABO_SCREENSHOTS;
      if (shots) writeFileSync(join(shots, 'catalogue-pdf-small.png'), readFileSync(join(folder, pages[0])));
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
    await expect.poll(() => page.getByRole('status').count()).toBe(0);
    await saveScreenshot('catalogue-1360.png', await page.screenshot());
  });

  test('catalogue of the large shop in the real host: long message through the clipboard, PDF of 600 photos shared as a file', async () => {
    if (!existsSync(hostBinary)) throw new Error(`Falta ${hostBinary}`);
    const root = mkdtempSync(join(tmpdir(), 'merkabo-catalogue-'));
    try {
      const dataFolder = join(root, 'programdata', 'Merkabo VIZ Rari');
      mkdirSync(dataFolder, { recursive: true });
      const generated = JSON.parse(makeShopText({ preset: 'large' }));
      generated.settings.whatsappNumber = '+591 700-12345';
      const text = JSON.stringify(snapshotDocument(normalizeDocument(generated)));
      writeFileSync(join(dataFolder, 'data.json'), text);
      const admin = (JSON.parse(text) as { users: { id: string; username: string }[] }).users.find((u) => u.username === 'admin')!;
      // The system's default applications are one recorder, which notes what it was asked to open.
      const recorder = join(root, 'bin', 'recorder');
      mkdirSync(join(root, 'bin'));
      writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${join(root, 'opened')}'\n`, { mode: 0o700 });
      mkdirSync(join(root, 'data', 'applications'), { recursive: true });
      writeFileSync(
        join(root, 'data', 'applications', 'merkabo-recorder.desktop'),
        `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/https;inode/directory;\n`,
      );
      mkdirSync(join(root, 'config'));
      writeFileSync(join(root, 'config', 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/https=merkabo-recorder.desktop\ninode/directory=merkabo-recorder.desktop\n');
      mkdirSync(join(root, 'tmp'));
      const env = {
        PROGRAMDATA: join(root, 'programdata'),
        XDG_DATA_HOME: join(root, 'data'),
        XDG_DATA_DIRS: join(root, 'none'),
        XDG_CONFIG_HOME: join(root, 'config'),
        XDG_CONFIG_DIRS: join(root, 'none'),
        DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(root, 'no-bus')}`,
        GIO_USE_VFS: 'local',
        TMPDIR: join(root, 'tmp'),
      };
      const context = await browser().newContext({ viewport: { width: 1080, height: 700 }, locale: 'es-BO' });
      const opened = { context, page: await context.newPage() };
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: previewOrigin });
      await useRealHostCommands(context, env);
      await context.addInitScript((id: string) => localStorage.setItem('merkabo-pro-plus-session', id), admin.id);
      const { page } = opened;
      await page.goto(`${previewOrigin}/#/`);
      await page.getByText('Actividad de hoy').waitFor({ timeout: 180_000 });
      await saveScreenshot('dashboard-large-1080.png', await page.screenshot());
      await page.evaluate(() => (window.location.hash = '#/productos'));
      await page.locator('.products-row').first().waitFor();
      await saveScreenshot('products-large-1080.png', await page.screenshot());
      await page.setViewportSize({ width: 1360, height: 860 });
      await saveScreenshot('products-large-1360.png', await page.screenshot());
      await page.evaluate(() => (window.location.hash = '#/'));
      await page.getByText('Actividad de hoy').waitFor();
      await saveScreenshot('dashboard-large-1360.png', await page.screenshot());
      await page.evaluate(() => (window.location.hash = '#/categorias'));
      await page.locator('.categories-row').first().waitFor();
      await saveScreenshot('categories-large-1360.png', await page.screenshot());
      await page.evaluate(() => (window.location.hash = '#/catalogo'));
      await page.getByText('Vista previa del mensaje').waitFor();
      await saveScreenshot('catalogue-large-1360.png', await page.screenshot());

      // 3 000 products: the chat opens with the number alone, the message is on the clipboard.
      await page.getByRole('button', { name: 'Enviar por WhatsApp' }).click();
      await page.getByRole('status').filter({ hasText: 'se copió al portapapeles' }).waitFor();
      const message = await page.getByTestId('catalogue-message').textContent();
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(message);
      await expect.poll(() => (existsSync(join(root, 'opened')) ? readFileSync(join(root, 'opened'), 'utf8') : '')).toBe('https://wa.me/59170012345\n');

      // Long tasks of the page while the PDF is made.
      await page.evaluate(() => {
        const w = window as unknown as { __long: number[] };
        w.__long = [];
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) w.__long.push(entry.duration);
        }).observe({ type: 'longtask' });
        // When the last photo is prepared: what follows is writing the file and handing it over.
        const ww = window as unknown as { __photosDone: number; __clicked: number };
        ww.__clicked = 0;
        new MutationObserver(() => {
          const text = document.querySelector('[role="status"]')?.textContent ?? '';
          if (!ww.__clicked && text.startsWith('Generando PDF…')) ww.__clicked = performance.now();
          if (!ww.__photosDone && / 600 de 600$/.test(text)) ww.__photosDone = performance.now();
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      const started = Date.now();
      await page.getByRole('button', { name: 'PDF con fotos' }).click();
      await page.getByRole('status').filter({ hasText: /Generando PDF… \d+ de 600/ }).waitFor();
      await saveScreenshot('catalogue-progress-1360.png', await page.screenshot());
      await page.getByRole('status').filter({ hasText: /El PDF se guardó|No se pudo/ }).waitFor({ timeout: 600_000 });
      const seconds = (Date.now() - started) / 1000;
      expect(await page.getByRole('status').textContent()).toBe('El PDF se guardó y se abrió su carpeta: adjúntalo en WhatsApp.');
      const long = await page.evaluate(() => (window as unknown as { __long: number[] }).__long);
      const phases = await page.evaluate(() => {
        const w = window as unknown as { __photosDone: number; __clicked: number };
        return { photos: w.__photosDone - w.__clicked, after: performance.now() - w.__photosDone };
      });
      console.log(
        `PDF of 600 photos: ${seconds.toFixed(1)} s (photos ${(phases.photos / 1000).toFixed(1)} s, then ${(phases.after / 1000).toFixed(1)} s to write and hand over); ` +
          `long tasks ${long.length}, longest ${Math.max(0, ...long).toFixed(0)} ms, ${long.filter((d) => d > 100).length} over 100 ms: ${long.filter((d) => d > 100).map((d) => d.toFixed(0)).join(', ')}`,
      );

      // The file written in the share folder, and that folder opened.
      const shares = readdirSync(join(root, 'tmp', 'Merkabo'));
      expect(shares).toHaveLength(1);
      const folder = join(root, 'tmp', 'Merkabo', shares[0]);
      const businessName = (JSON.parse(text) as { settings: { businessName: string } }).settings.businessName;
      const pdf = join(folder, `Catálogo ${businessName}.pdf`);
      expect(readFileSync(pdf).subarray(0, 5).toString()).toBe('%PDF-');
      // The folder reaches the file manager (GIO hands the recorder its path).
      await expect.poll(() => readFileSync(join(root, 'opened'), 'utf8').split('\n')[1]).toBe(folder);
      const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
      console.log(`PDF: ${/Pages:\s+(\d+)/.exec(info)?.[1]} pages, ${(readFileSync(pdf).length / 1e6).toFixed(1)} MB`);
      const shots = process.env.MERKABO_SCREENSHOTS;
      if (shots) execFileSync('pdftoppm', ['-png', '-r', '50', '-f', '1', '-l', '3', pdf, join(shots, 'catalogue-pdf-large')]);

      await page.getByRole('button', { name: 'PDF con fotos' }).click();
      await dialog(page).getByRole('heading', { name: 'El catálogo ya se compartió' }).waitFor();
      await dialog(page).getByRole('button', { name: 'Cancelar' }).click();
    } finally {
      // A host command the page started last (a save, the day's copy of the
      // data) may still be writing into the folder for a moment.
      rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
    }
  }, 900_000);
});
