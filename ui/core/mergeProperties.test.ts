// Properties of the load normalisation and the three-way merge over random
// documents from a seeded generator (a failure names its seed; set
// MERKABO_PROPERTY_RUNS for longer runs, MERKABO_PROPERTY_SEED to replay one).

import { describe, expect, test } from 'vitest';
import { DOCUMENT_KEYS, mergeDocuments, normalizeDocument, round2, type BusinessDocument } from './index';

type Rec = Record<string, unknown>;

const RUNS = Number(process.env.MERKABO_PROPERTY_RUNS ?? 300);
const FIRST_SEED = Number(process.env.MERKABO_PROPERTY_SEED ?? 1);

/** mulberry32: small, fast and the same on every machine. */
function generator(seed: number) {
  let state = seed >>> 0;
  const next = (): number => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n: number) => Math.floor(next() * n);
  const pick = <T,>(list: readonly T[]): T => list[int(list.length)];
  return { next, int, pick, chance: (p: number) => next() < p };
}
type Random = ReturnType<typeof generator>;

/** Any JSON value, of the kinds a damaged or foreign file may hold. */
function anyValue(r: Random, depth = 0): unknown {
  const kinds = depth > 3 ? 6 : 8;
  switch (r.int(kinds)) {
    case 0: return null;
    case 1: return r.chance(0.5);
    case 2: return r.pick([0, -0, 1.005, -3, 1e21, 5e-324, 123.45]);
    case 3: return r.pick(['', 'x', 'ñandú', '\u0000', 'p1', '2025-03-05T14:03:22.1234567+00:00']);
    case 4: return r.pick(['products', 'sales', 'id', '__proto__', 'constructor']);
    case 5: return r.int(1000);
    case 6: return Array.from({ length: r.int(4) }, () => anyValue(r, depth + 1));
    default: {
      const out: Rec = {};
      for (let i = r.int(5); i > 0; i--) out[r.pick(['id', 'name', 'stock', 'items', 'roleId', 'username', 'x'])] = anyValue(r, depth + 1);
      return out;
    }
  }
}

/** A stored document with every key missing, of a wrong type, or a list of anything. */
function anyDocument(r: Random): unknown {
  if (r.chance(0.1)) return anyValue(r);
  const out: Rec = {};
  for (const key of DOCUMENT_KEYS) {
    if (r.chance(0.2)) continue;
    out[key] = r.chance(0.2) ? anyValue(r) : Array.from({ length: r.int(6) }, () => anyValue(r));
  }
  return out;
}

describe('load normalisation of any stored document', () => {
  test(`${RUNS} random documents`, { timeout: 120_000 }, () => {
    for (let seed = FIRST_SEED; seed < FIRST_SEED + RUNS; seed++) {
      const r = generator(seed);
      const stored = anyDocument(r);
      const context = `seed ${seed}: ${JSON.stringify(stored).slice(0, 300)}`;
      const once = normalizeDocument(stored);
      expect(Object.keys(once), context).toEqual([...DOCUMENT_KEYS]);
      for (const key of DOCUMENT_KEYS) {
        if (key === 'settings') continue;
        const list = once[key] as unknown[];
        expect(Array.isArray(list), context).toBe(true);
        for (const record of list) expect(typeof record === 'object' && record !== null && !Array.isArray(record), context).toBe(true);
        // Every record of a stored list is kept, in its order (users need a name).
        const source = (stored as Rec | null)?.[key];
        if (Array.isArray(source) && key !== 'users' && key !== 'roles' && key !== 'sales') {
          expect(list, context).toEqual(source.filter((v) => typeof v === 'object' && v !== null && !Array.isArray(v)));
        }
      }
      expect(once.roles.some((role) => role.id === 'role-admin'), context).toBe(true);
      // Loading what was written gives the same document.
      const written = JSON.stringify(once);
      expect(JSON.stringify(normalizeDocument(JSON.parse(written))), context).toBe(written);
    }
  });
});

// --- The merge ----------------------------------------------------------------

let nextId = 0;
const id = (prefix: string) => `${prefix}-${++nextId}`;

function product(r: Random): Rec {
  return { id: id('p'), name: `Producto ${nextId}`, price: r.int(10000) / 100, stock: r.int(100000) / 100, minStock: 3 };
}

