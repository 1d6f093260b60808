import { makeShopText } from './shop';

export interface CounterProduct {
  name: string;
  price: number;
  stock: number;
  sku?: string;
  unit?: string;
  image?: string;
}

export interface CounterSession {
  openingAmount: number;
  openedAt?: string;
  closedAt?: string;
  countedAmount?: number;
  expectedAmount?: number;
  difference?: number;
  /** Cash sales taken on phones, as the mobile server keeps them. */
  cashSales?: number;
}

export interface CounterShop {
  text: string;
  adminId: string;
  /** The products with the ids they were given, in the order passed. */
  products: (CounterProduct & { id: string })[];
  sessions: (CounterSession & { id: string })[];
}

let baseText: string | undefined;

/**
 * A small shop for counter tests: the generated shop's accounts, roles and
 * settings, with exactly the products and cash sessions given (newest session
 * first) and no sales, movements or quotes.
 */
export function counterShop(options: {
  products: CounterProduct[];
  sessions?: CounterSession[];
  settings?: Record<string, unknown>;
  sales?: Record<string, unknown>[];
}): CounterShop {
  baseText ??= makeShopText({ preset: 'tiny' });
  const doc = JSON.parse(baseText) as Record<string, unknown> & { users: { id: string; username: string }[]; settings: Record<string, unknown> };
  const stamp = '2024-01-02T12:00:00.000Z';
  const products = options.products.map((p, i) => ({ ...p, id: `prod-${i + 1}` }));
  const sessions = (options.sessions ?? []).map((s, i) => ({ openedAt: new Date(Date.now() - (i + 1) * 3600_000).toISOString(), ...s, id: `caja-${i + 1}` }));
  doc.products = products.map((p) => ({
    id: p.id,
    name: p.name,
    sku: p.sku ?? '',
    categoryId: null,
    price: p.price,
    cost: Math.round(p.price * 60) / 100,
    stock: p.stock,
    minStock: 0,
    unit: p.unit ?? 'unidad',
    ...(p.image ? { image: p.image } : {}),
    createdAt: stamp,
    updatedAt: stamp,
  }));
  doc.movements = [];
  doc.sales = options.sales ?? [];
  doc.quotes = [];
  doc.cashSessions = sessions;
  doc.settings = { ...doc.settings, autoPrintOnSale: false, receiptFormat: 'ticket', paymentQrImage: '', paymentQrText: '', ...(options.settings ?? {}) };
  const admin = doc.users.find((u) => u.username === 'admin')!;
  return { text: JSON.stringify(doc), adminId: admin.id, products, sessions };
}
