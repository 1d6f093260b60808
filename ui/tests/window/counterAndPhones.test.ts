import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { launchBrowser } from '../helpers/browser';
import { counterShop, type CounterShop } from '../helpers/counterShop';
import { lockPort } from '../helpers/portLock';
import { saveScreenshot } from '../helpers/screenshots';
import { openPhone, signInOnPhone } from '../helpers/serveProcess';
import { HostSession } from '../helpers/webdriver';

// The counter and two phones sell the same products at the same time, for
// a minute: the window through its own screen, the phones through
// the window's own server for phones on 127.0.0.1. Every confirmed sale must
// be in the file once, the stock must be exact, and every screen must show the
// stock the file holds.

const appKey = 'Merkabo VIZ Rari';
const SELLING_MS = 60_000;
const PHONE_ORIGIN = 'http://127.0.0.1:5000';

type Rec = Record<string, unknown>;

interface Confirmed {
  /** Who sold it: "mostrador", "teléfono A", "teléfono B". */
  seller: string;
  productId: string;
  /** The desktop's sale number, or the id the server answered for a phone's sale. */
  number?: string;
  id?: string;
}

describe('the counter and two phones selling the same products', () => {
  let root: string;
  let shop: CounterShop;
  let session: HostSession | undefined;
  let browser: Browser | undefined;
  const releases: (() => void)[] = [];
  const dataFile = () => join(root, 'programdata', appKey, 'data.json');
  const readDocument = () => JSON.parse(readFileSync(dataFile(), 'utf8')) as Rec & { sales: Rec[]; products: Rec[]; movements: Rec[] };

  beforeAll(async () => {
    // The window's server for phones listens on 5000 and 5001: other checkouts' runs wait for these locks.
    releases.push(await lockPort(5000), await lockPort(5001));
    root = mkdtempSync(join(tmpdir(), 'merkabo-counter-phones-'));
    shop = counterShop({
      products: [
        { name: 'Arroz Grano de Oro', price: 9, stock: 400, sku: 'ARZ-1' },
        { name: 'Aceite Fino 900 ml', price: 15.5, stock: 400, sku: 'ACE-1' },
        { name: 'Azúcar Guabirá 1kg', price: 7.8, stock: 400, sku: 'AZU-1' },
      ],
      sessions: [{ openingAmount: 100 }],
    });
    mkdirSync(join(root, 'programdata', appKey), { recursive: true });
    writeFileSync(dataFile(), shop.text);
    session = await HostSession.start({ PROGRAMDATA: join(root, 'programdata'), XDG_DATA_HOME: join(root, 'xdg') });
    await session.waitFor('return typeof window.merkaboHost === "object" && document.readyState === "complete"', 60_000);
    // Signed in on this computer before: the application opens straight at the counter.
    await session.execute('localStorage.setItem("merkabo-pro-plus-session", arguments[0]); location.hash = "#/venta"; window.__oldPage = true; setTimeout(() => location.reload(), 0); return true', [shop.adminId]);
    await session.waitFor('return !window.__oldPage && document.querySelector("[data-sale-grid] button") !== null', 60_000);
    // The window's own server for phones, kept on this computer in a driven window.
    const deadline = Date.now() + 20_000;
    for (;;) {
      const answered = await fetch(`${PHONE_ORIGIN}/api/status`).then((r) => r.ok).catch(() => false);
      if (answered) break;
      if (Date.now() > deadline) throw new Error('El servidor para teléfonos de la ventana no respondió');
      await new Promise((r) => setTimeout(r, 200));
    }
    browser = await launchBrowser();
  }, 240_000);

  afterAll(async () => {
    await browser?.close();
    await session?.close();
    while (releases.length > 0) releases.pop()!();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  /** One sale of one unit at the counter, as the cashier makes it; its number from the confirmation. */
  async function sellAtCounter(name: string): Promise<string> {
    const s = session!;
    await s.waitFor(`return [...document.querySelectorAll('[data-sale-grid] button')].some((b) => b.textContent.includes(${JSON.stringify(name)}) && !b.disabled)`);
    await s.execute(
      `const button = [...document.querySelectorAll('[data-sale-grid] button')].find((b) => b.textContent.includes(arguments[0]));
       button.click();
       return true;`,
      [name],
    );
    await s.waitFor('return document.querySelector(".sale-line") !== null');
    await s.execute('[...document.querySelectorAll(".sale-cart button")].find((b) => b.textContent.startsWith("Cobrar")).click(); return true');
    const heading = await s.waitFor<string>('const h = document.querySelector(".sale-done h2"); return h && h.textContent');
    const number = /^Venta (\S+) registrada$/.exec(heading)?.[1];
    if (!number) throw new Error(`Confirmación inesperada: ${heading}`);
    await s.execute('[...document.querySelectorAll(".sale-done button")].find((b) => b.textContent === "Nueva venta").click(); return true');
    await s.waitFor('return document.querySelector(".sale-done") === null && document.querySelector("[data-sale-grid] button") !== null');
    return number;
  }

  /** One sale of one unit on a phone; the id is the one the server answered and the phone confirmed. */
  async function sellOnPhone(page: Page, name: string): Promise<string> {
    await nav(page, 'Inventario').click();
    await page.getByLabel('Buscar producto').fill(name);
    await page.getByRole('button', { name: `Agregar ${name} a venta` }).click();
    await nav(page, /Venta POS/).click();
    const answered = page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/sales');
    await page.getByRole('button', { name: /Completar Cobro/ }).click();
    const reply = (await (await answered).json()) as { sale?: { id?: unknown } };
    const receipt = page.getByRole('dialog', { name: '¡Venta Registrada!' });
    await receipt.waitFor();
    await receipt.getByRole('button', { name: 'Aceptar / Nueva Venta' }).click();
    if (typeof reply.sale?.id !== 'string') throw new Error(`Respuesta sin venta: ${JSON.stringify(reply)}`);
    return reply.sale.id;
  }

  function nav(page: Page, name: string | RegExp) {
    return page.getByRole('navigation', { name: 'Secciones' }).getByRole('button', { name });
  }

  test('every confirmed sale is in the file once, the stock is exact and every screen shows it', { timeout: 240_000 }, async () => {
    const names = new Map(shop.products.map((p) => [p.id, p.name]));
    const productIds = shop.products.map((p) => p.id);
    const { page: phoneA } = await openPhone(browser!, `${PHONE_ORIGIN}/`);
    const { page: phoneB } = await openPhone(browser!, `${PHONE_ORIGIN}/`, { width: 360, height: 640 });
    await signInOnPhone(phoneA);
    await signInOnPhone(phoneB, 'vendedor', 'vende1234');

    const confirmed: Confirmed[] = [];
    const until = Date.now() + SELLING_MS;
    // Each seller goes round the same products, each starting at another one.
    const seller = async (who: string, start: number, sell: (name: string) => Promise<Pick<Confirmed, 'id' | 'number'>>) => {
      for (let i = start; Date.now() < until; i++) {
        const productId = productIds[i % productIds.length];
        confirmed.push({ seller: who, productId, ...(await sell(names.get(productId)!)) });
      }
    };
    await Promise.all([
      seller('mostrador', 0, async (name) => ({ number: await sellAtCounter(name) })),
      seller('teléfono A', 1, async (name) => ({ id: await sellOnPhone(phoneA, name) })),
      seller('teléfono B', 2, async (name) => ({ id: await sellOnPhone(phoneB, name) })),
    ]);
    const bySeller = (who: string) => confirmed.filter((c) => c.seller === who);
    // Each of the three really sold while the others did.
    for (const who of ['mostrador', 'teléfono A', 'teléfono B']) expect(bySeller(who).length, who).toBeGreaterThan(2);

    // The counter writes its document 180 ms after a change and merges what the phones wrote.
    const counterNumbers = bySeller('mostrador').map((c) => c.number!);
    const phoneIds = confirmed.filter((c) => c.id !== undefined).map((c) => c.id!);
    const deadline = Date.now() + 20_000;
    while (Date.now() < deadline) {
      const current = readDocument();
      const numbers = new Set(current.sales.map((s) => s.number));
      const ids = new Set(current.sales.map((s) => s.id));
      if (counterNumbers.every((n) => numbers.has(n)) && phoneIds.every((id) => ids.has(id))) break;
      await new Promise((r) => setTimeout(r, 200));
    }
    // Settled: nothing more is written once both sides are in the file.
    await new Promise((r) => setTimeout(r, 2000));
    const stored = readDocument();

    // Every confirmed sale once: by id, by number; no other sale, no number twice.
    const count = <T>(values: T[]) => values.reduce((m, v) => m.set(v, (m.get(v) ?? 0) + 1), new Map<T, number>());
    const storedIds = count(stored.sales.map((s) => s.id));
    const storedNumbers = count(stored.sales.map((s) => s.number).filter((n) => n !== undefined));
    expect(stored.sales.length).toBe(confirmed.length);
    expect([...storedIds.values()].every((n) => n === 1)).toBe(true);
    expect([...storedNumbers.entries()].filter(([, n]) => n > 1)).toEqual([]);
    for (const number of counterNumbers) expect(storedNumbers.get(number), number).toBe(1);
    for (const id of phoneIds) expect(storedIds.get(id), id).toBe(1);
    // Each stored sale sold what its seller sold.
    const saleOf = new Map(stored.sales.map((s) => [(s.number as string | undefined) ?? (s.id as string), s]));
    for (const c of confirmed) {
      const sale = saleOf.get(c.number ?? c.id!)!;
      expect((sale.items as Rec[]).map((item) => [item.productId, item.qty]), c.number ?? c.id).toEqual([[c.productId, 1]]);
    }
    // One stock exit per sale, no more.
    const exits = stored.movements.filter((m) => m.type === 'out' || m.type === 'salida');
    expect(exits.length).toBe(confirmed.length);

    // Stock = initial − everything sold, product by product.
    const fileStock = new Map(stored.products.map((p) => [p.id as string, p.stock as number]));
    for (const product of shop.products) {
      const sold = confirmed.filter((c) => c.productId === product.id).length;
      expect(fileStock.get(product.id), product.name).toBe(product.stock - sold);
    }

    // The counter's product screen shows the file's stock.
    await session!.execute('location.hash = "#/productos"; return true');
    for (const product of shop.products) {
      const expected = `${fileStock.get(product.id)} unidad`;
      // The last text read, so a failure says what the screen showed.
      const shown = await session!
        .waitFor<string>(
          `const row = [...document.querySelectorAll('.products-row')].find((r) => r.querySelector('.products-row__name')?.textContent === ${JSON.stringify(product.name)});
           const text = row ? row.querySelector('td:nth-child(5)').textContent.trim() : '';
           return text === ${JSON.stringify(expected)} ? text : null;`,
          10_000,
        )
        .catch(async () =>
          session!.execute<string>(
            `const row = [...document.querySelectorAll('.products-row')].find((r) => r.querySelector('.products-row__name')?.textContent === ${JSON.stringify(product.name)});
             return row ? row.querySelector('td:nth-child(5)').textContent.trim() : '(sin fila)';`,
          ),
        );
      expect(shown, product.name).toBe(expected);
    }
    await saveScreenshot('counter-and-phones-window.png', await session!.screenshot());

    // Each phone's inventory shows the file's stock (after its next poll).
    for (const [page, label] of [
      [phoneA, 'a'],
      [phoneB, 'b'],
    ] as const) {
      await nav(page, 'Inventario').click();
      await page.getByLabel('Buscar producto').fill('');
      for (const product of shop.products) {
        await expect
          .poll(async () => (await page.locator('.ph-product').filter({ hasText: product.name }).locator('.ph-product__stock strong').innerText()).trim(), {
            timeout: 10_000,
          })
          .toBe(String(fileStock.get(product.id)));
      }
      await saveScreenshot(`counter-and-phones-phone-${label}.png`, await page.screenshot());
    }
    console.log(
      `Vendido en ${SELLING_MS / 1000} s: mostrador ${bySeller('mostrador').length}, teléfono A ${bySeller('teléfono A').length}, teléfono B ${bySeller('teléfono B').length}`,
    );
  });
});
