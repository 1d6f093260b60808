// A phone on the shop's Wi-Fi, emulated in Chromium (touch, 390 × 844, a
// phone's user agent) against `merkabo-viz serve` on 127.0.0.1 with the large
// shop (3 000 products, 46 MB): bytes of the first load, of a poll while
// nothing changed and of one after a sale elsewhere, the cost of a keystroke
// in the inventory search on a 4× slowed CPU, and a sale from "Cobrar" to the
// confirmation next to the server's own time for a sale.
//
//   bench/phone.sh
//   BENCH_TRACE=/tmp/keys.json bench/phone.sh   (keeps the keystrokes' trace; the bare field's in keys.json.bare)
//   BENCH_UI_DIST=/other/ui/dist bench/phone.sh   (the interface from another
//       build, e.g. an older commit's, served in place of the embedded one:
//       compares screens against the same server; its first-load bytes are
//       not the server's)

import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { extname, join } from 'node:path';
import type { BrowserContext, Page, Request } from 'playwright-core';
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
        try {
          const response = await request.response();
          seen.push({ url: request.url(), method: request.method(), status: response?.status() ?? 0, bytes: await wireBytes(request) });
        } catch {
          // A request still finishing when the page closed at the end: not counted.
        }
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

/**
 * The same figures for the interface before the search drew only the field in
 * the key's frame (header, bars, chips and every row drew again, rows were
 * built anew for each search): BENCH_UI_DIST with that build, this machine.
 */
const BEFORE = { ownFrame: 34.2, ownFrameMax: 64.7, longestFollowing: 54.2, listSettled: 86.3 };

const CPU_SLOWDOWN = 4;

function loadAverage(): string {
  try {
    return readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
  } catch {
    return '?';
  }
}

interface TraceEvent {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  tdur?: number;
  pid: number;
  tid: number;
  args?: { name?: string; data?: { type?: string } };
}

/**
 * Types a word into the inventory search and measures each keystroke twice:
 *
 * - from a performance trace, the main thread's own CPU time from the key's
 *   task to the end of the first frame drawn after it, times the slowdown: what
 *   a phone 4× slower than this machine spends before the typed character
 *   shows, whatever else this machine is busy with; then the longest task that
 *   follows (the list catching up) and the time until the list is drawn;
 * - on the wall clock with the CPU slowed 4× (`Emulation.setCPUThrottlingRate`),
 *   from the key event to the frame after it: honest only on an idle machine.
 */
async function measureKeystrokes(page: Page, context: BrowserContext, traceSuffix = '') {
  const word = 'arroz integral';
  const search = page.getByLabel('Buscar producto');
  await search.click();
  await page.evaluate(() => {
    const w = window as unknown as { keyFrames: number[] };
    w.keyFrames = [];
    window.addEventListener(
      'keydown',
      (event) => {
        const pressed = event.timeStamp;
        requestAnimationFrame(() => setTimeout(() => w.keyFrames.push(performance.now() - pressed), 0));
      },
      true,
    );
  });
  const cdp = await context.newCDPSession(page);
  const press = async (key: string) => {
    await page.keyboard.press(key === ' ' ? 'Space' : key);
    await page.waitForTimeout(400);
  };

  // 1. The trace, at full speed (CPU time does not depend on the slowdown).
  const browser = context.browser()!;
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  for (let i = 0; i < KEYSTROKES; i++) await press(word[i % word.length]);
  const traceText = (await browser.stopTracing()).toString('utf8');
  if (process.env.BENCH_TRACE) writeFileSync(process.env.BENCH_TRACE + traceSuffix, traceText);
  const trace = JSON.parse(traceText) as { traceEvents: TraceEvent[] };
  const perKey = keystrokeCosts(trace.traceEvents);
  await search.fill('');
  await page.waitForTimeout(500);

  // 2. The wall clock with the CPU slowed.
  await page.evaluate(() => {
    (window as unknown as { keyFrames: number[] }).keyFrames = [];
  });
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: CPU_SLOWDOWN });
  for (let i = 0; i < KEYSTROKES; i++) await press(word[i % word.length]);
  const wall = await page.evaluate(() => (window as unknown as { keyFrames: number[] }).keyFrames);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  await cdp.detach();

  return {
    ownFrame: stats(perKey.map((k) => k.ownFrame * CPU_SLOWDOWN)),
    longestFollowing: stats(perKey.map((k) => k.longestFollowing * CPU_SLOWDOWN)),
    listSettled: stats(perKey.map((k) => k.listSettled * CPU_SLOWDOWN)),
    wall: stats(wall.length ? wall : [Number.NaN]),
  };
}

/**
 * Per keydown in the trace: the main thread's CPU milliseconds from the start
 * of the key's task to the end of the first task that painted after it, the
 * longest task in the 300 ms after that frame, and the CPU milliseconds until
 * the last paint in those 300 ms (the list drawn).
 */
