import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  cashSalesTotal,
  expectedCashAmount,
  formatMoney,
  openCashSession,
  phoneCashSales,
  setCurrencyPrefix,
  type AppStore,
  type CashSession,
} from './index';
import { expectRefused, storeWith } from '../tests/helpers/coreStore';

const T0 = '2025-03-01T10:00:00.000Z';
const NOW = '2025-03-05T15:00:00.000Z';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(NOW));
});
afterEach(() => {
  vi.useRealTimers();
  setCurrencyPrefix('Bs');
});

function shop(options: { open?: boolean; sales?: unknown[]; quotes?: unknown[] } = {}): AppStore {
  const open = options.open ?? true;
  return storeWith({
    products: [
      { id: 'A', name: 'Café', sku: '', categoryId: null, price: 10, cost: 6, stock: 2, minStock: 1, unit: 'unidad', createdAt: T0, updatedAt: T0 },
      { id: 'B', name: 'Pan', sku: '', categoryId: null, price: 12.5, cost: 0.8, stock: 50, minStock: 10, unit: 'unidad', createdAt: T0, updatedAt: T0 },
    ],
    cashSessions: [
      ...(open ? [{ id: 'cs-open', openedAt: T0, openingAmount: 100 }] : []),
      { id: 'cs-old', openedAt: '2025-02-01T10:00:00.000Z', openingAmount: 50, closedAt: '2025-02-01T20:00:00.000Z', countedAmount: 50, expectedAmount: 50, difference: 0 },
    ],
    sales: options.sales ?? [],
    quotes: options.quotes ?? [],
  });
}

describe('registerSale', () => {
  test('repeated products merge in order of first appearance; one "out" movement per line; stock lowered', () => {
    const store = shop();
    store.setState({ products: store.getState().products.map((p) => ({ ...p, stock: 10 })) });
    const sale = store.getState().registerSale({
      items: [{ productId: 'A', qty: 1 }, { productId: 'B', qty: 2 }, { productId: 'A', qty: 1.5 }],
      payment: 'qr',
      discount: 0.5,
    });
    expect(sale).toEqual({
      id: expect.any(String),
      number: 'V-0001',
      items: [
        { productId: 'A', name: 'Café', qty: 2.5, unitPrice: 10 },
        { productId: 'B', name: 'Pan', qty: 2, unitPrice: 12.5 },
      ],
      total: 49.5,
      discount: 0.5,
      cost: 16.6,
      payment: 'qr',
      cashSessionId: 'cs-open',
      createdAt: NOW,
    });
    const state = store.getState();
    expect(state.sales[0]).toBe(sale);
    expect(state.movements.map((m) => [m.productId, m.type, m.qty, m.note, (m as { saleId?: string }).saleId, m.createdAt])).toEqual([
      ['A', 'out', 2.5, 'Venta V-0001', sale.id, NOW],
      ['B', 'out', 2, 'Venta V-0001', sale.id, NOW],
    ]);
    expect(state.products.map((p) => [p.stock, p.updatedAt])).toEqual([[7.5, NOW], [8, NOW]]);
  });

  test.each([
    ['a discount equal to the subtotal', 45, 0],
    ['no discount', undefined, 45],
  ])('%s', (_label, discount, total) => {
    const store = shop();
    const sale = store.getState().registerSale({ items: [{ productId: 'B', qty: 3.6 }], payment: 'efectivo', discount });
    expect(sale.total).toBe(total);
  });

  test.each([
    [0, 'V-0001'],
    [9998, 'V-9999'],
    [9999, 'V-10000'],
  ])('with %s sales stored (server sales included) the next is %s', (count, number) => {
    const sales = Array.from({ length: count }, (_, i) => (i % 2 ? { id: `sale-${i}`, total: 1 } : { id: `s${i}`, number: 'x', total: 1 }));
    const store = shop({ sales });
    expect(store.getState().registerSale({ items: [{ productId: 'B', qty: 1 }], payment: 'efectivo' }).number).toBe(number);
  });

  test.each<[string, (s: AppStore) => unknown, string, boolean?]>([
    ['no open session is checked before the empty cart', (s) => s.getState().registerSale({ items: [], payment: 'efectivo' }), 'Abre la caja antes de registrar una venta.', false],
    ['an empty cart', (s) => s.getState().registerSale({ items: [], payment: 'efectivo' }), 'Agrega al menos un producto a la venta.'],
    ['a quantity of 0', (s) => s.getState().registerSale({ items: [{ productId: 'B', qty: 1 }, { productId: 'A', qty: 0 }], payment: 'efectivo' }), 'Cada producto debe tener una cantidad mayor que cero.'],
    ['a product that no longer exists', (s) => s.getState().registerSale({ items: [{ productId: 'B', qty: 1 }, { productId: 'Z', qty: 1 }], payment: 'efectivo' }), 'Hay un producto que ya no existe en el inventario.'],
    ['lines that fit alone but not merged', (s) => s.getState().registerSale({ items: [{ productId: 'A', qty: 1 }, { productId: 'A', qty: 1.5 }], payment: 'efectivo' }), 'Stock insuficiente de «Café»: quedan 2.'],
    ['a discount above the subtotal', (s) => s.getState().registerSale({ items: [{ productId: 'B', qty: 3.6 }], payment: 'efectivo', discount: 45.01 }), 'El descuento no puede superar el subtotal.'],
    ['a negative discount', (s) => s.getState().registerSale({ items: [{ productId: 'B', qty: 1 }], payment: 'efectivo', discount: -1 }), '«descuento» debe ser un número mayor o igual a cero.'],
  ])('refused: %s', (_label, action, message, open) => {
    const store = shop({ open: open ?? true });
    expectRefused(store, () => action(store), message);
  });
});

