// The records both sides write, read by the core: the phone's records come
// from the mobile server's own route code (merkabo-server-records), never
// from a copy of its rules. The core's load, metrics, cash figures and merge
// are checked over them in one table.

import { beforeAll, describe, expect, test } from 'vitest';
import {
  expectedCashAmount,
  isServerSale,
  lowStockProducts,
  mergeDocuments,
  movementKind,
  normalizeDocument,
  paymentBreakdown,
  round2,
  saleCost,
  saleLinePrice,
  shiftSummary,
  snapshotDocument,
  summarizeSales,
  topProducts,
  type BusinessDocument,
  type SaleRecord,
} from './index';
import { serverApply, type PhoneReply, type PhoneRequest } from '../tests/helpers/serverRecords';
import { shopDocument, storeWith } from '../tests/helpers/coreStore';

let base: Record<string, unknown>;
let written: BusinessDocument;
let replies: PhoneReply[];

// What four phones ask of the server, in order.
const requests: PhoneRequest[] = [
  { path: '/api/sales', body: { items: [{ productId: 'p-cafe', qty: 2 }, { productId: 'p-pan', qty: 3 }], payment: 'efectivo' } },
  { path: '/api/sales', body: { items: [{ productId: 'p-pan', qty: 1.255 }], payment: 'qr', discount: 0.5 } },
  { path: '/api/sales', body: { items: [{ productId: 'p-cafe', qty: 1 }], payment: 'transferencia', discount: 2 } },
  { path: '/api/movements', body: { productId: 'p-pan', type: 'entrada', qty: 10.005, note: 'Llegó el pedido' } },
  { path: '/api/movements', body: { productId: 'p-cafe', type: 'salida', qty: 1 } },
  { path: '/api/movements', body: { productId: 'p-cafe', type: 'ajuste', qty: 2 } },
  { path: '/api/products', body: { name: 'Té', price: 7.005, cost: 3.333, stock: 4.567, minStock: 5, sku: 'te-1' } },
];

beforeAll(async () => {
  base = await shopDocument();
  const result = serverApply(base, requests);
  replies = result.replies;
  written = normalizeDocument(result.document);
});

function serverSales(): SaleRecord[] {
  return written.sales.filter(isServerSale);
}

describe('records the server writes, read by the core', () => {
  test('every request was taken', () => {
    expect(replies.map((r) => r.status)).toEqual(requests.map(() => 200));
  });

  test.each<[string, () => unknown, unknown]>([
    ['the load keeps every record', () => [written.sales.length, written.movements.length, written.products.length], [3, 8, 3]],
    ['every sale reads as a phone sale', () => written.sales.map(isServerSale), [true, true, true]],
    ['line prices are the product prices', () => written.sales.map((s) => s.items.map((l) => saleLinePrice(l))), [[10, 1.5], [1.5], [10]]],
    ['sale totals, after the discount', () => written.sales.map((s) => s.total), [24.5, 1.38, 8]],
    ['sale costs', () => written.sales.map((s) => round2(saleCost(s))), [14.4, 1, 6]],
    ['the summary of the day', () => summarizeSales(written.sales), { count: 3, revenue: 33.88, cost: 21.4, profit: 12.48, units: 7.26, averageTicket: 11.29 }],
    ['the payment breakdown', () => paymentBreakdown(written.sales).map((p) => [p.method, p.count, p.total]), [['efectivo', 1, 24.5], ['qr', 1, 1.38], ['transferencia', 1, 8]]],
    ['the best sellers', () => topProducts(written.sales).map((p) => [p.productId, p.units]), [['p-cafe', 3], ['p-pan', 4.26]]],
    ['movement kinds', () => written.movements.map((m) => movementKind(m.type)), ['out', 'out', 'out', 'out', 'in', 'out', 'adjust', 'in']],
    // A sale's exit movement keeps the line's quantity as sent; the others are in hundredths.
    ['movement quantities', () => written.movements.map((m) => m.qty), [2, 3, 1.255, 1, 10.01, 1, 2, 4.57]],
    ['stock after every change', () => written.products.map((p) => [p.id, p.stock]), [['p-cafe', 2], ['p-pan', 55.76], [expect.any(String), 4.567]]],
    ['the new product is low on stock', () => lowStockProducts(written.products).map((p) => p.name), ['Café', 'Té']],
    ['the cash the drawer should hold', () => expectedCashAmount(written.cashSessions[0], written.sales), 124.5],
    ['the shift counts every phone sale', () => {
      const shift = shiftSummary(written.sales, written.cashSessions[0]);
      return [shift.count, shift.phoneCount, shift.total];
    }, [3, 3, 33.88]],
  ])('%s', (_what, read, expected) => {
    expect(read()).toEqual(expected);
  });

  test('a desktop sale and the phones\' changes of the same moment merge into one document', () => {
    const before = normalizeDocument(base);
    const store = storeWith(base);
    store.getState().registerSale({ items: [{ productId: 'p-cafe', qty: 1 }], payment: 'efectivo', discount: 0 });
    const ours = snapshotDocument(store.getState());
    const merged = mergeDocuments(before, ours, written);

    const ids = (list: { id: string }[]) => list.map((r) => r.id);
    for (const key of ['sales', 'movements', 'products'] as const) {
      const all = ids(merged[key] as { id: string }[]);
      expect(new Set(all).size).toBe(all.length);
      for (const id of ids(ours[key] as { id: string }[])) expect(all).toContain(id);
      for (const id of ids(written[key] as { id: string }[])) expect(all).toContain(id);
    }
    expect(merged.sales.filter(isServerSale)).toHaveLength(serverSales().length);
    // Both sides' stock changes add up: the desktop sold one coffee from the
    // 20 the phones started from, the phones took the coffee to 2 by an
    // adjustment of their own; an adjustment sets the stock, so the desktop's
    // sale is taken from it.
    const stock = (doc: BusinessDocument, id: string) => doc.products.find((p) => p.id === id)?.stock;
    expect(stock(merged, 'p-pan')).toBe(stock(written, 'p-pan'));
    expect(stock(merged, 'p-cafe')).toBe(1);
  });
});
