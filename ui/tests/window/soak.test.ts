// The shop at work for a while: the real window sells at the counter on the
// medium shop while four phones, two through each of the window's listeners
// (http on 5000, https on 5001), sell, enter and take out stock and add
// products, back to back. At the end every sale, movement and product is in
// the file exactly once, each product's stock is its starting stock less
// everything sold plus everything entered, the desktop's screen shows what the
// file holds, the file parsed every time it was read, the page never showed a
// data error, and the web process's memory stayed flat.
// A minute here; scripts/soak.sh MINUTES runs it for longer.

import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, test } from 'vitest';
import { confirmedSales, mediumShopWith, openSaleScreen, startSelling, stopSelling } from '../helpers/counterLoop';
import { PhoneClient } from '../helpers/phoneClient';
import { lockPort } from '../helpers/portLock';
import { saveScreenshot } from '../helpers/screenshots';
import { HostSession } from '../helpers/webdriver';
import { hostPid, residentMiB, webProcessPid } from '../helpers/windowProcess';

type Rec = Record<string, unknown>;

const SECONDS = Number(process.env.MERKABO_SOAK_SECONDS ?? 60);
const appKey = 'Merkabo VIZ Rari';
const START_STOCK = 1_000_000;
const PRODUCTS = [
  { id: 'prod-soak-1', name: '0001 Arroz de la prueba larga', stock: START_STOCK },
  { id: 'prod-soak-2', name: '0002 Aceite de la prueba larga', stock: START_STOCK },
  { id: 'prod-soak-3', name: '0003 Azúcar de la prueba larga', stock: START_STOCK },
];

const root = mkdtempSync(join(tmpdir(), 'merkabo-soak-'));
const programData = join(root, 'programdata');
const dataJson = join(programData, appKey, 'data.json');
afterAll(() => rmSync(root, { recursive: true, force: true }));

interface PhoneSale {
  id: string;
  productId: string;
}
interface PhoneMovement {
  id: string;
  productId: string;
  type: 'entrada' | 'salida';
  qty: number;
}

/** What one phone did and had confirmed by the server. */
interface PhoneWork {
  sales: PhoneSale[];
  movements: PhoneMovement[];
  products: string[];
  refused: string[];
}

/** A phone working without pause until the time is up: sales, and (with the right) movements and new products. */
async function phoneAtWork(client: PhoneClient, who: string, manages: boolean, until: number): Promise<PhoneWork> {
  const work: PhoneWork = { sales: [], movements: [], products: [], refused: [] };
  const check = (what: string, reply: { status: number; body: Rec }) => {
    if (reply.status === 200 || reply.status === 201) return true;
    work.refused.push(`${who} ${what}: ${reply.status} ${JSON.stringify(reply.body)}`);
    return false;
  };
  for (let i = 0; Date.now() < until; i++) {
    const productId = PRODUCTS[i % PRODUCTS.length].id;
    const sale = await client.change('/api/sales', { items: [{ productId, qty: 1 }], payment: i % 2 ? 'qr' : 'efectivo', requestId: `${who}-venta-${i}` });
    if (check('venta', sale)) work.sales.push({ id: String((sale.body.sale as Rec).id), productId });
    if (!manages) continue;
    if (i % 3 === 0) {
      const type = i % 2 === 0 ? 'entrada' : 'salida';
      const qty = type === 'entrada' ? 5 : 2;
      const moved = await client.change('/api/movements', { productId, type, qty, note: `Prueba larga ${who}`, requestId: `${who}-mov-${i}` });
      if (check('movimiento', moved)) work.movements.push({ id: String((moved.body.movement as Rec).id), productId, type, qty });
    }
    if (i % 10 === 5) {
      const added = await client.change('/api/products', { name: `Prueba larga ${who} ${i}`, price: 4.5, cost: 2, stock: 3, requestId: `${who}-prod-${i}` });
      if (check('producto', added)) work.products.push(String((added.body.product as Rec).id));
    }
  }
  return work;
}

const countOf = <T>(values: T[]) => values.reduce((m, v) => m.set(v, (m.get(v) ?? 0) + 1), new Map<T, number>());

