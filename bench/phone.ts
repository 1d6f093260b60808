// A phone on the shop's Wi-Fi, emulated in Chromium (touch, 390 × 844, a
// phone's user agent) against `merkabo-viz serve` on 127.0.0.1 with the large
// shop (3 000 products, 46 MB): bytes of the first load, of a poll while
// nothing changed and of one after a sale elsewhere, the cost of a keystroke
// in the inventory search on a 4× slowed CPU, and a sale from "Cobrar" to the
// confirmation next to the server's own time for a sale.
//
//   bench/phone.sh

import type { Page, Request } from 'playwright-core';
import { launchBrowser } from '../ui/tests/helpers/browser';
import { makeShopText } from '../ui/tests/helpers/shop';
import { openPhone, signInOnPhone, startServe } from '../ui/tests/helpers/serveProcess';

const KEYSTROKES = Number(process.env.BENCH_KEYSTROKES ?? 12);
const SALES = Number(process.env.BENCH_SALES ?? 5);

const kb = (bytes: number) => `${(bytes / 1024).toFixed(1)} KB`;
const ms = (x: number) => `${x.toFixed(1)} ms`;

function stats(samples: number[]) {
  const sorted = [...samples].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
}

async function wireBytes(request: Request): Promise<number> {
  const sizes = await request.sizes();
  return sizes.responseBodySize + sizes.responseHeadersSize + sizes.requestHeadersSize + sizes.requestBodySize;
}

/** Records every finished request of the page with its bytes on the wire. */
function recorder(page: Page) {
  const seen: { url: string; method: string; status: number; bytes: number }[] = [];
  const pending: Promise<void>[] = [];
  page.on('requestfinished', (request) => {
    pending.push(
      (async () => {
        const response = await request.response();
        seen.push({ url: request.url(), method: request.method(), status: response?.status() ?? 0, bytes: await wireBytes(request) });
      })(),
    );
  });
  return {
    seen,
    settle: async () => {
      await Promise.all(pending);
    },
    clear: () => {
      seen.length = 0;
    },
  };
}

