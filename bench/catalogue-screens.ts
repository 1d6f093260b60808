// The work behind the products, dashboard and catalogue screens on a shop made
// by make-shop.py, timed with the screens' own functions (no page):
//
//   - the products filter for every prefix of a few typed words (one keystroke
//     each), on records seen before (the search text of a record is kept while
//     the record is unchanged) and on fresh records (the first keystroke after
//     a re-read that replaced every record);
//   - the dashboard's figures computed once from the collections (what a
//     change of the sales, the products or the movements costs it);
//   - the catalogue message and its chat address.
//
//   - the PDF of the products with a photo, written by the catalogue's own
//     builder with every photo as one 400 × 400 JPEG made by ImageMagick
//     (preparing the shop's photos on a canvas needs a page: the browser test
//     of the catalogue screen prints those figures), split into the pages
//     drawn per group and the file written at the end (the bytes then cross
//     the bridge as the raw body of the call, not as a list of numbers).

import { execFileSync } from 'node:child_process';
import { performance } from 'node:perf_hooks';
import { parseArgs } from 'node:util';
import {
  expectedCashAmount,
  lowStockProducts,
  normalizeDocument,
  openCashSession,
  salesByDayOfMonth,
  salesToday,
  summarizeSales,
  type MovementRecord,
} from '../ui/core';
import { cataloguePdf } from '../ui/desktop/catalogue/cataloguePdf';
import { catalogueMessage, whatsappUrl } from '../ui/desktop/catalogue/catalogueText';
import { latestMovements, paymentMethodsInOrder } from '../ui/desktop/dashboard/dashboard';
import { filterProducts } from '../ui/desktop/products/productList';
import { makeShopText, type ShopPreset } from '../ui/tests/helpers/shop';

const { values } = parseArgs({
  options: {
    preset: { type: 'string', default: 'large' },
    rounds: { type: 'string', default: '30' },
  },
  allowPositionals: true,
});
const rounds = Number(values.rounds);

function stats(label: string, samples: number[]): string {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (p: number) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
  return `${label}: p50 ${at(50).toFixed(2)} ms  p95 ${at(95).toFixed(2)} ms  max ${sorted[sorted.length - 1].toFixed(2)} ms  (${samples.length} samples)`;
}

function time(fn: () => unknown): number {
  const start = performance.now();
  fn();
  return performance.now() - start;
}

const doc = normalizeDocument(JSON.parse(makeShopText({ preset: values.preset as ShopPreset })));
console.log(
  `Shop "${values.preset}": ${doc.products.length} products, ${doc.products.filter((p) => p.image).length} photos, ` +
    `${doc.sales.length} sales, ${doc.movements.length} movements`,
);

// Products filter: every prefix of the words, as typed.
const words = [doc.products[7].name.split(' ')[0].toLowerCase(), doc.products[1234].name.slice(0, 12).toLowerCase(), 'zzq', '7790'];
const keystrokes: string[] = [];
for (const word of words) for (let i = 1; i <= word.length; i++) keystrokes.push(word.slice(0, i));
const filter = (search: string, products = doc.products) => filterProducts(products, { search, category: 'all', lowStockOnly: false });
const fresh: number[] = [];
for (let r = 0; r < rounds; r++) {
  const copies = doc.products.map((p) => ({ ...p }));
  fresh.push(time(() => filter(keystrokes[0], copies)));
}
for (let r = 0; r < 3; r++) for (const text of keystrokes) filter(text); // warm
const typed: number[] = [];
for (let r = 0; r < rounds; r++) for (const text of keystrokes) typed.push(time(() => filter(text)));
console.log(`  ${stats('products filter per keystroke           ', typed)}`);
console.log(`  ${stats('products filter, first after a re-read ', fresh)}`);

// Dashboard figures, each computed once as a change of its collection makes it.
const now = new Date();
const dashboard = {
  today: () => {
    const today = salesToday(doc.sales);
    return [summarizeSales(today), paymentMethodsInOrder(today)];
  },
  cash: () => {
    const session = openCashSession(doc);
    return session ? expectedCashAmount(session, doc.sales) : 0;
  },
  calendar: () => salesByDayOfMonth(doc.sales, now.getFullYear(), now.getMonth()),
  lowStock: () => lowStockProducts(doc.products).slice(0, 5),
  movements: () => latestMovements(doc.movements as MovementRecord[], 5),
};
const totals: number[] = [];
const parts: Record<string, number[]> = {};
for (let r = 0; r < rounds; r++) {
  let sum = 0;
  for (const [name, fn] of Object.entries(dashboard)) {
    const ms = time(fn);
    (parts[name] ??= []).push(ms);
    sum += ms;
  }
  totals.push(sum);
}
console.log(`  ${stats('dashboard, every figure once            ', totals)}`);
// The first round read every timestamp; later rounds find the movements' times kept.
console.log(`  dashboard, first round ${totals[0].toFixed(2)} ms (movements ${parts.movements?.[0].toFixed(2)} ms)`);
for (const [name, samples] of Object.entries(parts)) console.log(`    ${stats(name.padEnd(37), samples)}`);

// Catalogue message.
const message: number[] = [];
let text = '';
for (let r = 0; r < rounds; r++) message.push(time(() => (text = catalogueMessage(doc.products, doc.categories, doc.settings.businessName))));
console.log(`  ${stats('catalogue message                       ', message)}`);
console.log(`  message ${text.length} characters; chat address with it ${whatsappUrl(doc.settings.whatsappNumber, text).length} characters`);

// The PDF.
const jpeg = `data:image/jpeg;base64,${execFileSync('convert', ['-size', '400x400', 'plasma:', '-quality', '85', 'jpeg:-']).toString('base64')}`;
async function pdfFigures(): Promise<void> {
  // From one photo's end to the next one's start: the group's table drawn in between.
  const stretches: number[] = [];
  const start = performance.now();
  let photoEnd = 0;
  const bytes = await cataloguePdf(
    doc.products,
    doc.categories,
    doc.settings.businessName,
    () => {
      photoEnd = performance.now();
    },
    async () => {
      if (photoEnd) stretches.push(performance.now() - photoEnd);
      return { data: jpeg, ratio: 1 };
    },
  );
  const end = performance.now();
  console.log(`  PDF of ${stretches.length + 1} photos: ${(end - start).toFixed(0)} ms in all, ${(bytes.length / 1e6).toFixed(1)} MB (one photo repeated is stored once)`);
  console.log(`    ${stats('from one photo to the next (tables)    ', stretches)}`);
  console.log(`    after the last photo (last table, file written): ${(end - photoEnd).toFixed(0)} ms`);
}
await pdfFigures();
