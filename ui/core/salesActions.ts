// Sales, cash sessions, quotes and settings.

import type { AppState, GetState, SaleInput, SalesSlice, SetState } from './state';
import type { CashSession, Movement, MovementRecord, Quote, QuoteItem, Sale, SaleItem, SaleRecord } from './document';
import { nowIso, round2, setCurrencyPrefix } from './format';
import { newId } from './ids';
import { insufficientStock } from './catalogueActions';
import { expectedCashAmount, openCashSession } from './selectors';
import { requireAmount, requireText } from './validation';

function fail(message: string): never {
  throw new Error(message);
}

/** "V-0001"…"V-9999", then "V-10000": the count of stored records plus one. */
export function sequenceNumber(prefix: string, storedCount: number): string {
  return `${prefix}${String(storedCount + 1).padStart(4, '0')}`;
}

function positiveQty(value: unknown): number | null {
  const qty = round2(typeof value === 'number' ? value : Number.NaN);
  return Number.isFinite(qty) && qty > 0 ? qty : null;
}

/** The sale and the collections it changes, checked against a state; nothing is changed. */
function buildSale(s: AppState, { items, payment, discount }: SaleInput): { sale: Sale; patch: Partial<AppState> } {
  const session = openCashSession(s);
  if (!session) fail('Abre la caja antes de registrar una venta.');
  if (!Array.isArray(items) || items.length === 0) fail('Agrega al menos un producto a la venta.');
  const merged = new Map<string, number>();
  for (const item of items) {
    const qty = positiveQty(item?.qty);
    if (qty === null) fail('Cada producto debe tener una cantidad mayor que cero.');
    merged.set(item.productId, round2((merged.get(item.productId) ?? 0) + qty));
  }
  const lines: SaleItem[] = [];
  const indexes: number[] = [];
  let subtotal = 0;
  let costSum = 0;
  for (const [productId, qty] of merged) {
    const index = s.products.findIndex((p) => p.id === productId);
    if (index < 0) fail('Hay un producto que ya no existe en el inventario.');
    const product = s.products[index];
    const stock = typeof product.stock === 'number' && Number.isFinite(product.stock) ? product.stock : 0;
    if (qty > stock) fail(insufficientStock(product));
    lines.push({ productId, name: product.name, qty, unitPrice: product.price });
    indexes.push(index);
    subtotal += qty * product.price;
    costSum += qty * (typeof product.cost === 'number' ? product.cost : 0);
  }
  const appliedDiscount = requireAmount(discount ?? 0, 'descuento');
  if (appliedDiscount > round2(subtotal)) fail('El descuento no puede superar el subtotal.');
  const number = sequenceNumber('V-', s.sales.length);
  const now = nowIso();
  const sale: Sale = {
    id: newId(),
    number,
    items: lines,
    total: round2(subtotal - appliedDiscount),
    discount: appliedDiscount,
    cost: round2(costSum),
    payment,
    cashSessionId: session.id,
    createdAt: now,
  };
  const movements: Movement[] = lines.map((line) => ({
    id: newId(),
    productId: line.productId,
    type: 'out',
    qty: line.qty,
    note: `Venta ${number}`,
    createdAt: now,
    saleId: sale.id,
  }));
  const products = s.products.slice();
  lines.forEach((line, i) => {
    const product = products[indexes[i]];
    products[indexes[i]] = { ...product, stock: round2(product.stock - line.qty), updatedAt: now };
  });
  // concat rather than spread: a large shop's lists hold tens of thousands of records.
  const sales = ([sale] as SaleRecord[]).concat(s.sales);
  return { sale, patch: { sales, movements: (movements as MovementRecord[]).concat(s.movements), products } };
}

