// The sale screen's cart and catalogue rules, free of React so tests can call
// them directly.

import { insufficientStock, localDateKey, readAmount, round2, type Product } from '../../core';

export interface CartEntry {
  productId: string;
  qty: number;
}

export interface CartLine {
  entry: CartEntry;
  product: Product;
}

// ---------------------------------------------------------------- catalogue

export interface CatalogueIndex {
  /** Every product, sorted by name with the platform's locale-aware comparison. */
  sorted: readonly Product[];
  /** Lower-case names, parallel to sorted. */
  lowerNames: readonly string[];
  /** Products by id. */
  byId: ReadonlyMap<string, Product>;
  /** Products with a code, by the code in lower case (the first one wins). */
  bySku: ReadonlyMap<string, Product>;
}

const indexes = new WeakMap<readonly Product[], CatalogueIndex>();
const collator = new Intl.Collator();

/**
 * Sorting and lower-casing 20 000 names costs tens of milliseconds, so it is
 * done once per products list (the store replaces the list on every change)
 * and every keystroke only filters. A list whose names and codes are those
 * of the last one indexed (a sale changed stock, a phone changed a price)
 * keeps that one's order: only its records are new.
 */
export function catalogueIndex(products: readonly Product[]): CatalogueIndex {
  const known = indexes.get(products);
  if (known) return known;
  const index = (latest && sameNamesAndCodes(latest, products)) ?? sortedIndex(products);
  indexes.set(products, index);
  latest = index;
  return index;
}

let latest: CatalogueIndex | null = null;

function skuIndex(products: readonly Product[]): Map<string, Product> {
  const bySku = new Map<string, Product>();
  for (const product of products) {
    const code = typeof product.sku === 'string' ? product.sku.trim().toLowerCase() : '';
    if (code && !bySku.has(code)) bySku.set(code, product);
  }
  return bySku;
}

function sortedIndex(products: readonly Product[]): CatalogueIndex {
  const sorted = [...products].sort((a, b) => collator.compare(String(a.name), String(b.name)));
  return {
    sorted,
    lowerNames: sorted.map((p) => String(p.name).toLowerCase()),
    byId: new Map(products.map((p) => [p.id, p])),
    bySku: skuIndex(products),
  };
}

/** The index of `products` in `previous`'s order, or null when a product was added, removed, renamed or recoded. */
function sameNamesAndCodes(previous: CatalogueIndex, products: readonly Product[]): CatalogueIndex | null {
  if (previous.sorted.length !== products.length || previous.byId.size !== products.length) return null;
  const byId = new Map<string, Product>();
  for (const product of products) {
    const before = previous.byId.get(product.id);
    if (!before || byId.has(product.id) || before.name !== product.name || before.sku !== product.sku) return null;
    byId.set(product.id, product);
  }
  return {
    sorted: previous.sorted.map((p) => byId.get(p.id) as Product),
    lowerNames: previous.lowerNames,
    byId,
    bySku: skuIndex(products),
  };
}

/** The products whose name contains the trimmed search text, any letter case; all when it is empty. */
export function visibleProducts(index: CatalogueIndex, search: string): readonly Product[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return index.sorted;
  const found: Product[] = [];
  const { sorted, lowerNames } = index;
  for (let i = 0; i < sorted.length; i++) {
    if (lowerNames[i].includes(needle)) found.push(sorted[i]);
  }
  return found;
}

/** The product whose non-empty code equals the trimmed text, any letter case. */
export function productByCode(index: CatalogueIndex, text: string): Product | undefined {
  const code = text.trim().toLowerCase();
  return code ? index.bySku.get(code) : undefined;
}

// --------------------------------------------------------------------- cart

export function cartQuantity(cart: readonly CartEntry[], productId: string): number {
  return cart.find((entry) => entry.productId === productId)?.qty ?? 0;
}

/** Whether a click on the product's grid button may add to the cart. */
export function canAdd(product: Product, cart: readonly CartEntry[], registerOpen: boolean): boolean {
  if (!registerOpen || !(product.stock > 0)) return false;
  return cartQuantity(cart, product.id) < product.stock;
}

/**
 * One more unit of the product: a new entry of 1, or 1 more on its entry while
 * the quantity is below the stock. The same cart comes back when nothing changes.
 */
export function addToCart(cart: readonly CartEntry[], product: Product): readonly CartEntry[] {
  const at = cart.findIndex((entry) => entry.productId === product.id);
  if (at >= 0) {
    const entry = cart[at];
    if (entry.qty >= product.stock) return cart;
    return cart.map((e, i) => (i === at ? { ...e, qty: round2(e.qty + 1) } : e));
  }
  if (!(product.stock > 0)) return cart;
  return [...cart, { productId: product.id, qty: 1 }];
}

