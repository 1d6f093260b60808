// The reports screen computes a period's report once per change of period or
// of the sales (the screen memoises it); this measures that computation on
// the large shop, with phone sales appended as the server appends them, and
// the CSV rows and the PDF of the longest period.
//
//   bench/report-periods.sh [--preset large] [--rounds 20]
//
// Figures are Node's on this machine; the web view runs the same code.

import { parseArgs } from 'node:util';
import { csvFileText, normalizeDocument, type SaleRecord } from '../ui/core';
import { buildReport, PERIODS, reportCsvRows } from '../ui/desktop/reports/reportData';
import { reportPdfBytes } from '../ui/desktop/reports/reportPdf';
import { applyServerSale } from '../ui/tests/helpers/serverRecords';
import { makeShopText, type ShopPreset } from '../ui/tests/helpers/shop';

const { values } = parseArgs({
  options: { preset: { type: 'string', default: 'large' }, rounds: { type: 'string', default: '20' } },
  allowPositionals: true,
});
const rounds = Number(values.rounds);

function stats(label: string, samples: number[]): string {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (p: number) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
  return `${label.padEnd(34)} p50 ${at(50).toFixed(1).padStart(7)} ms   p95 ${at(95).toFixed(1).padStart(7)} ms   max ${sorted[sorted.length - 1].toFixed(1).padStart(7)} ms`;
}

const raw = JSON.parse(makeShopText({ preset: values.preset as ShopPreset })) as Record<string, unknown> & { products: { id: string; stock: number }[] };
// A few hundred phone sales over the last days, appended at the end.
let next = 0;
for (let i = 0; i < 300; i++) {
  while (raw.products[next % raw.products.length].stock < 1) next++;
  const product = raw.products[next++ % raw.products.length];
  const when = new Date(Date.now() - (i % 20) * 86_400_000 - i * 60_000).toISOString().replace('Z', '123456+00:00');
  applyServerSale(raw, [{ productId: product.id, qty: 1 }], i % 3 === 0 ? 'qr' : 'efectivo', 0, when);
}
const sales = normalizeDocument(JSON.parse(JSON.stringify(raw))).sales as SaleRecord[];
const first = sales.reduce((min, s) => Math.min(min, Date.parse(s.createdAt)), Infinity);
console.log(`${sales.length} ventas desde ${new Date(first).toISOString().slice(0, 10)} (${Math.round((Date.now() - first) / 86_400_000)} días)`);

// Warm up the engine once, as a screen that has been open a moment.
for (const p of PERIODS) buildReport(sales, p.key);

// A change of period on the same sales, and the first report after a new
// sale (new list, same records) or a re-read of the file (all records new).
for (const p of PERIODS) {
  const switched: number[] = [];
  const changed: number[] = [];
  const reread: number[] = [];
  let count = 0;
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now();
    count = buildReport(sales, p.key).subset.length;
    switched.push(performance.now() - t0);
    // A new sale: a new list holding the same records and one more.
    const fresh = [{ ...sales[0], id: `nueva-${r}` }, ...sales];
    const t1 = performance.now();
    buildReport(fresh, p.key);
    changed.push(performance.now() - t1);
    // The file read again after a phone's change: every record is new.
    const copies = sales.map((sale) => ({ ...sale }));
    const t2 = performance.now();
    buildReport(copies, p.key);
    reread.push(performance.now() - t2);
  }
  console.log(stats(`cambio a ${p.key} (${count} ventas)`, switched));
  console.log(stats(`  tras una venta nueva`, changed));
  console.log(stats(`  tras releer el archivo`, reread));
}

const month = buildReport(sales, 'monthly');
const csv: number[] = [];
for (let r = 0; r < Math.min(rounds, 10); r++) {
  const t0 = performance.now();
  csvFileText(reportCsvRows(month.detail));
  csv.push(performance.now() - t0);
}
console.log(stats(`CSV de 30 días (${month.detail.length} filas)`, csv));
const pdf: number[] = [];
let pages = 0;
for (let r = 0; r < 3; r++) {
  const t0 = performance.now();
  const bytes = reportPdfBytes('Tienda', month.label, month.detail);
  pdf.push(performance.now() - t0);
  pages = (new TextDecoder('latin1').decode(bytes).match(/\/Type \/Page\b/g) ?? []).length;
}
console.log(stats(`PDF de 30 días (${pages} páginas)`, pdf));