async function main(): Promise<void> {
  process.stdout.write('Generando la tienda grande… ');
  const shop = makeShopText({ preset: 'large' });
  console.log(`${(shop.length / 1e6).toFixed(1)} MB`);
  const serve = await startServe(shop);
  const browser = await launchBrowser();
  try {
    const { page, context } = await openPhone(browser, 'about:blank');
    const record = recorder(page);

    // 1. First load, up to the sign-in screen.
    await page.goto(`${serve.origin}/`);
    await page.getByText('Merkabo VIZ Móvil').waitFor();
    await page.waitForLoadState('networkidle');
    await record.settle();
    const firstLoad = record.seen.reduce((sum, r) => sum + r.bytes, 0);
    console.log(`Primera carga hasta el inicio de sesión: ${kb(firstLoad)} en ${record.seen.length} solicitudes (meta ≤ 150 KB)`);
    for (const r of record.seen) console.log(`    ${kb(r.bytes).padStart(9)}  ${new URL(r.url).pathname}`);

    // 2. Sign-in and the first catalogue.
    record.clear();
    await signInOnPhone(page);
    await page.locator('.ph-product').first().waitFor({ timeout: 60_000 });
    await page.waitForTimeout(500);
    await record.settle();
    const catalogue = record.seen.find((r) => r.url.includes('/api/products') && r.status === 200);
    console.log(`Catálogo al iniciar sesión: ${catalogue ? kb(catalogue.bytes) : '—'}`);

    // 3. Polls while nothing changes.
    record.clear();
    await page.waitForTimeout(6000);
    await record.settle();
    const unchanged = record.seen.filter((r) => r.url.includes('/api/products'));
    console.log(
      `Consultas sin cambios: ${unchanged.length}, estados ${[...new Set(unchanged.map((r) => r.status))].join(', ')}, ` +
        `${unchanged.length ? kb(Math.max(...unchanged.map((r) => r.bytes))) : '—'} la mayor (meta ≤ 1 KB, 304)`,
    );

    // 4. A poll after a sale made elsewhere (straight through the API).
    const login = await fetch(`${serve.origin}/api/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: 'admin', password: 'admin1234' }),
    });
    const { token } = (await login.json()) as { token: string };
    const catalogueText = await (
      await fetch(`${serve.origin}/api/products?images=0`, { headers: { Authorization: `Bearer ${token}` } })
    ).json();
    const products = (catalogueText as { products: { id: string; stock: number; name: string }[] }).products
      .filter((p) => p.stock >= 3)
      .sort((a, b) => b.stock - a.stock);
    record.clear();
    const serverTimes: number[] = [];
    for (let i = 0; i < SALES; i++) {
      const started = performance.now();
      const sold = await fetch(`${serve.origin}/api/sales`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify({ items: [{ productId: products[i].id, qty: 1 }], payment: 'efectivo' }),
      });
      await sold.text();
      serverTimes.push(performance.now() - started);
    }
    await page.waitForTimeout(3500);
    await record.settle();
    const changed = record.seen.filter((r) => r.url.includes('/api/products') && r.status === 200);
    console.log(`Consulta tras una venta en otro lugar: ${changed.length ? kb(Math.max(...changed.map((r) => r.bytes))) : '—'} (meta ≤ 150 KB)`);

    // 5. A keystroke in the inventory search, CPU 4× slower.
    const cdp = await context.newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
    const search = page.getByLabel('Buscar producto');
    await search.click();
    await page.evaluate(() => {
      const w = window as unknown as { keyDurations: number[] };
      w.keyDurations = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries() as PerformanceEventTiming[]) {
          if (entry.name === 'keydown' || entry.name === 'keypress' || entry.name === 'input' || entry.name === 'keyup') {
            w.keyDurations.push(entry.processingEnd - entry.startTime);
          }
        }
      }).observe({ type: 'event', durationThreshold: 16, buffered: false } as PerformanceObserverInit);
    });
    const rendered: number[] = [];
    const word = 'arroz integral';
    for (let i = 0; i < KEYSTROKES; i++) {
      const key = word[i % word.length];
      // A real key press; then until the next frame is drawn after it.
      await page.evaluate(() => {
        (window as unknown as { keyStarted: number }).keyStarted = performance.now();
      });
      await page.keyboard.press(key === ' ' ? 'Space' : key);
      const took = await page.evaluate(
        () =>
          new Promise<number>((resolve) =>
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - (window as unknown as { keyStarted: number }).keyStarted), 0)),
          ),
      );
      rendered.push(took);
      await page.waitForTimeout(150);
    }
    const eventTimes = await page.evaluate(() => (window as unknown as { keyDurations: number[] }).keyDurations);
    const keys = stats(rendered);
    console.log(`Tecla en la búsqueda (CPU 4× más lenta), de la tecla al cuadro dibujado: mediana ${ms(keys.median)}, máx ${ms(keys.max)} (meta ≤ 16 ms)`);
    const slow = stats(eventTimes.length ? eventTimes : [0]);
    console.log(
      `  eventos de teclado con 16 ms o más (Event Timing, procesamiento): ${eventTimes.length} de ${KEYSTROKES * 3}` +
        (eventTimes.length ? `, mediana ${ms(slow.median)}, máx ${ms(slow.max)}` : ''),
    );
    await search.fill('');
    await page.waitForTimeout(500);
    const rows = await page.locator('.ph-product').count();
    const all = await page.locator('.ph-chip').first().innerText();
    console.log(`Filas dibujadas de la lista entera (${all}): ${rows} (lista en ventana)`);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    await search.fill('');

    // 6. A sale from "Cobrar" to the confirmation.
    const phoneTimes: number[] = [];
    for (let i = 0; i < SALES; i++) {
      const name = products[SALES + i].name;
      await search.fill(name);
      await page.getByRole('button', { name: `Agregar ${name} a venta` }).first().click();
      await page.getByRole('button', { name: /Venta POS/ }).click();
      const button = page.getByRole('button', { name: /Completar Cobro/ });
      await button.waitFor();
      const took = await page.evaluate(async () => {
        const pressed = [...document.querySelectorAll('button')].find((b) => b.textContent?.startsWith('Completar Cobro'))!;
        const started = performance.now();
        pressed.click();
        await new Promise<void>((resolve) => {
          const check = () => {
            if ([...document.querySelectorAll('[role="dialog"]')].some((d) => d.textContent?.includes('¡Venta Registrada!'))) resolve();
            else requestAnimationFrame(check);
          };
          check();
        });
        return performance.now() - started;
      });
      phoneTimes.push(took);
      await page.getByRole('button', { name: 'Aceptar / Nueva Venta' }).click();
      await page.getByRole('navigation', { name: 'Secciones' }).getByRole('button', { name: 'Inventario' }).click();
    }
    const server = stats(serverTimes);
    const phone = stats(phoneTimes);
    console.log(`Venta, tiempo propio del servidor (POST directo): mediana ${ms(server.median)}, máx ${ms(server.max)}`);
    console.log(`Venta en el teléfono, de "Cobrar" a la confirmación: mediana ${ms(phone.median)}, máx ${ms(phone.max)} (${(phone.median / server.median).toFixed(2)}× el servidor; meta ≤ 1,5×)`);
    await context.close();
  } finally {
    await browser.close();
    await serve.stop();
  }
}

void main().catch((error) => {
  console.error(error);
  process.exit(1);
});