/** Plus or minus one, never above the stock; at 0 or less the line leaves the cart. */
export function changeQuantity(cart: readonly CartEntry[], product: Product, delta: 1 | -1): readonly CartEntry[] {
  const at = cart.findIndex((entry) => entry.productId === product.id);
  if (at < 0) return cart;
  const qty = round2(Math.min(cart[at].qty + delta, product.stock));
  if (qty <= 0) return cart.filter((_, i) => i !== at);
  if (qty === cart[at].qty) return cart;
  return cart.map((e, i) => (i === at ? { ...e, qty } : e));
}

export function removeFromCart(cart: readonly CartEntry[], productId: string): readonly CartEntry[] {
  return cart.filter((entry) => entry.productId !== productId);
}

/** The entries whose product still exists; the others stay in the cart unseen. */
export function cartLines(cart: readonly CartEntry[], byId: ReadonlyMap<string, Product>): CartLine[] {
  const lines: CartLine[] = [];
  for (const entry of cart) {
    const product = byId.get(entry.productId);
    if (product) lines.push({ entry, product });
  }
  return lines;
}

/**
 * The cart without the entries whose product is gone (deleted on another
 * computer while it was in the cart); the same cart when there are none.
 */
export function withoutMissingProducts(cart: readonly CartEntry[], byId: ReadonlyMap<string, Product>): readonly CartEntry[] {
  return cart.every((entry) => byId.has(entry.productId)) ? cart : cart.filter((entry) => byId.has(entry.productId));
}

/**
 * The discount field read as money: 0 when empty; `error` holds the message
 * for text that is not an amount (the figures then take no discount off).
 */
export function readDiscount(text: string): { value: number; error: string } {
  const reading = readAmount(text, 'money');
  if (!reading.ok) return { value: 0, error: reading.message };
  return { value: reading.value ?? 0, error: '' };
}

/**
 * The cart with the line's quantity typed by the cashier: read as a quantity
 * (decimals for kilos and litres), rounded as the sale stores it and limited
 * by the stock as the plus button is. Refusals carry the field's or the
 * store's message and leave the cart as it was.
 */
export function setQuantity(
  cart: readonly CartEntry[],
  product: Product,
  text: string,
): { ok: true; cart: readonly CartEntry[] } | { ok: false; message: string } {
  const reading = readAmount(text, 'quantity');
  if (!reading.ok) return { ok: false, message: reading.message };
  const qty = round2(reading.value ?? 0);
  if (!(qty > 0)) return { ok: false, message: 'Cada producto debe tener una cantidad mayor que cero.' };
  const stock = typeof product.stock === 'number' && Number.isFinite(product.stock) ? product.stock : 0;
  if (qty > stock) return { ok: false, message: insufficientStock(product) };
  const at = cart.findIndex((entry) => entry.productId === product.id);
  if (at < 0) return { ok: true, cart };
  if (cart[at].qty === qty) return { ok: true, cart };
  return { ok: true, cart: cart.map((e, i) => (i === at ? { ...e, qty } : e)) };
}

export interface CartFigures {
  subtotal: number;
  /** The discount shown and taken off: a negative entry is not a discount. */
  discount: number;
  total: number;
  articles: number;
  /** The message for a discount text that is not an amount, else ''. */
  discountError: string;
}

export function cartFigures(lines: readonly CartLine[], discountText: string): CartFigures {
  let subtotal = 0;
  let articles = 0;
  for (const { entry, product } of lines) {
    subtotal += entry.qty * product.price;
    articles += entry.qty;
  }
  const reading = readDiscount(discountText);
  const discount = Math.max(0, reading.value);
  return { subtotal, discount, total: Math.max(0, subtotal - discount), articles: round2(articles), discountError: reading.error };
}

// ------------------------------------------------------------------- figures

/**
 * The number of sales whose time falls on the local day `today` (a date key).
 * Times written as the program writes them (UTC, "2026-12-17T04:00:00.000Z")
 * are compared as texts with the day's first and last instant: parsing 36 000
 * dates after every sale would stall the window.
 */
export function countOnDay(sales: readonly { createdAt?: unknown }[], today: string): number {
  const [year, month, day] = today.split('-').map(Number);
  const from = new Date(year, month - 1, day).toISOString();
  const until = new Date(year, month - 1, day + 1).toISOString();
  let count = 0;
  for (const sale of sales) {
    const text = sale.createdAt;
    if (typeof text !== 'string') continue;
    if (text.length === 24 && text[23] === 'Z' && text[10] === 'T' && from.length === 24) {
      if (text >= from && text < until) count++;
      continue;
    }
    const at = new Date(text);
    if (!Number.isNaN(at.getTime()) && localDateKey(at) === today) count++;
  }
  return count;
}
