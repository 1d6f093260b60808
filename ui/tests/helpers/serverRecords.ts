// Records as the mobile server writes them into the document (sales and
// movements of its own shape, appended at the end), for tests that play the
// server's part against the desktop store.

import { round2 } from '../../core/format';

type Doc = Record<string, unknown>;
type Rec = Record<string, unknown>;

let clock = 1_741_183_402_123_456_700n;

function nanoId(prefix: string): string {
  clock += 1000n;
  return `${prefix}-${clock}`;
}


function list(document: Doc, key: string): Rec[] {
  if (!Array.isArray(document[key])) document[key] = [];
  return document[key] as Rec[];
}

/**
 * A phone sale: lines checked against the stock as read, stock lowered, one
 * "salida" movement per line and the sale appended, and an "efectivo" total
 * added to the open cash session's cashSales.
 */
export function applyServerSale(
  document: Doc,
  items: { productId: string; qty: number }[],
  payment = 'efectivo',
  discount = 0,
  now = '2025-03-05T14:03:22.123456700+00:00',
): Rec {
  const products = list(document, 'products');
  const lines = items.map(({ productId, qty }) => {
    const product = products.find((p) => p.id === productId);
    if (!product) throw new Error(`Producto ${productId} no encontrado`);
    const stock = typeof product.stock === 'number' ? product.stock : 0;
    if (qty > stock) throw new Error(`Stock insuficiente para «${String(product.name)}»`);
    const price = typeof product.price === 'number' ? product.price : 0;
    const cost = typeof product.cost === 'number' ? product.cost : 0;
    return { productId, name: product.name ?? null, qty, price, cost, subtotal: round2(qty * price) };
  });
  const subtotal = lines.reduce((sum, line) => sum + line.subtotal, 0);
  const total = round2(Math.max(subtotal - discount, 0));
  const sale: Rec = {
    id: nanoId('sale'),
    items: lines,
    subtotal,
    discount,
    total,
    totalCost: lines.reduce((sum, line) => sum + line.qty * line.cost, 0),
    payment,
    user: 'user-phone',
    createdAt: now,
  };
  const sessions = list(document, 'cashSessions');
  const open = sessions.find((s) => s.closedAt === undefined || s.closedAt === null);
  for (const line of lines) {
    const product = products.find((p) => p.id === line.productId) as Rec;
    const prevStock = typeof product.stock === 'number' ? product.stock : 0;
    const newStock = round2(prevStock - line.qty);
    product.stock = newStock;
    product.updatedAt = now;
    list(document, 'movements').push({
      id: nanoId('mov'),
      productId: line.productId,
      type: 'salida',
      qty: line.qty,
      prevStock,
      newStock,
      note: `Venta #${String(sale.id)}`,
      user: 'user-phone',
      createdAt: now,
    });
  }
  list(document, 'sales').push(sale);
  if (open && payment === 'efectivo') {
    open.cashSales = round2((typeof open.cashSales === 'number' ? open.cashSales : 0) + total);
  }
  return sale;
}