export function createSalesSlice(set: SetState, get: GetState): SalesSlice {
  return {
    registerSale(input) {
      const { sale, patch } = buildSale(get(), input);
      set(patch);
      return sale;
    },

    openCash(amount) {
      const s = get();
      if (openCashSession(s)) fail('Ya hay una caja abierta.');
      const openingAmount = requireAmount(amount, 'monto inicial');
      const session: CashSession = { id: newId(), openedAt: nowIso(), openingAmount };
      set({ cashSessions: [session, ...s.cashSessions] });
      return session;
    },

    closeCash(counted) {
      const s = get();
      const session = openCashSession(s);
      if (!session) fail('No hay una caja abierta.');
      // Cash taken on phones goes into the same drawer.
      const expected = expectedCashAmount(session, s.sales);
      const countedAmount = requireAmount(counted, 'efectivo contado');
      const closed: CashSession = {
        ...session,
        closedAt: nowIso(),
        countedAmount,
        expectedAmount: expected,
        difference: round2(countedAmount - expected),
      };
      const index = s.cashSessions.indexOf(session);
      const cashSessions = s.cashSessions.slice();
      cashSessions[index] = closed;
      set({ cashSessions });
      return closed;
    },

    addQuote(input) {
      const customerName = requireText(input?.customerName, 'nombre del cliente');
      const { items } = input;
      if (!Array.isArray(items) || items.length === 0) fail('Agrega al menos un producto a la cotización.');
      const s = get();
      const lines: QuoteItem[] = [];
      let itemSum = 0;
      for (const item of items) {
        const product = s.products.find((p) => p.id === item?.productId);
        if (!product) fail('Uno de los productos ya no existe en el catálogo.');
        const qty = positiveQty(item.qty);
        if (qty === null) fail('La cantidad debe ser mayor que cero.');
        const given = item.unitPrice;
        const unitPrice =
          typeof given === 'number' && Number.isFinite(given) && given >= 0 ? round2(given) : product.price;
        lines.push({ productId: product.id, name: product.name, qty, unitPrice });
        itemSum += qty * unitPrice;
      }
      const discount = requireAmount(input.discount ?? 0, 'descuento');
      if (discount > round2(itemSum)) fail('El descuento no puede superar el total de la cotización.');
      const days =
        typeof input.validDays === 'number' && Number.isFinite(input.validDays) && input.validDays > 0
          ? input.validDays
          : 7;
      const created = new Date();
      const validUntil = new Date(created.getTime());
      validUntil.setDate(validUntil.getDate() + days);
      // A stored timestamp has a four-digit year.
      if (Number.isNaN(validUntil.getTime()) || validUntil.getUTCFullYear() > 9999) {
        fail('La validez de la cotización es demasiado larga.');
      }
      const quote: Quote = {
        id: newId(),
        number: sequenceNumber('COT-', s.quotes.length),
        customerName,
        ...(typeof input.customerPhone === 'string' ? { customerPhone: input.customerPhone.trim() } : {}),
        ...(typeof input.notes === 'string' ? { notes: input.notes.trim() } : {}),
        items: lines,
        total: round2(itemSum - discount),
        discount,
        status: 'pending',
        validUntil: validUntil.toISOString(),
        createdAt: created.toISOString(),
      };
      set({ quotes: [quote, ...s.quotes] });
      return quote;
    },

    updateQuoteStatus(id, status) {
      const s = get();
      const index = s.quotes.findIndex((q) => q.id === id);
      if (index < 0) return;
      const quotes = s.quotes.slice();
      quotes[index] = { ...quotes[index], status };
      set({ quotes });
    },

    deleteQuote(id) {
      const s = get();
      const quotes = s.quotes.filter((q) => q.id !== id);
      if (quotes.length !== s.quotes.length) set({ quotes });
    },

    convertQuoteToSale(id, payment, openingAmount = 0) {
      const s = get();
      const quote = s.quotes.find((q) => q.id === id);
      if (!quote) fail('Cotización no encontrada.');
      if (quote.status === 'converted') fail('Esta cotización ya fue convertida en venta anteriormente.');
      // With no shift open the sale opens one. The shift and the sale are one
      // step: a refused sale leaves no shift behind.
      let current: AppState = s;
      if (!openCashSession(s)) {
        const session: CashSession = { id: newId(), openedAt: nowIso(), openingAmount: requireAmount(openingAmount, 'monto inicial') };
        current = { ...s, cashSessions: [session, ...s.cashSessions] };
      }
      const { sale, patch } = buildSale(current, {
        // Lines that are not records (not checked when loaded) become lines the sale refuses.
        items: (Array.isArray(quote.items) ? quote.items : []).map((item) => ({ productId: item?.productId, qty: item?.qty })),
        payment,
        discount: quote.discount,
      });
      const quotes = current.quotes.map((q) => (q.id === id ? { ...q, status: 'converted', convertedSaleId: sale.id } : q));
      set({ ...patch, quotes, ...(current !== s ? { cashSessions: current.cashSessions } : {}) });
      return sale;
    },

    updateSettings(partial) {
      const settings = { ...get().settings, ...partial };
      set({ settings });
      setCurrencyPrefix(settings.currency);
    },
  };
}