function sale(r: Random, productIds: string[], server: boolean): Rec {
  const items = Array.from({ length: 1 + r.int(3) }, () => ({ productId: r.pick(productIds), qty: 1 + r.int(5) }));
  return server
    ? { id: id('sale'), items: items.map((i) => ({ ...i, price: 2.5 })), total: 2.5, payment: 'efectivo', createdAt: '2025-03-05T14:03:22.1+00:00' }
    : { id: id('d'), number: `V-${nextId}`, items: items.map((i) => ({ ...i, unitPrice: 2.5 })), total: 2.5, payment: 'qr', cashSessionId: 'cs', createdAt: '2025-03-05T14:03:22.100Z' };
}

function movement(r: Random, productIds: string[], server: boolean): Rec {
  return { id: id(server ? 'mov' : 'm'), productId: r.pick(productIds), type: server ? 'salida' : 'out', qty: 1 + r.int(9), createdAt: '2025-03-05T14:03:22.100Z' };
}

function baseDocument(r: Random): BusinessDocument {
  const products = Array.from({ length: 1 + r.int(8) }, () => product(r));
  const ids = products.map((p) => String(p.id));
  return normalizeDocument({
    products,
    sales: Array.from({ length: r.int(6) }, () => sale(r, ids, r.chance(0.5))),
    movements: Array.from({ length: r.int(6) }, () => movement(r, ids, r.chance(0.5))),
    cashSessions: [{ id: 'cs', openedAt: '2025-03-05T08:00:00.000Z', openingAmount: 100 }],
  });
}

/**
 * One side's changes: new sales and movements (the desktop's first, the
 * server's appended), new products, and stock changed by a delta on some
 * products (a new object, as the store and the server replace records).
 */
function changed(r: Random, base: BusinessDocument, server: boolean): { doc: BusinessDocument; deltas: Map<string, number> } {
  const ids = base.products.map((p) => p.id);
  const deltas = new Map<string, number>();
  const products = base.products.map((p) => {
    if (!r.chance(0.4)) return p;
    const delta = (r.int(2001) - 1000) / 100;
    deltas.set(p.id, delta);
    return { ...p, stock: round2(p.stock + delta) };
  });
  const newProducts = Array.from({ length: r.int(3) }, () => product(r)) as unknown as BusinessDocument['products'];
  const newSales = Array.from({ length: r.int(4) }, () => sale(r, ids, server)) as unknown as BusinessDocument['sales'];
  const newMovements = Array.from({ length: r.int(4) }, () => movement(r, ids, server)) as unknown as BusinessDocument['movements'];
  const doc: BusinessDocument = server
    ? { ...base, products: [...products, ...newProducts], sales: [...base.sales, ...newSales], movements: [...base.movements, ...newMovements] }
    : { ...base, products: [...newProducts, ...products], sales: [...newSales, ...base.sales], movements: [...newMovements, ...base.movements] };
  if (deltas.size === 0 && newProducts.length === 0) doc.products = base.products;
  if (newSales.length === 0) doc.sales = base.sales;
  if (newMovements.length === 0) doc.movements = base.movements;
  return { doc, deltas };
}

describe('three-way merge of the desktop and the server', () => {
  test(`${RUNS} random pairs of changes`, { timeout: 120_000 }, () => {
    for (let seed = FIRST_SEED; seed < FIRST_SEED + RUNS; seed++) {
      const r = generator(seed);
      const base = baseDocument(r);
      const ours = changed(r, base, false);
      const theirs = changed(r, base, true);
      const merged = mergeDocuments(base, ours.doc, theirs.doc);
      const problems: string[] = [];
      for (const key of ['products', 'sales', 'movements'] as const) {
        const mergedIds = (merged[key] as { id: string }[]).map((x) => x.id);
        const present = new Set(mergedIds);
        if (present.size !== mergedIds.length) problems.push(`${key}: an id twice`);
        const added = new Set([...(ours.doc[key] as { id: string }[]), ...(theirs.doc[key] as { id: string }[])].map((x) => x.id));
        for (const wanted of added) if (!present.has(wanted)) problems.push(`${key}: ${wanted} lost`);
        if (present.size !== added.size) problems.push(`${key}: ${present.size} records, ${added.size} expected`);
      }
      // Stock: the base plus both sides' changes.
      for (const p of base.products) {
        const expected = round2(p.stock + (ours.deltas.get(p.id) ?? 0) + (theirs.deltas.get(p.id) ?? 0));
        const got = merged.products.find((m) => m.id === p.id)?.stock;
        if (got === undefined || Math.abs(got - expected) > 0.005) problems.push(`stock of ${p.id}: ${got}, expected ${expected}`);
      }
      expect(problems, `seed ${seed}`).toEqual([]);
    }
  });
});
