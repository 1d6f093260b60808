import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  cashSalesTotal,
  dailySeries,
  lowStockProducts,
  paymentBreakdown,
  paymentLabel,
  salesByDayOfMonth,
  salesSince,
  salesToday,
  shiftSales,
  shiftSummary,
  summarizeSales,
  topProducts,
  type Product,
  type SaleRecord,
} from './index';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2025, 2, 5, 15, 0)); // 5 March 2025, 15:00 local
});
afterEach(() => vi.useRealTimers());

const at = (day: number, hour = 12, month = 2, year = 2025) => new Date(year, month, day, hour).toISOString();

function desktop(id: string, createdAt: string, total: number, payment = 'efectivo', items: [string, string, number, number][] = [], cost = 0, cashSessionId = 'cs1'): SaleRecord {
  return {
    id, number: `V-${id}`, items: items.map(([productId, name, qty, unitPrice]) => ({ productId, name, qty, unitPrice })),
    total, discount: 0, cost, payment, cashSessionId, createdAt,
  };
}

function server(id: string, createdAt: string, total: number, payment = 'efectivo', items: [string, string, number, number][] = [], totalCost = 0): SaleRecord {
  return {
    id, items: items.map(([productId, name, qty, price]) => ({ productId, name, qty, price, cost: 0, subtotal: qty * price })),
    subtotal: total, discount: 0, total, totalCost, payment, user: 'u', createdAt,
  };
}

describe('empty lists', () => {
  test('every figure is zero or empty', () => {
    expect(summarizeSales([])).toEqual({ count: 0, revenue: 0, cost: 0, profit: 0, units: 0, averageTicket: 0 });
    expect(paymentBreakdown([])).toEqual([
      { method: 'efectivo', label: 'Efectivo', total: 0, count: 0 },
      { method: 'qr', label: 'QR', total: 0, count: 0 },
      { method: 'transferencia', label: 'Transferencia', total: 0, count: 0 },
    ]);
    expect(topProducts([])).toEqual([]);
    expect(lowStockProducts([])).toEqual([]);
    expect(salesByDayOfMonth([], 2025, 2)).toEqual({});
    expect(dailySeries([], 3).map((p) => p.value)).toEqual([0, 0, 0]);
  });
});

describe('desktop and phone sales together', () => {
  const sales = [
    desktop('1', at(5), 30.1, 'efectivo', [['A', 'Café', 2, 10], ['B', 'Pan', 1, 10.1]], 18.05),
    server('sale-2', at(5, 9), 20.2, 'qr', [['A', 'Café (teléfono)', 1.5, 10], ['C', 'Té', 1, 5.2]], 9.11),
    desktop('3', at(4), 0.3, 'transferencia', [['C', 'Té', 0.25, 1.2]], 0.1),
  ];

  test('summary reads the server’s totalCost as cost', () => {
    expect(summarizeSales(sales)).toEqual({ count: 3, revenue: 50.6, cost: 27.26, profit: 23.34, units: 5.75, averageTicket: 16.87 });
  });

  test('top products by line revenue, server lines priced by `price`, the first name seen kept', () => {
    expect(topProducts(sales)).toEqual([
      { productId: 'A', name: 'Café', units: 3.5, revenue: 35 },
      { productId: 'B', name: 'Pan', units: 1, revenue: 10.1 },
      { productId: 'C', name: 'Té', units: 1.25, revenue: 5.5 },
    ]);
    expect(topProducts(sales, 1).map((t) => t.productId)).toEqual(['A']);
  });

  test('ties keep the order in which products were first seen', () => {
    const tied = [desktop('1', at(5), 10, 'efectivo', [['X', 'X', 1, 5], ['Y', 'Y', 1, 5], ['Z', 'Z', 1, 6]])];
    expect(topProducts(tied).map((t) => t.productId)).toEqual(['Z', 'X', 'Y']);
  });

  test('payment breakdown in the fixed order', () => {
    expect(paymentBreakdown(sales).map((p) => [p.method, p.total, p.count])).toEqual([
      ['efectivo', 30.1, 1],
      ['qr', 20.2, 1],
      ['transferencia', 0.3, 1],
    ]);
    expect(paymentLabel('transferencia')).toBe('Transferencia');
  });

  test('the cash sales of a session count earlier days but never a phone sale', () => {
    const list = [
      desktop('1', at(1), 10, 'efectivo', [], 0, 'cs1'),
      desktop('2', at(5), 2.5, 'efectivo', [], 0, 'cs1'),
      desktop('3', at(5), 7, 'qr', [], 0, 'cs1'),
      desktop('4', at(5), 9, 'efectivo', [], 0, 'cs2'),
      server('sale-5', at(5), 100, 'efectivo'),
    ];
    expect(cashSalesTotal(list, 'cs1')).toBe(12.5);
  });
});

