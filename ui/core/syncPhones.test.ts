// The desktop's saves against phones selling without pause, all real: the
// host's store through `merkabo-viz invoke`, the mobile server `merkabo-viz
// serve` on 127.0.0.1, phones posting sales to it. The desktop's save applies
// its changes under the file's exclusive lock, merged with whatever the phones
// wrote, so no phone write can make it start over: every desktop sale is in
// the file soon after it was made, every sale once, every stock exact.

import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, test } from 'vitest';
import { hostBackend, type AppStore, type HostInvoke } from './index';
import { binaryInvoke, hostBinaryExists } from '../tests/helpers/binaryHost';
import { MemoryStorage } from '../tests/helpers/coreStore';
import { startServe, type ServeProcess } from '../tests/helpers/serveProcess';
import { makeShopText, type ShopPreset } from '../tests/helpers/shop';
import { createAppStore } from './store';

interface Product {
  id: string;
  stock: number;
}

let serve: ServeProcess | null = null;
/** How long each host call took, in milliseconds, and when each started. */
const callTimes: number[] = [];
const callStarts: number[] = [];
afterEach(async () => {
  await serve?.stop();
  serve = null;
});

async function signInPhone(origin: string): Promise<string> {
  const reply = await fetch(`${origin}/api/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'vendedor', password: 'vende1234' }),
  });
  expect(reply.status).toBe(200);
  return ((await reply.json()) as { token: string }).token;
}

/**
 * One phone sale of one unit. Sent again, as the phone app does, when the
 * connection drops before the answer (a kept-alive connection the server
 * closed): its request id makes the server keep it once.
 */
async function phoneSale(origin: string, token: string, productId: string, requestId: string): Promise<void> {
  for (let attempt = 0; ; attempt++) {
    let reply: Response;
    try {
      reply = await fetch(`${origin}/api/sales`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify({ items: [{ productId, qty: 1 }], payment: 'efectivo', requestId }),
      });
    } catch (error) {
      if (attempt < 5) continue;
      throw error;
    }
    const text = await reply.text();
    if (reply.status !== 200 && reply.status !== 201) throw new Error(`venta del teléfono: ${reply.status} ${text}`);
    return;
  }
}

/**
 * The shop on a running server and a desktop store on the same data folder,
 * hydrated, with a cash session open.
 */
async function shopWithServer(preset: ShopPreset): Promise<{ store: AppStore; products: Product[]; server: ServeProcess }> {
  // Eight products with stock for a day of selling on every side.
  const document = JSON.parse(makeShopText({ preset })) as { products: Product[] };
  for (const product of document.products.slice(0, 8)) product.stock = 100_000;
  const server = await startServe(JSON.stringify(document));
  serve = server;
  const programData = server.dataFile.replace(/\/Merkabo VIZ Rari\/data\.json$/, '');
  const invoke = binaryInvoke(programData);
  // Each call here is a process of its own (the window answers in-process):
  // how long one takes on this machine right now is part of every figure.
  const timed: HostInvoke = async (name, args) => {
    const started = performance.now();
    callStarts.push(started);
    try {
      return await invoke(name, args);
    } finally {
      callTimes.push(performance.now() - started);
    }
  };
  const store = createAppStore({ backend: hostBackend(timed), session: new MemoryStorage() });
  await store.getState().hydrate();
  expect(store.getState().persistenceError).toBeNull();
  if (!store.getState().cashSessions.some((session) => session.closedAt === undefined)) store.getState().openCash(0);
  await store.getState().flushPendingSave();
  // Products with stock to spare, sold by both sides.
  const products = store
    .getState()
    .products.filter((p) => p.stock === 100_000)
    .map((p) => ({ id: p.id, stock: p.stock }));
  expect(products).toHaveLength(8);
  return { store, products, server };
}

function countIds(list: unknown): Map<string, number> {
  const counts = new Map<string, number>();
  for (const record of list as { id: string }[]) counts.set(record.id, (counts.get(record.id) ?? 0) + 1);
  return counts;
}

describe.skipIf(!hostBinaryExists)('phones selling without pause while the desktop sells', () => {
  test(
    'four phones for a minute: every desktop sale reaches the file in its own save, every sale once, stock exact',
    async () => {
      const { store, products, server } = await shopWithServer('small');
      const before = server.readDocument();
      const salesBefore = (before.sales as unknown[]).length;
      const tokens = await Promise.all([0, 1, 2, 3].map(() => signInPhone(server.origin)));

      const sold = new Map<string, number>();
      const count = (id: string) => sold.set(id, (sold.get(id) ?? 0) + 1);
      let phoneSales = 0;
      const until = Date.now() + 60_000;
      const phones = tokens.map(async (token, phone) => {
        for (let i = 0; Date.now() < until; i++) {
          const product = products[(phone + i) % products.length];
          await phoneSale(server.origin, token, product.id, `phone-${phone}-${i}`);
          count(product.id);
          phoneSales += 1;
        }
      });

      // The desktop sells one unit every 1.5 s; each sale is looked for in
      // the file from the moment the sale is confirmed.
      const delays: number[] = [];
      const desktopIds: string[] = [];
      const callsWaited: number[] = [];
      const desktop = (async () => {
        for (let i = 0; Date.now() < until - 2_000; i++) {
          const product = products[i % products.length];
          const sale = store.getState().registerSale({ items: [{ productId: product.id, qty: 1 }], payment: 'efectivo' });
          const confirmed = performance.now();
          count(product.id);
          desktopIds.push(sale.id);
          for (;;) {
            if (readFileSync(server.dataFile, 'utf8').includes(`"${sale.id}"`)) break;
            if (performance.now() - confirmed > 10_000) throw new Error(`la venta ${sale.id} no llegó al archivo`);
            await new Promise((resolve) => setTimeout(resolve, 25));
          }
          const landed = performance.now();
          delays.push(landed - confirmed);
          callsWaited.push(callStarts.filter((t) => t >= confirmed && t <= landed).length);
          await new Promise((resolve) => setTimeout(resolve, 1_500));
        }
      })();
      // The desktop's own re-reads keep going, as in the window.
      const ticker = setInterval(() => void store.getState().refreshFromDisk(), 1_500);
      try {
        await Promise.all([...phones, desktop]);
      } finally {
        clearInterval(ticker);
      }
      await store.getState().flushPendingSave();

      const sorted = [...callTimes].sort((x, y) => x - y);
      const medianCall = sorted[Math.floor(sorted.length / 2)];
      console.log(
        `phone sales ${phoneSales}, desktop sales ${desktopIds.length}, one host call ${Math.round(medianCall)} ms (median), ` +
          `into the file after (ms): ${delays.map((d) => Math.round(d)).join(' ')}`,
      );
      expect(phoneSales).toBeGreaterThan(40);
      expect(desktopIds.length).toBeGreaterThan(5);
      // Each sale is in the file after the calls it may wait behind (the
      // re-read or the read after a merged save under way, its own save),
      // whatever the phones do meanwhile: no save has to start over. The
      // whole-document save, which phones outrun, would not keep to this.
      // (Each call here is a process; in the window it is a fraction of it.)
      console.log(`host calls started from a sale to the file: ${callsWaited.join(' ')}`);
      expect(Math.max(...callsWaited)).toBeLessThanOrEqual(3);

      const after = server.readDocument();
      const ids = countIds(after.sales);
      expect((after.sales as unknown[]).length).toBe(salesBefore + phoneSales + desktopIds.length);
      expect([...ids.values()].every((n) => n === 1)).toBe(true);
      for (const id of desktopIds) expect(ids.get(id)).toBe(1);
      const stockAfter = new Map((after.products as Product[]).map((p) => [p.id, p.stock]));
      for (const product of products) expect(stockAfter.get(product.id)).toBe(product.stock - (sold.get(product.id) ?? 0));
    },
    180_000,
  );
  // Each phone sale rewrites the 20 MB file: about three and a half minutes
  // on two cores, so it runs when asked for (MERKABO_LONG_TESTS=1).
  test.skipIf(!process.env.MERKABO_LONG_TESTS)(
    'the medium shop: 1 000 phone sales interleaved with desktop sales, every sale and movement once, stock exact',
    async () => {
      const { store, products, server } = await shopWithServer('medium');
      const before = server.readDocument();
      const salesBefore = (before.sales as unknown[]).length;
      const movementsBefore = (before.movements as unknown[]).length;
      const tokens = await Promise.all([0, 1, 2, 3].map(() => signInPhone(server.origin)));
      const sold = new Map<string, number>();
      const count = (id: string) => sold.set(id, (sold.get(id) ?? 0) + 1);

      const PHONE_SALES = 1_000;
      let sent = 0;
      const phones = tokens.map(async (token, phone) => {
        while (sent < PHONE_SALES) {
          const i = sent++;
          const product = products[i % products.length];
          await phoneSale(server.origin, token, product.id, `phone-${phone}-${i}`);
          count(product.id);
        }
      });
      // The desktop sells between the phones' sales and re-reads as the window does.
      const desktopIds: string[] = [];
      let phonesDone = false;
      const desktop = (async () => {
        for (let i = 0; !phonesDone; i++) {
          const product = products[(i * 3) % products.length];
          desktopIds.push(store.getState().registerSale({ items: [{ productId: product.id, qty: 1 }], payment: 'qr' }).id);
          count(product.id);
          await new Promise((resolve) => setTimeout(resolve, 700));
        }
      })();
      const ticker = setInterval(() => void store.getState().refreshFromDisk(), 1_500);
      try {
        await Promise.all(phones);
        phonesDone = true;
        await desktop;
      } finally {
        clearInterval(ticker);
      }
      await store.getState().flushPendingSave();
      await store.getState().refreshFromDisk();
      console.log(`medium shop: ${PHONE_SALES} phone sales and ${desktopIds.length} desktop sales`);
      expect(desktopIds.length).toBeGreaterThan(10);

      const after = server.readDocument();
      const sales = countIds(after.sales);
      expect((after.sales as unknown[]).length).toBe(salesBefore + PHONE_SALES + desktopIds.length);
      expect([...sales.values()].every((n) => n === 1)).toBe(true);
      for (const id of desktopIds) expect(sales.get(id)).toBe(1);
      // One stock exit per sale, none twice.
      const movements = countIds(after.movements);
      expect((after.movements as unknown[]).length).toBe(movementsBefore + PHONE_SALES + desktopIds.length);
      expect([...movements.values()].every((n) => n === 1)).toBe(true);
      const stockAfter = new Map((after.products as Product[]).map((p) => [p.id, p.stock]));
      for (const product of products) expect(stockAfter.get(product.id)).toBe(product.stock - (sold.get(product.id) ?? 0));
      // The desktop's store ends where the file is.
      const state = store.getState();
      expect(state.sales.length).toBe((after.sales as unknown[]).length);
      for (const product of products) expect(state.products.find((p) => p.id === product.id)?.stock).toBe(stockAfter.get(product.id));
    },
    600_000,
  );
});
