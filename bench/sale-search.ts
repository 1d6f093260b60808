// Keystroke-to-paint of a screen's search (the sale screen's product search on a
// large shop by default; --screen productos or movimientos, --preset large).
//
//   bench/sale-search.sh [--products 20000] [--photos 500] [--keys 160]
//
// Needs the built interface (ui/dist) and host (build/merkabo-viz): run
// scripts/build.sh first. The shop comes from make-shop.py and is stored as the
// data file of a temporary PROGRAMDATA; Chromium reaches it through the real
// host program's commands (a 20 000-product document is far beyond the
// browser's local-storage limit). The interface is served by vite preview on
// 127.0.0.1:1420, under the same port lock as the browser tests.
//
// For every keystroke typed into "Buscar producto" the page records the time
// from the keystroke's event to the grid committed and laid out, plus the
// rendering of the next frame (rAF → the task after its paint): the work of
// one keystroke, without the wait for the display's next frame. The one-frame
// goal (16 ms) is judged on its p95. The same keystrokes typed into a bare text
// field in the same browser give the floor that the browser and the driver
// cost on this machine by themselves; "own work" is the time the input event
// spends in the sale screen (filter, React render and commit, forced layout).

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import type { Page } from 'playwright-core';
import { normalizeDocument, snapshotDocument } from '../ui/core';
import { launchBrowser } from '../ui/tests/helpers/browser';
import { useRealHostCommands } from '../ui/tests/helpers/hostCommands';
import { previewOrigin, setup as startPreview, teardown as stopPreview } from '../ui/tests/helpers/previewServer';
import { makeShopText, type ShopPreset } from '../ui/tests/helpers/shop';

const { values } = parseArgs({
  options: {
    products: { type: 'string', default: '20000' },
    photos: { type: 'string', default: '500' },
    keys: { type: 'string', default: '160' },
    screen: { type: 'string', default: 'venta' },
    preset: { type: 'string' },
  },
  allowPositionals: true,
});
const productCount = Number(values.products);
const photoCount = Number(values.photos);
const keyTarget = Number(values.keys);
const budgetMs = 16;

/** The screens with a search field whose list follows every keystroke. */
const screens: Record<string, { title: string; route: string; field: string; list: string }> = {
  venta: { title: 'Sale screen search', route: '/venta', field: 'Buscar producto', list: '[data-sale-grid]' },
  productos: { title: 'Products screen search', route: '/productos', field: 'Buscar productos', list: '[data-products-rows]' },
  movimientos: { title: 'Movements screen search', route: '/movimientos', field: 'Buscar movimientos', list: '.mk-content' },
};
const screen = screens[values.screen ?? 'venta'];
if (!screen) throw new Error(`--screen: ${Object.keys(screens).join(', ')}`);
const fieldSelector = `input[aria-label="${screen.field}"]`;

interface Sample {
  t0: number;
  /** Input event reached the page (capture), and left the page's own handlers (bubble). */
  ti?: number;
  tr?: number;
  t1?: number;
  tf?: number;
  t3?: number;
}

function percentile(sorted: number[], p: number): number {
  if (!sorted.length) return NaN;
  const rank = Math.ceil((p / 100) * sorted.length) - 1;
  return sorted[Math.min(sorted.length - 1, Math.max(0, rank))];
}

function describe(label: string, values: number[]): string {
  const sorted = [...values].sort((a, b) => a - b);
  const fmt = (v: number) => v.toFixed(1).padStart(6);
  return `${label}: p50 ${fmt(percentile(sorted, 50))} ms  p95 ${fmt(percentile(sorted, 95))} ms  max ${fmt(sorted[sorted.length - 1])} ms`;
}

/**
 * Types every query letter by letter and deletes it again with Backspace,
 * until count keystrokes were typed, recording the timing of each.
 */
async function measureTyping(page: Page, queries: string[], count: number): Promise<{ samples: Sample[]; longTasks: number[] }> {
  await page.evaluate(({ field, list }) => {
    const w = window as unknown as { __samples: Sample[]; __pending: Sample | null; __longTasks: number[] };
    w.__samples = [];
    w.__pending = null;
    // Work the page does later (a deferred list) shows as long tasks.
    w.__longTasks = [];
    new PerformanceObserver((entries) => {
      for (const entry of entries.getEntries()) w.__longTasks.push(entry.duration);
    }).observe({ type: 'longtask' });
    const input = document.querySelector<HTMLInputElement>(field)!;
    input.addEventListener('keydown', (event) => {
      w.__pending = { t0: event.timeStamp };
    }, true);
    // A keyboard sends a letter's keydown and its character together; the driver sends them as
    // two messages with a round trip between. The character's own event starts the keystroke then.
    input.addEventListener('keypress', (event) => {
      w.__pending = { t0: event.timeStamp };
    }, true);
    // Letters outside the driver's keyboard layout (é, ñ) arrive as text without a keydown.
    input.addEventListener('beforeinput', (event) => {
      w.__pending ??= { t0: event.timeStamp };
    }, true);
    document.addEventListener('input', () => {
      if (w.__pending) w.__pending.ti = performance.now();
    }, true);
    window.addEventListener('input', (event) => {
      const sample = w.__pending;
      if (event.target !== input || !sample) return;
      w.__pending = null;
      sample.tr = performance.now();
      const afterCommit = new MessageChannel();
      afterCommit.port1.onmessage = () => {
        document.querySelector(list)?.getBoundingClientRect();
        sample.t1 = performance.now();
        requestAnimationFrame(() => {
          sample.tf = performance.now();
          const afterPaint = new MessageChannel();
          afterPaint.port1.onmessage = () => {
            sample.t3 = performance.now();
            w.__samples.push(sample);
          };
          afterPaint.port2.postMessage(0);
        });
      };
      afterCommit.port2.postMessage(0);
    });
  }, { field: fieldSelector, list: screen.list });

  await page.locator(fieldSelector).click();
  let typed = 0;
  const press = async (key: string) => {
    const before = typed;
    if (key === 'Backspace') await page.keyboard.press(key);
    else await page.keyboard.type(key);
    typed += 1;
    await page.waitForFunction((n) => (window as unknown as { __samples: unknown[] }).__samples.length >= n, before + 1);
    // A short, varying pause, as between a person's keystrokes.
    await page.waitForTimeout(20 + ((typed * 37) % 60));
  };
  while (typed < count) {
    for (const query of queries) {
      for (const ch of query) await press(ch);
      for (let i = 0; i < query.length; i++) await press('Backspace');
      if (typed >= count) break;
    }
  }
  return page.evaluate(() => {
    const w = window as unknown as { __samples: Sample[]; __longTasks: number[] };
    return { samples: w.__samples, longTasks: w.__longTasks };
  });
}