describe('cash sessions', () => {
  function withSales(serverCash?: number) {
    const store = shop({
      sales: [
        { id: 'd1', number: 'V-0001', items: [], total: 37.5, discount: 0, cost: 0, payment: 'efectivo', cashSessionId: 'cs-open', createdAt: '2025-03-04T10:00:00.000Z' },
        { id: 'd2', number: 'V-0002', items: [], total: 12.25, discount: 0, cost: 0, payment: 'efectivo', cashSessionId: 'cs-open', createdAt: NOW },
        { id: 'd3', number: 'V-0003', items: [], total: 20, discount: 0, cost: 0, payment: 'qr', cashSessionId: 'cs-open', createdAt: NOW },
        { id: 'd4', number: 'V-0004', items: [], total: 99, discount: 0, cost: 0, payment: 'efectivo', cashSessionId: 'cs-old', createdAt: NOW },
        { id: 'sale-1', items: [], subtotal: 20, discount: 0, total: 20, totalCost: 0, payment: 'efectivo', user: 'u', createdAt: NOW },
      ],
    });
    if (serverCash !== undefined) {
      store.setState({ cashSessions: store.getState().cashSessions.map((s) => (s.id === 'cs-open' ? { ...s, cashSales: serverCash } : s)) });
    }
    return store;
  }

  test.each([
    ['no phone sales', undefined, 150, 149.75, 0.25],
    ['no phone sales, short', undefined, 149, 149.75, -0.75],
    ['a phone cash sale of 20 in the same session', 20, 170, 169.75, 0.25],
  ])('closing with %s', (_label, serverCash, counted, expected, difference) => {
    const store = withSales(serverCash);
    const session = openCashSession(store.getState()) as CashSession;
    expect(cashSalesTotal(store.getState().sales, 'cs-open')).toBe(49.75);
    expect(phoneCashSales(session)).toBe(serverCash ?? 0);
    expect(expectedCashAmount(session, store.getState().sales)).toBe(expected);
    const closed = store.getState().closeCash(counted);
    expect(closed).toEqual({ ...session, closedAt: NOW, countedAmount: counted, expectedAmount: expected, difference });
    expect(store.getState().cashSessions[0]).toBe(closed);
    expect(openCashSession(store.getState())).toBeNull();
  });

  // Records are not checked when loaded: the opening amount may be text or missing.
  test.each([
    ['a text', '100'],
    ['missing', undefined],
    ['null', null],
    ['not finite', Number.POSITIVE_INFINITY],
  ])('closing a session whose opening amount is %s counts it as 0, as the cash screen shows', (_label, openingAmount) => {
    const store = withSales(20);
    store.setState({
      cashSessions: store.getState().cashSessions.map((s) => (s.id === 'cs-open' ? ({ ...s, openingAmount } as unknown as CashSession) : s)),
    });
    const session = openCashSession(store.getState()) as CashSession;
    const shown = expectedCashAmount(session, store.getState().sales);
    expect(shown).toBe(69.75); // 0 + 37.5 + 12.25 + 20 from phones
    const closed = store.getState().closeCash(70);
    expect(closed).toMatchObject({ expectedAmount: shown, countedAmount: 70, difference: 0.25 });
  });

  test('opening puts the new session first', () => {
    const store = shop({ open: false });
    const session = store.getState().openCash(80.005);
    expect(session).toEqual({ id: expect.any(String), openedAt: NOW, openingAmount: 80.01 });
    expect(store.getState().cashSessions[0]).toBe(session);
    expect(openCashSession(store.getState())).toBe(session);
  });

  test.each<[string, boolean, (s: AppStore) => unknown, string]>([
    ['opening while one is open', true, (s) => s.getState().openCash(10), 'Ya hay una caja abierta.'],
    ['opening with a negative amount', false, (s) => s.getState().openCash(-1), '«monto inicial» debe ser un número mayor o igual a cero.'],
    ['closing with none open', false, (s) => s.getState().closeCash(10), 'No hay una caja abierta.'],
    ['closing with a negative count', true, (s) => s.getState().closeCash(-5), '«efectivo contado» debe ser un número mayor o igual a cero.'],
  ])('refused: %s', (_label, open, action, message) => {
    const store = shop({ open });
    expectRefused(store, () => action(store), message);
  });
});

