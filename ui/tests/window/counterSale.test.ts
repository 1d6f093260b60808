import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { counterShop } from '../helpers/counterShop';
import { saveScreenshot } from '../helpers/screenshots';
import { HostSession } from '../helpers/webdriver';

const appKey = 'Merkabo VIZ Rari';

describe('selling in the real window', () => {
  let session: HostSession;
  let root: string;
  const dataFile = () => join(root, 'programdata', appKey, 'data.json');

  beforeAll(async () => {
    root = mkdtempSync(join(tmpdir(), 'merkabo-counter-window-'));
    const shop = counterShop({
      products: [
        { name: 'Aceite Fino 900 ml', price: 15.5, stock: 12, sku: 'ABC-123' },
        { name: 'Arroz Grano de Oro', price: 9, stock: 40 },
      ],
      sessions: [{ openingAmount: 100 }],
    });
    mkdirSync(join(root, 'programdata', appKey), { recursive: true });
    writeFileSync(dataFile(), shop.text);
    session = await HostSession.start({ PROGRAMDATA: join(root, 'programdata'), XDG_DATA_HOME: join(root, 'xdg') });
    await session.waitFor('return typeof window.merkaboHost === "object" && document.readyState === "complete"');
    // Signed in on this computer before: the application opens straight away.
    await session.execute('localStorage.setItem("merkabo-pro-plus-session", arguments[0]); location.hash = "#/venta"; window.__oldPage = true; setTimeout(() => location.reload(), 0); return true', [shop.adminId]);
    await session.waitFor('return !window.__oldPage && document.querySelector("[data-sale-grid] button") !== null', 30_000);
  });

  afterAll(async () => {
    await session?.close();
    rmSync(root, { recursive: true, force: true });
  });

  test('one product sold: the confirmation shows the sale and the data file holds it', async () => {
    await session.execute(`
      const button = [...document.querySelectorAll('[data-sale-grid] button')].find((b) => b.textContent.includes('Aceite Fino'));
      button.click();
      return true;`);
    await session.waitFor('return document.querySelector(".sale-line") !== null');
    await session.execute('[...document.querySelectorAll(".sale-cart button")].find((b) => b.textContent.startsWith("Cobrar")).click(); return true');
    const heading = await session.waitFor<string>('const h = document.querySelector(".sale-done h2"); return h && h.textContent');
    expect(heading).toBe('Venta V-0001 registrada');
    expect(await session.execute<string>('return document.querySelector(".sale-done__summary").textContent')).toBe('Bs 15,50 · Efectivo');
    // Let the confirmation's short spring finish before looking at it.
    await session.waitFor('return document.querySelector(".sale-done").getAnimations().every((a) => a.playState === "finished")');
    await saveScreenshot('window-sale-confirmation.png', await session.screenshot());

    // The store writes the document 180 ms after the change.
    const deadline = Date.now() + 10_000;
    let stored: { sales: { number: string; total: number }[]; products: { name: string; stock: number }[] } | undefined;
    while (Date.now() < deadline) {
      stored = JSON.parse(readFileSync(dataFile(), 'utf8'));
      if (stored!.sales.length) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    expect(stored!.sales.map((s) => [s.number, s.total])).toEqual([['V-0001', 15.5]]);
    expect(stored!.products.find((p) => p.name.startsWith('Aceite'))!.stock).toBe(11);
  });
  test('a sale another program wrote shows on the open screen, and the next sale goes onto it', async () => {
    // Every command the page sends from now on.
    // The other writer (a phone through the mobile server, another program):
    // the stock changed in place and a sale with its own field names at the end.
    const stored = JSON.parse(readFileSync(dataFile(), 'utf8'));
    const rice = stored.products.find((p: { name: string }) => p.name.startsWith('Arroz'));
    rice.stock = 33;
    stored.sales.push({ id: 'movil-1', number: 'V-0002', items: [{ productId: rice.id, name: rice.name, qty: 7, price: 9 }], total: 63, paymentMethod: 'efectivo', createdAt: new Date().toISOString(), origen: 'telefono' });
    writeFileSync(`${dataFile()}.otro`, JSON.stringify(stored));
    renameSync(`${dataFile()}.otro`, dataFile());

    const riceButton = `[...document.querySelectorAll('[data-sale-grid] button')].find((b) => b.textContent.includes('Arroz'))`;
    await session.waitFor(`const b = ${riceButton}; return b && b.textContent.includes('33')`, 10_000);

    // The next sale goes onto the file as the page now knows it.
    await session.execute(`${riceButton}.click(); return true`);
    await session.waitFor('return document.querySelector(".sale-line") !== null');
    await session.execute('[...document.querySelectorAll(".sale-cart button")].find((b) => b.textContent.startsWith("Cobrar")).click(); return true');
    const heading = await session.waitFor<string>('const h = document.querySelector(".sale-done h2"); return h && h.textContent');
    expect(heading).toBe('Venta V-0003 registrada');
    const deadline = Date.now() + 10_000;
    let after = stored;
    while (Date.now() < deadline) {
      after = JSON.parse(readFileSync(dataFile(), 'utf8'));
      if (after.sales.length === 3) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    expect(after.sales.map((sale: { number: string }) => sale.number).sort()).toEqual(['V-0001', 'V-0002', 'V-0003']);
    expect(after.sales.find((sale: { id: string }) => sale.id === 'movil-1').origen).toBe('telefono');
    expect(after.products.find((p: { id: string }) => p.id === rice.id).stock).toBe(32);
  });
});
