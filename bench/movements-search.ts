// The movements screen on the large shop (63 000 movements, 3 000 products):
// what a keystroke in "Buscar movimientos" costs, in Node and in Chromium.
//
//   bench/movements-search.sh [--preset large] [--keys 80]
//
// Node part: building the list's search text once per change of data (product
// names through a Map), filtering it per keystroke, against looking each
// movement's product up with find() on every keystroke, and the CSV rows.
// Chromium part: the built interface (ui/dist) on the real host program's
// commands (the document is far beyond local storage), keystroke to painted
// frame for the same queries, judged on its p95 against one frame (16 ms).

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { parseArgs } from 'node:util';
import { normalizeDocument, snapshotDocument, type MovementRecord, type Product } from '../ui/core';
import {
  filterMovements,
  movementIndex,
  movementsByTime,
  movementsCsvRows,
  productNames,
} from '../ui/desktop/movements/movementsList';
import { launchBrowser } from '../ui/tests/helpers/browser';
import { useRealHostCommands } from '../ui/tests/helpers/hostCommands';
import { previewOrigin, setup as startPreview, teardown as stopPreview } from '../ui/tests/helpers/previewServer';
import { makeShopText, type ShopPreset } from '../ui/tests/helpers/shop';

const { values } = parseArgs({
  options: {
    preset: { type: 'string', default: 'large' },
    keys: { type: 'string', default: '80' },
  },
  allowPositionals: true,
});
const budgetMs = 16;

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  if (!sorted.length) return Number.NaN;
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

function line(label: string, samples: number[]): string {
  const fmt = (v: number) => v.toFixed(1).padStart(7);
  return `${label}: p50 ${fmt(percentile(samples, 50))} ms  p95 ${fmt(percentile(samples, 95))} ms  max ${fmt(Math.max(...samples))} ms`;
}

function timed<T>(run: () => T): [T, number] {
  const start = performance.now();
  const result = run();
  return [result, performance.now() - start];
}

/** Every prefix of every query, as typed letter by letter. */
function keystrokes(queries: string[], count: number): string[] {
  const texts: string[] = [];
  while (texts.length < count) {
    for (const query of queries) for (let i = 1; i <= query.length && texts.length < count; i++) texts.push(query.slice(0, i));
  }
  return texts;
}

function nodePart(movements: MovementRecord[], products: Product[], texts: string[]): void {
  const [names, namesMs] = timed(() => productNames(products));
  const [, orderMs] = timed(() => movementsByTime(movements));
  const [index, indexMs] = timed(() => movementIndex(movements, names));
  const perKey = texts.map((text) => timed(() => filterMovements(index, 'all', text))[1]);
  // What the list would cost with a find() per movement and per keystroke.
  const naive = texts.slice(0, 5).map((text) =>
    timed(() => {
      const needle = text.toLowerCase();
      return movements.filter((m) => `${products.find((p) => p.id === m.productId)?.name ?? ''} ${m.note}`.toLowerCase().includes(needle));
    })[1],
  );
  const [, csvMs] = timed(() => movementsCsvRows(movements, names));
  console.log(`Node, ${movements.length} movements, ${products.length} products`);
  console.log(`  once per change of data: names map ${namesMs.toFixed(1)} ms, order by time ${orderMs.toFixed(1)} ms, search text ${indexMs.toFixed(1)} ms`);
  console.log(`  ${line('filter per keystroke (index)     ', perKey)}`);
  console.log(`  ${line('filter per keystroke with find() ', naive)}`);
  console.log(`  CSV rows with signed changes: ${csvMs.toFixed(1)} ms`);
}