function keystrokeCosts(events: TraceEvent[]) {
  const threadNames = new Map<string, string>();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threadNames.set(`${e.pid}:${e.tid}`, e.args?.name ?? '');
  const keyEvent = events.find((e) => e.name === 'EventDispatch' && e.args?.data?.type === 'keydown');
  if (!keyEvent) throw new Error('La traza no tiene pulsaciones de teclas');
  const main = (e: TraceEvent) => e.pid === keyEvent.pid && e.tid === keyEvent.tid;
  if (threadNames.get(`${keyEvent.pid}:${keyEvent.tid}`) !== 'CrRendererMain') throw new Error('Las teclas no llegaron al hilo principal');
  const tasks = events
    .filter((e) => main(e) && e.ph === 'X' && e.name === 'RunTask' && e.dur !== undefined)
    .sort((a, b) => a.ts - b.ts);
  const paints = events.filter((e) => main(e) && (e.name === 'Paint' || e.name === 'PrePaint' || e.name === 'Layerize')).map((e) => e.ts);
  const taskAt = (ts: number) => tasks.find((t) => t.ts <= ts && ts <= t.ts + t.dur!);
  const painted = (t: TraceEvent) => paints.some((p) => t.ts <= p && p <= t.ts + t.dur!);
  const cpu = (t: TraceEvent) => (t.tdur ?? t.dur!) / 1000;
  const keys = events.filter((e) => main(e) && e.name === 'EventDispatch' && e.args?.data?.type === 'keydown');
  return keys.flatMap((key) => {
    const first = tasks.indexOf(taskAt(key.ts)!);
    if (first < 0) return [];
    let own = 0;
    let i = first;
    for (; i < tasks.length; i++) {
      own += cpu(tasks[i]);
      if (i > first && painted(tasks[i])) break;
    }
    const frameEnd = i < tasks.length ? tasks[i].ts + tasks[i].dur! : key.ts;
    let longest = 0;
    let settled = own;
    let sum = own;
    for (let j = i + 1; j < tasks.length && tasks[j].ts < frameEnd + 300_000; j++) {
      sum += cpu(tasks[j]);
      longest = Math.max(longest, cpu(tasks[j]));
      if (painted(tasks[j])) settled = sum;
    }
    return [{ ownFrame: own, longestFollowing: longest, listSettled: settled }];
  });
}

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
};

/** Answers the interface's own files (everything but /api/) from a build folder. */
async function serveInterfaceFrom(context: BrowserContext, origin: string, folder: string): Promise<void> {
  await context.route(`${origin}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path.startsWith('/api/')) return route.continue();
    const file = join(folder, path === '/' ? 'index.html' : path);
    if (!file.startsWith(folder) || !existsSync(file)) return route.continue();
    return route.fulfill({ status: 200, body: readFileSync(file), contentType: CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' });
  });
}

async function main(): Promise<void> {
  process.stdout.write('Generando la tienda grande… ');
  const shop = makeShopText({ preset: 'large' });
  console.log(`${(shop.length / 1e6).toFixed(1)} MB`);
  const serve = await startServe(shop);
  const browser = await launchBrowser();
  try {
    const { page, context } = await openPhone(browser, 'about:blank');
    const otherInterface = process.env.BENCH_UI_DIST;
    if (otherInterface) {
      console.log(`Interfaz servida desde ${otherInterface}`);
      await serveInterfaceFrom(context, serve.origin, otherInterface);
    }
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
    const largest = Math.max(...unchanged.map((r) => r.bytes));
    console.log(
      `Consultas sin cambios: ${unchanged.length}, estados ${[...new Set(unchanged.map((r) => r.status))].join(', ')}, ` +
        `${unchanged.length ? `${kb(largest)} (${largest} bytes)` : '—'} la mayor (meta ≤ 1 KB, 304)`,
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
    const keys = await measureKeystrokes(page, context);
    console.log(
      `Tecla en la búsqueda, CPU 4× más lenta (tiempo de CPU del hilo principal × 4, de la tecla al cuadro que la muestra): ` +
        `mediana ${ms(keys.ownFrame.median)}, máx ${ms(keys.ownFrame.max)} (meta ≤ 16 ms; antes: mediana ${ms(BEFORE.ownFrame)}, máx ${ms(BEFORE.ownFrameMax)})`,
    );
    console.log(
      `  la lista sigue en los cuadros siguientes: tarea más larga mediana ${ms(keys.longestFollowing.median)} (antes ${ms(BEFORE.longestFollowing)}), ` +
        `lista dibujada ${ms(keys.listSettled.median)} de mediana (antes ${ms(BEFORE.listSettled)}), todo × 4`,
    );
    console.log(
      `  reloj de pared con la CPU 4× más lenta en esta máquina (carga ${loadAverage()}): de la tecla al cuadro mediana ${ms(keys.wall.median)}, máx ${ms(keys.wall.max)}`,
    );
    // The same keys in a page that holds only a search field of the same size:
    // what the browser itself spends on a key and its frame on this machine.
    const bare = await context.newPage();
    await bare.setViewportSize(page.viewportSize() ?? { width: 390, height: 844 });
    await bare.setContent('<input type="search" aria-label="Buscar producto" style="font-size:16px;width:300px;height:44px">');
    const floor = await measureKeystrokes(bare, context, '.bare');
    await bare.close();
    console.log(
      `  las mismas teclas en un campo de búsqueda solo, en una página vacía: mediana ${ms(floor.ownFrame.median)}, máx ${ms(floor.ownFrame.max)} ` +
        `(la pantalla del teléfono cuesta ${ms(keys.ownFrame.median - floor.ownFrame.median)} más por tecla)`,
    );
    const search = page.getByLabel('Buscar producto');
    await search.fill('');
    await page.waitForTimeout(500);
    const rows = await page.locator('.ph-product').count();
    const all = await page.locator('.ph-chip').first().innerText();
    console.log(`Filas dibujadas de la lista entera (${all}): ${rows} (lista en ventana)`);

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
