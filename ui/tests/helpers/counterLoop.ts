// The real window selling at the counter without pause, for the crash and
// soak tests: a medium shop with products of the test's own at the top of the
// sale grid, signing in, and a loop in the page that sells one unit, waits for
// the confirmation, notes its number and time, and starts the next sale.

import { saveScreenshot } from './screenshots';
import { makeShopText, type ShopPreset } from './shop';
import type { HostSession } from './webdriver';

type Rec = Record<string, unknown>;

export interface CounterProductSpec {
  id: string;
  name: string;
  stock: number;
}

/**
 * The medium shop (or the preset given, or the one MERKABO_WINDOW_SHOP names) with the given products first (their names begin with
 * digits, so they head the sale grid) and an open cash session.
 */
export function mediumShopWith(
  products: CounterProductSpec[],
  preset = (process.env.MERKABO_WINDOW_SHOP ?? 'medium') as ShopPreset,
): { text: string; adminId: string } {
  const document = JSON.parse(makeShopText({ preset })) as Rec;
  const now = new Date().toISOString();
  const added = products.map((p) => ({
    id: p.id, name: p.name, sku: '', categoryId: null, price: 2.5, cost: 1, stock: p.stock, minStock: 1,
    unit: 'unidad', createdAt: now, updatedAt: now,
  }));
  document.products = [...added, ...(document.products as Rec[])];
  const sessions = document.cashSessions as Rec[];
  if (!sessions.some((s) => !s.closedAt)) {
    document.cashSessions = [{ id: 'cs-prueba', openedAt: now, openingAmount: 100 }, ...sessions];
  }
  const admin = (document.users as Rec[]).find((u) => u.username === 'admin');
  return { text: JSON.stringify(document), adminId: String(admin?.id) };
}

/** Signs in as the account (as a computer that signed in before) and opens the sale screen. */
export async function openSaleScreen(session: HostSession, userId: string, timeoutMs = 180_000): Promise<void> {
  await session.waitFor('return typeof window.merkaboHost === "object" && document.readyState === "complete"', timeoutMs);
  await session.execute(
    'localStorage.setItem("merkabo-pro-plus-session", arguments[0]); location.hash = "#/venta"; window.__oldPage = true; setTimeout(() => location.reload(), 0); return true',
    [userId],
  );
  try {
    await session.waitFor('return !window.__oldPage && document.querySelector("[data-sale-grid] button") !== null', timeoutMs);
  } catch (error) {
    await saveScreenshot('window-sale-screen-not-shown.png', await session.screenshot()).catch(() => undefined);
    throw error;
  }
}

/** Starts selling one unit of the named product after another, in the page. */
export async function startSelling(session: HostSession, productName: string): Promise<void> {
  await session.execute(
    `const name = arguments[0];
     window.__sold = [];
     window.__stop = false;
     const wait = async (find, ms = 20000) => {
       const end = Date.now() + ms;
       for (;;) {
         const found = find();
         if (found) return found;
         if (Date.now() > end) throw new Error('tiempo agotado');
         await new Promise((r) => setTimeout(r, 15));
       }
     };
     (async () => {
       while (!window.__stop) {
         const button = await wait(() => [...document.querySelectorAll('[data-sale-grid] button')].find((b) => b.textContent.includes(name) && !b.disabled));
         button.click();
         await wait(() => document.querySelector('.sale-line'));
         [...document.querySelectorAll('.sale-cart button')].find((b) => b.textContent.startsWith('Cobrar')).click();
         const heading = await wait(() => { const h = document.querySelector('.sale-done h2'); return h && h.textContent; });
         window.__sold.push([heading.match(/V-\\d+/)[0], Date.now()]);
         [...document.querySelectorAll('.sale-done button')].find((b) => b.textContent.includes('Nueva venta')).click();
         await wait(() => !document.querySelector('.sale-done'));
       }
       window.__stopped = true;
     })().catch((error) => { window.__saleError = String(error); });
     return true;`,
    [productName],
  );
}

/** The sales confirmed on screen so far: number and the moment (ms since 1970). */
export async function confirmedSales(session: HostSession): Promise<{ sold: [string, number][]; error: string | null }> {
  return session.execute('return { sold: window.__sold ?? [], error: window.__saleError ?? null }');
}

/** Stops the loop after the sale under way. */
export async function stopSelling(session: HostSession): Promise<void> {
  await session.execute('window.__stop = true; return true');
  await session.waitFor('return window.__stopped === true || window.__saleError !== undefined', 30_000);
}