describe('quotes', () => {
  test.each([
    [undefined, '2025-03-12T15:00:00.000Z'],
    [0, '2025-03-12T15:00:00.000Z'],
    [-3, '2025-03-12T15:00:00.000Z'],
    [Number.NaN, '2025-03-12T15:00:00.000Z'],
    [30, '2025-04-04T15:00:00.000Z'],
    [1, '2025-03-06T15:00:00.000Z'],
  ])('validDays %s: valid until %s', (validDays, validUntil) => {
    const store = shop();
    const quote = store.getState().addQuote({ customerName: ' Ana ', items: [{ productId: 'A', qty: 1 }], validDays });
    expect(quote.validUntil).toBe(validUntil);
  });

  // Calendar days in local time, the time of day kept: across the change to
  // summer time in Madrid (30 March 2025) a day of 23 hours counts as one.
  test.each([
    ['Europe/Madrid', 30, '2025-04-04T14:00:00.000Z'],
    ['America/Santiago', 35, '2025-04-09T16:00:00.000Z'], // summer time ends on 6 April
  ])('validity in %s over a daylight-saving change: %s days from 5 March, 16:00 or 12:00 local', (zone, validDays, validUntil) => {
    const saved = process.env.TZ;
    process.env.TZ = zone;
    try {
      expect(new Date(2025, 0, 15).getTimezoneOffset()).not.toBe(new Date(2025, 6, 15).getTimezoneOffset()); // the zone took effect
      const store = shop();
      expect(store.getState().addQuote({ customerName: 'Ana', items: [{ productId: 'A', qty: 1 }], validDays }).validUntil).toBe(validUntil);
    } finally {
      process.env.TZ = saved;
    }
  });

  test('a quote: lines not merged, a typed price, stock not checked, numbered COT-0001', () => {
    const store = shop();
    const products = store.getState().products;
    const quote = store.getState().addQuote({
      customerName: ' Ana ',
      customerPhone: ' 7000 ',
      items: [{ productId: 'A', qty: 5, unitPrice: 8.005 }, { productId: 'A', qty: 1 }, { productId: 'B', qty: 2, unitPrice: -1 }],
      discount: 3,
    });
    expect(quote).toEqual({
      id: expect.any(String),
      number: 'COT-0001',
      customerName: 'Ana',
      customerPhone: '7000',
      items: [
        { productId: 'A', name: 'Café', qty: 5, unitPrice: 8.01 },
        { productId: 'A', name: 'Café', qty: 1, unitPrice: 10 },
        { productId: 'B', name: 'Pan', qty: 2, unitPrice: 12.5 },
      ],
      total: 72.05,
      discount: 3,
      status: 'pending',
      validUntil: expect.any(String),
      createdAt: NOW,
    });
    expect(store.getState().products).toBe(products);
    store.getState().updateQuoteStatus(quote.id, 'accepted');
    expect(store.getState().quotes[0].status).toBe('accepted');
  });

  test('converting sells at current prices with the quote’s discount, opening a session when none is open', () => {
    const store = shop({ open: false });
    const quote = store.getState().addQuote({ customerName: 'Ana', items: [{ productId: 'B', qty: 2, unitPrice: 5 }], discount: 1 });
    const sale = store.getState().convertQuoteToSale(quote.id, 'transferencia');
    const state = store.getState();
    expect(sale).toMatchObject({ total: 24, discount: 1, payment: 'transferencia', items: [{ productId: 'B', qty: 2, unitPrice: 12.5 }] });
    const session = openCashSession(state) as CashSession;
    expect(session).toMatchObject({ openingAmount: 0, openedAt: NOW });
    expect(sale.cashSessionId).toBe(session.id);
    expect(state.quotes[0]).toMatchObject({ status: 'converted', convertedSaleId: sale.id });
    expectRefused(store, () => store.getState().convertQuoteToSale(quote.id, 'efectivo'), 'Esta cotización ya fue convertida en venta anteriormente.');
    store.getState().deleteQuote(quote.id);
    expect(store.getState().quotes).toEqual([]);
  });

  test('with no session open, the conversion opens one with the given opening amount in the same step', () => {
    const store = shop({ open: false });
    const quote = store.getState().addQuote({ customerName: 'Ana', items: [{ productId: 'B', qty: 1 }] });
    const sale = store.getState().convertQuoteToSale(quote.id, 'efectivo', 80.005);
    const session = openCashSession(store.getState()) as CashSession;
    expect(session).toMatchObject({ openingAmount: 80.01, openedAt: NOW });
    expect(sale.cashSessionId).toBe(session.id);
    expect(expectedCashAmount(session, store.getState().sales)).toBe(92.51);
  });

  test.each<[string, boolean, unknown[], number | undefined, string]>([
    ['no session, the stock is now too low', false, [{ productId: 'A', name: 'Café', qty: 3, unitPrice: 10 }], 50, 'Stock insuficiente de «Café»: quedan 2.'],
    ['no session, a line is not a record', false, [null, { productId: 'A', name: 'Café', qty: 1, unitPrice: 10 }], undefined, 'Cada producto debe tener una cantidad mayor que cero.'],
    ['no session, a negative opening amount', false, [{ productId: 'A', name: 'Café', qty: 1, unitPrice: 10 }], -1, '«monto inicial» debe ser un número mayor o igual a cero.'],
    ['a session open, the stock is now too low', true, [{ productId: 'A', name: 'Café', qty: 3, unitPrice: 10 }], undefined, 'Stock insuficiente de «Café»: quedan 2.'],
    ['a session open, a line is not a record', true, [null, { productId: 'A', name: 'Café', qty: 1, unitPrice: 10 }], undefined, 'Cada producto debe tener una cantidad mayor que cero.'],
  ])('a refused conversion changes nothing at all, opens no session: %s', (_label, open, items, opening, message) => {
    const store = shop({
      open,
      quotes: [{ id: 'q1', number: 'COT-0001', customerName: 'Ana', items, total: 30, discount: 0, status: 'pending', validUntil: NOW, createdAt: T0 }],
    });
    expectRefused(store, () => store.getState().convertQuoteToSale('q1', 'efectivo', opening), message);
    expect(openCashSession(store.getState()) !== null).toBe(open);
  });

  test.each<[string, (s: AppStore) => unknown, string]>([
    ['no customer', (s) => s.getState().addQuote({ customerName: ' ', items: [{ productId: 'A', qty: 1 }] }), 'El campo «nombre del cliente» es obligatorio.'],
    ['no lines', (s) => s.getState().addQuote({ customerName: 'Ana', items: [] }), 'Agrega al menos un producto a la cotización.'],
    ['a missing product', (s) => s.getState().addQuote({ customerName: 'Ana', items: [{ productId: 'Z', qty: 1 }] }), 'Uno de los productos ya no existe en el catálogo.'],
    ['a quantity of 0', (s) => s.getState().addQuote({ customerName: 'Ana', items: [{ productId: 'A', qty: 0 }] }), 'La cantidad debe ser mayor que cero.'],
    ['a discount above the total', (s) => s.getState().addQuote({ customerName: 'Ana', items: [{ productId: 'A', qty: 1 }], discount: 10.01 }), 'El descuento no puede superar el total de la cotización.'],
    ['converting an unknown quote', (s) => s.getState().convertQuoteToSale('nope', 'efectivo'), 'Cotización no encontrada.'],
    ['a validity beyond any date', (s) => s.getState().addQuote({ customerName: 'Ana', items: [{ productId: 'A', qty: 1 }], validDays: 1e9 }), 'La validez de la cotización es demasiado larga.'],
    ['a validity past the year 9999', (s) => s.getState().addQuote({ customerName: 'Ana', items: [{ productId: 'A', qty: 1 }], validDays: 3_000_000 }), 'La validez de la cotización es demasiado larga.'],
    ['a too long validity is checked after the discount', (s) => s.getState().addQuote({ customerName: 'Ana', items: [{ productId: 'A', qty: 1 }], discount: 10.01, validDays: 1e9 }), 'El descuento no puede superar el total de la cotización.'],
  ])('refused: %s', (_label, action, message) => {
    const store = shop();
    expectRefused(store, () => action(store), message);
  });
});

test('updateSettings overlays the given keys and sets the currency prefix', () => {
  const store = shop();
  const before = store.getState().settings;
  store.getState().updateSettings({ currency: ' $us ' });
  expect(store.getState().settings).toEqual({ ...before, currency: ' $us ' });
  expect(formatMoney(1234.5)).toBe('$us 1.234,50');
});