async function main(): Promise<void> {
  const root = mkdtempSync(join(tmpdir(), 'merkabo-bench-'));
  const dataFolder = join(root, 'programdata', 'Merkabo VIZ Rari');
  mkdirSync(dataFolder, { recursive: true });
  // Stored as the desktop itself writes it (normalised, compact, its key order and number forms), so
  // opening the shop changes nothing and no write of the 25 MB document runs during the measurement.
  const generated = JSON.parse(
    values.preset ? makeShopText({ preset: values.preset as ShopPreset }) : makeShopText({ products: productCount, photos: photoCount }),
  );
  const text = JSON.stringify(snapshotDocument(normalizeDocument(generated)));
  const shop = JSON.parse(text) as { users: { id: string; username: string }[]; products: { name: string }[] };
  writeFileSync(join(dataFolder, 'data.json'), text);
  const admin = shop.users.find((u) => u.username === 'admin')!;

  // Search words taken from the shop itself: brand and product words that
  // match thousands of products, a few that match one, and one that matches none.
  const words = new Set<string>();
  for (const index of [7, 4111, 9973, 15013, 19001]) {
    const name = shop.products[index % shop.products.length].name;
    words.add(name.split(' ')[0].toLowerCase());
    words.add(name.split(' ').slice(0, 2).join(' ').toLowerCase());
  }
  words.add(shop.products[1234 % shop.products.length].name.split(' #')[1] ?? '12');
  words.add('zzq');
  const queries = [...words];

  await startPreview();
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1360, height: 860 }, locale: 'es-BO' });
    await useRealHostCommands(context, { PROGRAMDATA: join(root, 'programdata'), XDG_DATA_HOME: join(root, 'xdg') });
    await context.addInitScript((id: string) => localStorage.setItem('merkabo-pro-plus-session', id), admin.id);
    const page = await context.newPage();
    const loadStart = Date.now();
    await page.goto(`${previewOrigin}/#${screen.route}`);
    const search = page.locator(fieldSelector);
    await search.waitFor({ timeout: 120_000 });
    if (values.screen === 'venta') await page.locator('[data-sale-grid] button').first().waitFor({ timeout: 120_000 });
    const loadMs = Date.now() - loadStart;

    const { samples, longTasks } = await measureTyping(page, queries, keyTarget);
    if (values.screen === 'venta') {
      // The grid followed the typing: the last query was deleted again, so everything shows.
      if (!(await page.locator('[data-sale-grid] button').count())) throw new Error('La grilla quedó vacía al final');
      await search.fill('zzq');
      await page.getByText('Sin resultados.').waitFor();
      await search.fill('');
    }

    // The same keystrokes into a bare text field in the same browser: what the
    // browser and the driver cost by themselves on this machine.
    const bare = await context.newPage();
    await bare.setContent(`<input aria-label="${screen.field}"><div data-sale-grid data-products-rows class="mk-content"></div>`);
    const { samples: floor } = await measureTyping(bare, queries, keyTarget);

    const work = (list: Sample[]) => list.map((x) => x.t1! - x.t0 + (x.t3! - x.tf!));
    const p95 = percentile(work(samples).sort((a, b) => a - b), 95);
    const floorP95 = percentile(work(floor).sort((a, b) => a - b), 95);

    const shopName = values.preset ? `the ${values.preset} shop (${shop.products.length} products)` : `${productCount} products, ${photoCount} photos`;
    console.log(`${screen.title}: ${shopName}, ${samples.length} keystrokes in Chromium`);
    console.log(`  document loaded and grid shown in ${loadMs} ms`);
    console.log(`  ${describe('keystroke to paint, the screen       ', work(samples))}`);
    console.log(`  ${describe('keystroke to paint, bare text field  ', work(floor))}`);
    console.log(`  ${describe("the screen's own work in the event  ", samples.map((x) => x.tr! - x.ti!))}`);
    console.log(`  ${describe('keystroke to shown frame (wall)      ', samples.map((x) => x.t3! - x.t0))}`);
    console.log(`  p95 / one-frame budget (${budgetMs} ms): ${(p95 / budgetMs).toFixed(2)} (bare text field ${(floorP95 / budgetMs).toFixed(2)})`);
    const longest = longTasks.length ? Math.max(...longTasks) : 0;
    console.log(`  tasks over 50 ms while typing: ${longTasks.length}, the longest ${longest.toFixed(0)} ms`);
    await context.close();
  } finally {
    await browser.close();
    await stopPreview();
    rmSync(root, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