describe('periods', () => {
  test('a sale stamped after now counts today and since any earlier instant', () => {
    const list = [desktop('future', at(6, 10), 5), desktop('today', at(5, 0), 1), desktop('yesterday', at(4, 23), 2)];
    expect(salesToday(list).map((s) => s.id)).toEqual(['future', 'today']);
    expect(salesSince(list, new Date(2025, 2, 5, 12)).map((s) => s.id)).toEqual(['future']);
  });

  test('the daily series ends today, oldest first, with es-BO day labels', () => {
    const list = [desktop('a', at(5, 8), 10), server('b', at(5, 20), 2.5), desktop('c', at(3, 1), 4), desktop('old', at(20, 1, 1), 99)];
    expect(dailySeries(list, 4)).toEqual([
      { key: '2025-03-02', label: '02/03', value: 0, count: 0 },
      { key: '2025-03-03', label: '03/03', value: 4, count: 1 },
      { key: '2025-03-04', label: '04/03', value: 0, count: 0 },
      { key: '2025-03-05', label: '05/03', value: 12.5, count: 2 },
    ]);
  });

  test('sales by day of month keep months and years apart, by the local day', () => {
    const list = [
      desktop('a', at(5), 1.1),
      desktop('b', at(5, 18), 2.2),
      desktop('c', at(5, 12, 2, 2024), 50),
      desktop('d', at(5, 12, 3), 7),
      desktop('e', at(31, 21), 3), // 1 April in UTC
      desktop('f', at(28, 22, 1), 4), // 1 March in UTC
    ];
    expect(salesByDayOfMonth(list, 2025, 2)).toEqual({ 5: { count: 2, revenue: 3.3 }, 31: { count: 1, revenue: 3 } });
    expect(salesByDayOfMonth(list, 2025, 1)).toEqual({ 28: { count: 1, revenue: 4 } });
    expect(salesByDayOfMonth(list, 2024, 2)).toEqual({ 5: { count: 1, revenue: 50 } });
  });

  test('the periods are local days: a sale at 22:00 on 4 March (02:00 UTC on the 5th) is yesterday’s', () => {
    const late = [desktop('late', '2025-03-05T02:00:00.000Z', 8), desktop('early', '2025-03-05T04:00:00.000Z', 1)];
    expect(salesToday(late).map((s) => s.id)).toEqual(['early']);
    expect(dailySeries(late, 2).map((p) => [p.key, p.value])).toEqual([['2025-03-04', 8], ['2025-03-05', 1]]);
  });
});

test('sale lines that are not records (null, a number, a list) are left out of every figure', () => {
  const odd = {
    ...desktop('1', at(5), 20, 'efectivo', [['A', 'Café', 2, 10]], 12),
    items: [null, { productId: 'A', name: 'Café', qty: 2, unitPrice: 10 }, 7, ['B', 1], 'x'],
  } as unknown as SaleRecord;
  const phone = { ...server('sale-2', at(5), 5, 'qr'), items: [undefined, { productId: 'C', name: 'Té', qty: 1, price: 5 }] } as unknown as SaleRecord;
  expect(summarizeSales([odd, phone])).toMatchObject({ count: 2, revenue: 25, units: 3 });
  expect(topProducts([odd, phone])).toEqual([
    { productId: 'A', name: 'Café', units: 2, revenue: 20 },
    { productId: 'C', name: 'Té', units: 1, revenue: 5 },
  ]);
});

test('low stock: at or below the minimum, lowest first, negative stock first, ties in store order', () => {
  const p = (id: string, stock: number, minStock: number) => ({ id, stock, minStock }) as Product;
  const products = [p('a', 3, 3), p('b', 5, 3), p('c', 0, 0), p('d', -2, 1), p('e', 3, 10), p('f', 0, 5)];
  expect(lowStockProducts(products).map((x) => x.id)).toEqual(['d', 'c', 'f', 'a', 'e']);
});

describe('shift sales', () => {
  // A shift from 10:00 to 14:00 on 5 March; phones stamp times with nanoseconds.
  const phoneAt = (hour: number, minute = 0) => new Date(2025, 2, 5, hour, minute).toISOString().replace('Z', '123456+00:00');
  const closed = { id: 'cs1', openedAt: at(5, 10), closedAt: at(5, 14) };
  const sales = [
    desktop('1', at(5, 11), 30, 'efectivo'),
    desktop('2', at(5, 12), 20, 'qr'),
    desktop('3', at(5, 12), 99, 'efectivo', [], 0, 'cs0'), // another shift
    server('p-before', phoneAt(9, 59), 7, 'qr'),
    server('p-open', phoneAt(10), 5, 'qr'),
    server('p-1', phoneAt(12, 30), 12.5, 'transferencia'),
    server('p-2', phoneAt(13), 4.25, 'efectivo'),
    server('p-after', phoneAt(14, 1), 8, 'efectivo'),
  ];

  test.each([
    ['a closed shift takes phone sales between its opening and closing', closed, ['1', '2', 'p-open', 'p-1', 'p-2']],
    ['an open shift takes every later phone sale', { id: 'cs1', openedAt: at(5, 10) }, ['1', '2', 'p-open', 'p-1', 'p-2', 'p-after']],
    ['a shift without a readable opening time takes only its own', { id: 'cs1', openedAt: 'x' }, ['1', '2']],
  ])('%s', (_, session, ids) => {
    expect(shiftSales(sales, session).map((sale) => sale.id)).toEqual(ids);
  });

  test('the summary counts phone sales in the totals and by method, and says how many came from phones', () => {
    expect(shiftSummary(sales, closed)).toEqual({
      total: 71.75,
      count: 5,
      phoneCount: 3,
      phoneTotal: 21.75,
      breakdown: [
        { method: 'efectivo', label: 'Efectivo', total: 34.25, count: 2, phoneCount: 1 },
        { method: 'qr', label: 'QR', total: 25, count: 2, phoneCount: 1 },
        { method: 'transferencia', label: 'Transferencia', total: 12.5, count: 1, phoneCount: 1 },
      ],
    });
  });
});
