// The movements screen's list on the large shop (63 000 movements, 3 000
// products): building the list's search text once per change of data
// (product names through a Map), filtering it per keystroke, against looking
// each movement's product up with find() on every keystroke, and the CSV rows.
//
//   bench/movements-search.sh [--preset large] [--keys 80]

import { performance } from 'node:perf_hooks';
import { parseArgs } from 'node:util';
import { normalizeDocument, snapshotDocument, type MovementRecord, type Product } from '../ui/core';
import {
  filterMovements,
  narrowMovements,
  type MovementFilterResult,
  movementIndex,
  movementsByTime,
  movementsCsvRows,
  productNames,
} from '../ui/desktop/movements/movementsList';
import { makeShopText, type ShopPreset } from '../ui/tests/helpers/shop';

const { values } = parseArgs({
  options: {
    preset: { type: 'string', default: 'large' },
    keys: { type: 'string', default: '80' },
  },
  allowPositionals: true,
});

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
  // As the screen filters: each key typed at the end starts from the rows the previous key left.
  let previous: MovementFilterResult | null = null;
  const narrowed = texts.map((text) => {
    const [result, ms] = timed(() => narrowMovements(index, 'all', text, previous));
    previous = result;
    return ms;
  });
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
  console.log(`  ${line('filter per keystroke (index), afresh', perKey)}  (one frame: 16 ms)`);
  console.log(`  ${line('narrowed from the previous key      ', narrowed)}`);
  console.log(`  ${line('filter per keystroke with find()   ', naive)}`);
  console.log(`  CSV rows with signed changes: ${csvMs.toFixed(1)} ms`);
}

async function main(): Promise<void> {
  const generated = JSON.parse(makeShopText({ preset: values.preset as ShopPreset }));
  const text = JSON.stringify(snapshotDocument(normalizeDocument(generated)));
  const shop = JSON.parse(text) as { products: Product[]; movements: MovementRecord[] };

  // Words from the shop itself: product words that match thousands of rows, a note word, and one that matches none.
  const words = new Set<string>();
  for (const at of [7, 1111, 2222]) words.add(shop.products[at % shop.products.length].name.split(' ').slice(0, 2).join(' ').toLowerCase());
  words.add('venta');
  words.add('zzq');
  const texts = keystrokes([...words], Number(values.keys));

  nodePart(shop.movements, shop.products, texts);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