async function browserPart(adminId: string, root: string, queries: string[], keyCount: number): Promise<void> {
  await startPreview();
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1360, height: 860 }, locale: 'es-BO' });
    await useRealHostCommands(context, { PROGRAMDATA: join(root, 'programdata'), XDG_DATA_HOME: join(root, 'xdg') });
    await context.addInitScript((id: string) => localStorage.setItem('merkabo-pro-plus-session', id), adminId);
    const page = await context.newPage();
    const loadStart = Date.now();
    await page.goto(`${previewOrigin}/#/movimientos`);
    await page.locator('.movements-table tbody tr').first().waitFor({ timeout: 180_000 });
    const loadMs = Date.now() - loadStart;
    const rows = await page.locator('.movements-table tbody tr').count();

    // For each change of the field: from the keystroke's event to the list
    // committed and laid out, plus the next frame's rendering (rAF → the task
    // after its paint).
    await page.evaluate(() => {
      const w = window as unknown as { __samples: number[]; __t0: number | null };
      w.__samples = [];
      w.__t0 = null;
      const input = document.querySelector<HTMLInputElement>('input[aria-label="Buscar movimientos"]')!;
      const start = (event: Event) => {
        w.__t0 ??= event.timeStamp;
      };
      input.addEventListener('keydown', start, true);
      input.addEventListener('beforeinput', start, true);
      window.addEventListener('input', () => {
        const t0 = w.__t0;
        w.__t0 = null;
        if (t0 === null) return;
        const afterCommit = new MessageChannel();
        afterCommit.port1.onmessage = () => {
          document.querySelector('.movements-card')?.getBoundingClientRect();
          const t1 = performance.now();
          requestAnimationFrame(() => {
            const tf = performance.now();
            const afterPaint = new MessageChannel();
            afterPaint.port1.onmessage = () => w.__samples.push(t1 - t0 + (performance.now() - tf));
            afterPaint.port2.postMessage(0);
          });
        };
        afterCommit.port2.postMessage(0);
      });
    });
    const search = page.locator('input[aria-label="Buscar movimientos"]');
    await search.click();
    // Each query typed letter by letter and deleted again with Backspace, as a person corrects a search.
    let typed = 0;
    const press = async (key: string) => {
      const before = await page.evaluate(() => (window as unknown as { __samples: number[] }).__samples.length);
      if (key === 'Backspace') await page.keyboard.press(key);
      else await page.keyboard.type(key);
      typed += 1;
      await page
        .waitForFunction((n) => (window as unknown as { __samples: number[] }).__samples.length > n, before, { timeout: 120_000 })
        .catch(() => console.log(`  (no sample for the keystroke «${key}» after ${typed} keystrokes)`));
      await page.waitForTimeout(20 + ((typed * 37) % 60));
    };
    while (typed < keyCount) {
      for (const query of queries) {
        for (const ch of query) await press(ch);
        for (let i = 0; i < query.length; i++) await press('Backspace');
        if (typed >= keyCount) break;
      }
    }
    const samples = await page.evaluate(() => (window as unknown as { __samples: number[] }).__samples);
    console.log(`Chromium, movements screen, ${samples.length} keystrokes in "Buscar movimientos"`);
    console.log(`  document loaded and list shown in ${loadMs} ms; ${rows} table rows in the page`);
    console.log(`  ${line('keystroke to paint               ', samples)}`);
    console.log(`  p95 / one-frame budget (${budgetMs} ms): ${(percentile(samples, 95) / budgetMs).toFixed(2)}`);
    await context.close();
  } finally {
    await browser.close();
    await stopPreview();
  }
}

async function main(): Promise<void> {
  const generated = JSON.parse(makeShopText({ preset: values.preset as ShopPreset }));
  const text = JSON.stringify(snapshotDocument(normalizeDocument(generated)));
  const shop = JSON.parse(text) as { users: { id: string; username: string }[]; products: Product[]; movements: MovementRecord[] };

  // Words from the shop itself: product words that match thousands of rows, a note word, and one that matches none.
  const words = new Set<string>();
  for (const at of [7, 1111, 2222]) words.add(shop.products[at % shop.products.length].name.split(' ').slice(0, 2).join(' ').toLowerCase());
  words.add('venta');
  words.add('zzq');
  const texts = keystrokes([...words], Number(values.keys));

  nodePart(shop.movements, shop.products, texts);

  const root = mkdtempSync(join(tmpdir(), 'merkabo-bench-'));
  try {
    const dataFolder = join(root, 'programdata', 'Merkabo VIZ Rari');
    mkdirSync(dataFolder, { recursive: true });
    writeFileSync(join(dataFolder, 'data.json'), text);
    await browserPart(shop.users.find((u) => u.username === 'admin')!.id, root, [...words], Number(values.keys));
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