test(`the counter and four phones at work for ${SECONDS} s on the medium shop`, { timeout: 300_000 + SECONDS * 1500 }, async () => {
  mkdirSync(join(programData, appKey), { recursive: true });
  const shop = mediumShopWith(PRODUCTS);
  writeFileSync(dataJson, shop.text);
  const initialProducts = (JSON.parse(shop.text) as { products: Rec[] }).products.length;
  // The window's server for phones listens on 5000 and 5001: other checkouts' runs wait.
  const releases = [await lockPort(5000), await lockPort(5001)];
  const session = await HostSession.start({ PROGRAMDATA: programData, XDG_DATA_HOME: join(root, 'xdg') });
  const phones = [
    { who: 'A', client: new PhoneClient('http://127.0.0.1:5000'), user: ['admin', 'admin1234'], manages: true },
    { who: 'B', client: new PhoneClient('http://127.0.0.1:5000'), user: ['vendedor', 'vende1234'], manages: false },
    { who: 'C', client: new PhoneClient('https://127.0.0.1:5001'), user: ['admin', 'admin1234'], manages: true },
    { who: 'D', client: new PhoneClient('https://127.0.0.1:5001'), user: ['admin', 'admin1234'], manages: true },
  ];
  try {
    await openSaleScreen(session, shop.adminId);
    await phones[0].client.waitUntilServing();
    for (const phone of phones) await phone.client.signIn(phone.user[0], phone.user[1]);
    const webProcess = webProcessPid(hostPid(programData)!);
    expect(webProcess).not.toBeNull();

    // Everybody at work; meanwhile the file, the page's banner and the web process's memory are watched.
    const until = Date.now() + SECONDS * 1000;
    await startSelling(session, PRODUCTS[0].name);
    const working = Promise.all(phones.map((p) => phoneAtWork(p.client, p.who, p.manages, until)));
    const watched = { reads: 0, unreadable: [] as string[], banners: [] as string[], memory: [] as number[] };
    const warm = Date.now() + Math.min(15_000, (SECONDS * 1000) / 4);
    while (Date.now() < until) {
      const text = readFileSync(dataJson, 'utf8');
      watched.reads += 1;
      try {
        JSON.parse(text);
      } catch (error) {
        watched.unreadable.push(String(error));
      }
      const banner = await session.execute<string | null>('const b = document.querySelector(".mk-banner[role=alert]"); return b && b.textContent');
      if (banner) watched.banners.push(banner);
      if (Date.now() >= warm) watched.memory.push(residentMiB(webProcess!) ?? NaN);
      await new Promise((r) => setTimeout(r, 2000));
    }
    const work = await working;
    await stopSelling(session);
    const counter = await confirmedSales(session);
    expect(counter.error).toBeNull();
    expect(watched.unreadable).toEqual([]);
    expect(watched.banners).toEqual([]);
    expect(work.flatMap((w) => w.refused)).toEqual([]);

    const phoneSales = work.flatMap((w) => w.sales);
    const phoneMovements = work.flatMap((w) => w.movements);
    const addedProducts = work.flatMap((w) => w.products);
    const counterNumbers = counter.sold.map(([number]) => number);
    // Every one of them really worked while the others did.
    expect(counterNumbers.length).toBeGreaterThan(3);
    for (const w of work) expect(w.sales.length).toBeGreaterThan(3);

    // The counter writes 180 ms after a sale and merges what the phones wrote: wait until the file holds everything.
    const read = () => JSON.parse(readFileSync(dataJson, 'utf8')) as { sales: Rec[]; movements: Rec[]; products: Rec[] };
    let stored = read();
    const settle = Date.now() + 30_000;
    const holdsAll = (doc: typeof stored) => {
      const numbers = new Set(doc.sales.map((s) => s.number));
      const ids = new Set(doc.sales.map((s) => s.id));
      return counterNumbers.every((n) => numbers.has(n)) && phoneSales.every((s) => ids.has(s.id));
    };
    while (!holdsAll(stored) && Date.now() < settle) {
      await new Promise((r) => setTimeout(r, 500));
      stored = read();
    }
    await new Promise((r) => setTimeout(r, 2000));
    stored = read();

    // Every sale once, by number for the counter's and by id for the phones'; no number twice.
    const storedIds = countOf(stored.sales.map((s) => String(s.id)));
    const storedNumbers = countOf(stored.sales.map((s) => s.number).filter((n): n is string => typeof n === 'string'));
    expect([...storedIds.entries()].filter(([, n]) => n > 1)).toEqual([]);
    expect([...storedNumbers.entries()].filter(([, n]) => n > 1)).toEqual([]);
    for (const number of counterNumbers) expect(storedNumbers.get(number), number).toBe(1);
    for (const sale of phoneSales) expect(storedIds.get(sale.id), sale.id).toBe(1);
    // Every movement and every added product once.
    const movementIds = countOf(stored.movements.map((m) => String(m.id)));
    for (const movement of phoneMovements) expect(movementIds.get(movement.id), movement.id).toBe(1);
    const productIds = countOf(stored.products.map((p) => String(p.id)));
    expect([...productIds.entries()].filter(([, n]) => n > 1)).toEqual([]);
    for (const id of addedProducts) expect(productIds.get(id), id).toBe(1);
    expect(stored.products.length).toBe(initialProducts + addedProducts.length);

    // Stock = start − all sold + all entered − all taken out, product by product; one exit per sale.
    const soldOf = (productId: string) =>
      stored.sales.reduce((sum, s) => sum + (s.items as Rec[]).filter((i) => i.productId === productId).reduce((q, i) => q + Number(i.qty), 0), 0);
    const expected = new Map<string, number>();
    for (const product of PRODUCTS) {
      const counterSold = product.id === PRODUCTS[0].id ? counterNumbers.length : 0;
      const phoneSold = phoneSales.filter((s) => s.productId === product.id).length;
      expect(soldOf(product.id), product.name).toBe(counterSold + phoneSold);
      const moved = phoneMovements.filter((m) => m.productId === product.id).reduce((sum, m) => sum + (m.type === 'entrada' ? m.qty : -m.qty), 0);
      const stock = START_STOCK - counterSold - phoneSold + moved;
      expected.set(product.id, stock);
      expect(stored.products.find((p) => p.id === product.id)?.stock, product.name).toBe(stock);
      // The counter's exits name their sale; the server's say "Venta #<id>" in the note.
      const exits = stored.movements.filter((m) => m.productId === product.id && (m.saleId !== undefined || String(m.note).startsWith('Venta #')));
      expect(exits.length, product.name).toBe(counterSold + phoneSold);
    }

    // The desktop's products screen shows the file: its count and the three products' stock.
    await session.execute('location.hash = "#/productos"; return true');
    await session.waitFor(
      `const c = document.querySelector('[data-testid="products-count"]'); return c && c.textContent.endsWith(${JSON.stringify(` de ${stored.products.length}`)})`,
      15_000,
    );
    for (const product of PRODUCTS) {
      const shown = await session.waitFor<number>(
        `const row = [...document.querySelectorAll('.products-row')].find((r) => r.querySelector('.products-row__name')?.textContent === ${JSON.stringify(product.name)});
         if (!row) return null;
         const text = row.querySelector('td:nth-child(5)').textContent.trim().split(' ')[0];
         const value = Number(text.replace(/\\./g, '').replace(',', '.'));
         return value === ${expected.get(product.id)} ? value : null;`,
        15_000,
      );
      expect(shown, product.name).toBe(expected.get(product.id));
    }
    await saveScreenshot('soak-window-products.png', await session.screenshot());

    // Memory after the warm-up: no steady growth. The collector comes and
    // goes, so the first and the last third of the samples are compared by
    // their medians.
    const memory = watched.memory.filter((m) => Number.isFinite(m));
    const third = Math.max(1, Math.floor(memory.length / 3));
    const median = (list: number[]) => [...list].sort((a, b) => a - b)[Math.floor((list.length - 1) / 2)];
    const first = median(memory.slice(0, third));
    const last = median(memory.slice(-third));
    const peak = Math.max(...memory);
    console.log(
      `Prueba larga de ${SECONDS} s: mostrador ${counterNumbers.length} ventas; ` +
        work.map((w, i) => `teléfono ${phones[i].who} ${w.sales.length} ventas, ${w.movements.length} movimientos, ${w.products.length} productos`).join('; ') +
        `; archivo leído ${watched.reads} veces; memoria del proceso web ${first.toFixed(0)} → ${last.toFixed(0)} MiB (medianas del primer y el último tercio; pico ${peak.toFixed(0)} MiB)`,
    );
    expect(last).toBeLessThan(first * 1.25 + 128);
  } finally {
    for (const phone of phones) phone.client.close();
    await session.close();
    for (const release of releases) release();
  }
});
