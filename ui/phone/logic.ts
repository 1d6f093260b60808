// What the phone decides without drawing anything: filters, the cart, the
// movements list, scanned codes and the forms. The screens call these.

import { formatQty, isWeighedUnit, movementKind, parseAmount, readAmount, round2 } from '../core';
import type { Catalog, PhoneCategory, PhoneMovement, PhoneProduct, PhoneUser, ProductInput } from './api';

export type StockFilter = 'all' | 'low' | 'out';
export type MovementFilter = 'all' | 'entrada' | 'salida';
export type Tab = 'products' | 'movements' | 'sale';

export function can(user: PhoneUser | null, permission: string): boolean {
  return !!user && user.permissions.includes(permission);
}

export function canAddProducts(user: PhoneUser | null): boolean {
  return can(user, 'productos') || can(user, 'inventario');
}

export function currencyOf(catalog: Catalog | null): string {
  return catalog?.settings.currency ?? 'Bs';
}

/** The search text as compared: trimmed and lower-cased. */
export function searchKey(text: string): string {
  return text.trim().toLowerCase();
}

export interface ProductFilters {
  search: string;
  category: string;
  stock: StockFilter;
}

/** A product's name and sku lower-cased once, so a keystroke only compares. */
export interface SearchRow {
  product: PhoneProduct;
  name: string;
  sku: string;
}

export function searchRows(products: readonly PhoneProduct[]): SearchRow[] {
  return products.map((product) => ({ product, name: product.name.toLowerCase(), sku: product.sku.toLowerCase() }));
}

export function visibleProducts(rows: readonly SearchRow[], filters: ProductFilters): PhoneProduct[] {
  const key = searchKey(filters.search);
  const out: PhoneProduct[] = [];
  for (const row of rows) {
    const p = row.product;
    if (key !== '' && !row.name.includes(key) && !row.sku.includes(key)) continue;
    if (filters.category !== 'all' && p.categoryId !== filters.category) continue;
    if (filters.stock === 'low' && !(p.stock > 0 && p.stock <= p.minStock)) continue;
    if (filters.stock === 'out' && !(p.stock <= 0)) continue;
    out.push(p);
  }
  return out;
}

export function filtersActive(filters: ProductFilters, scanned: string | null): boolean {
  return filters.search.trim() !== '' || scanned !== null || filters.category !== 'all' || filters.stock !== 'all';
}

/** Letters, digits, "-" and "_" only: text that looks like a code. */
export function looksLikeCode(text: string): boolean {
  return /^[A-Za-z0-9_-]+$/.test(text);
}

/** The first product whose sku equals the code ignoring case, or whose id equals it. */
export function productForCode(products: readonly PhoneProduct[], code: string): PhoneProduct | null {
  const lower = code.toLowerCase();
  for (const p of products) {
    if (p.sku !== '' && p.sku.toLowerCase() === lower) return p;
    if (p.id === code) return p;
  }
  return null;
}

export function matchesCode(product: PhoneProduct, code: string | null): boolean {
  if (code === null) return false;
  return (product.sku !== '' && product.sku.toLowerCase() === code.toLowerCase()) || product.id === code;
}

export type StockBadge = 'Agotado' | 'Bajo' | null;

export function stockBadge(product: PhoneProduct): StockBadge {
  if (product.stock <= 0) return 'Agotado';
  if (product.stock <= product.minStock) return 'Bajo';
  return null;
}

/** Two decimals as the phone shows prices and totals ("12.50"). */
export function fixed2(value: number): string {
  return round2(value).toFixed(2);
}

// --- The catalogue poll ----------------------------------------------------------

/**
 * Whether a polled catalogue replaces the one shown: only when there is none
 * yet or its products or categories differ. Settings alone wait for a full
 * refresh.
 */
export function catalogChanged(current: Catalog | null, next: Catalog): boolean {
  if (!current) return true;
  if (current.products.length !== next.products.length) return true;
  return JSON.stringify(current.products) !== JSON.stringify(next.products) || JSON.stringify(current.categories) !== JSON.stringify(next.categories);
}

// --- Cart ----------------------------------------------------------------------------

export interface CartLine {
  product: PhoneProduct;
  qty: number;
}

export type CartResult =
  | { ok: true; cart: CartLine[]; message: string }
  | { ok: false; cart: CartLine[]; message: string };

/** One more unit (or the first) of the product, checked against its current stock. */
export function addToCart(cart: readonly CartLine[], product: PhoneProduct): CartResult {
  if (product.stock <= 0) return { ok: false, cart: [...cart], message: `«${product.name}» no tiene existencias disponibles` };
  const index = cart.findIndex((line) => line.product.id === product.id);
  if (index >= 0) {
    const line = cart[index];
    if (line.qty >= product.stock) return { ok: false, cart: [...cart], message: `Stock máximo alcanzado (${formatQty(product.stock)} unidades)` };
    const qty = round2(Math.min(line.qty + 1, product.stock));
    const next = cart.slice();
    next[index] = { product: line.product, qty };
    return { ok: true, cart: next, message: `+1 «${product.name}» agregado` };
  }
  const qty = Math.min(1, product.stock);
  return { ok: true, cart: [...cart, { product: { ...product, image: null }, qty }], message: `+1 «${product.name}» agregado` };
}

/** A line set to a new quantity: 0 or less removes it, above the stock is refused. */
export function setCartQty(cart: readonly CartLine[], productId: string, qty: number): CartResult {
  const index = cart.findIndex((line) => line.product.id === productId);
  if (index < 0) return { ok: false, cart: [...cart], message: 'Producto no está en el carrito' };
  const line = cart[index];
  const rounded = round2(qty);
  if (!(rounded > 0)) return { ok: true, cart: cart.filter((_, i) => i !== index), message: '' };
  if (rounded > line.product.stock) {
    return { ok: false, cart: [...cart], message: `Stock máximo: ${formatQty(line.product.stock)} ${line.product.unit}` };
  }
  const next = cart.slice();
  next[index] = { product: line.product, qty: rounded };
  return { ok: true, cart: next, message: '' };
}

/** The sum of price × quantity over the lines, unrounded. */
export function cartTotal(cart: readonly CartLine[]): number {
  return cart.reduce((sum, line) => sum + line.product.price * line.qty, 0);
}

export function cartUnits(cart: readonly CartLine[]): number {
  return round2(cart.reduce((sum, line) => sum + line.qty, 0));
}

/**
 * A quantity typed into a cart line: decimals for weighed units, whole
 * units otherwise. Null when the text cannot be read.
 */
export function readLineQty(text: string, unit: string): number | null {
  const reading = readAmount(text, 'quantity');
  if (!reading.ok || reading.value === null) return null;
  const value = isWeighedUnit(unit) ? round2(reading.value) : Math.round(reading.value);
  return value;
}

// --- Movements -----------------------------------------------------------------------

function timeOf(movement: PhoneMovement): number {
  const t = Date.parse(movement.createdAt);
  return Number.isFinite(t) ? t : -Infinity;
}

/**
 * The latest movements, newest first by their time, whatever order the file
 * holds them in (the desktop's newest first, the phones' appended at the end).
 * The filter compares by kind, so the desktop's "in" counts as an entry.
 */
export function latestMovements(movements: readonly PhoneMovement[], filter: MovementFilter, limit = 50): PhoneMovement[] {
  const wanted = filter === 'entrada' ? 'in' : filter === 'salida' ? 'out' : null;
  const chosen = wanted === null ? movements.slice() : movements.filter((m) => movementKind(m.type) === wanted);
  chosen.sort((a, b) => timeOf(b) - timeOf(a));
  return chosen.slice(0, limit);
}

/** Whether the movement adds to the stock (the row's arrow and sign). */
export function isEntry(movement: PhoneMovement): boolean {
  return movementKind(movement.type) === 'in';
}

export function movementNote(movement: PhoneMovement): string {
  if (movement.note.trim() !== '') return movement.note;
  const kind = movementKind(movement.type);
  if (kind === 'in') return 'Entrada manual';
  if (kind === 'adjust') return 'Ajuste manual';
  return 'Salida manual';
}

/** Hours and minutes of a stored time in the phone's own zone; "" when there is none. */
export function localTime(createdAt: string): string {
  const t = Date.parse(createdAt);
  if (!Number.isFinite(t)) return '';
  const date = new Date(t);
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
}

// --- Stock adjustment ---------------------------------------------------------------

export type MovementCheck = { ok: true; qty: number } | { ok: false; message: string };

export function checkAdjustment(text: string, type: 'entrada' | 'salida', product: PhoneProduct): MovementCheck {
  const reading = readAmount(text, 'quantity');
  if (!reading.ok || reading.value === null || !(reading.value > 0)) return { ok: false, message: 'Ingresa una cantidad válida mayor a 0' };
  const qty = isWeighedUnit(product.unit) ? round2(reading.value) : reading.value;
  if (!isWeighedUnit(product.unit) && !Number.isInteger(qty)) return { ok: false, message: `«${product.unit}» se cuenta por unidades enteras` };
  if (!(qty > 0)) return { ok: false, message: 'Ingresa una cantidad válida mayor a 0' };
  if (type === 'salida' && qty > product.stock) {
    return { ok: false, message: `La salida (${formatQty(qty)}) no puede superar el stock actual (${formatQty(product.stock)})` };
  }
  return { ok: true, qty };
}

/** The quantity field after a minus or plus press. */
export function stepQtyText(text: string, delta: 1 | -1): string {
  const reading = readAmount(text, 'quantity');
  const value = reading.ok && reading.value !== null ? reading.value : delta < 0 ? 1 : 0;
  const next = delta < 0 ? Math.max(1, value - 1) : value + 1;
  return String(round2(next)).replace('.', ',');
}

// --- New product -------------------------------------------------------------------

export interface ProductForm {
  name: string;
  sku: string;
  categoryId: string;
  newCategoryMode: boolean;
  newCategoryName: string;
  price: string;
  cost: string;
  stock: string;
  minStock: string;
  unit: string;
}

export function emptyProductForm(catalog: Catalog | null): ProductForm {
  const low = catalog?.settings.lowStockDefault;
  return {
    name: '',
    sku: '',
    categoryId: '',
    newCategoryMode: false,
    newCategoryName: '',
    price: '',
    cost: '',
    stock: '0',
    minStock: String(low && low > 0 ? low : 3),
    unit: 'u.',
  };
}

/** The form with a scanned or typed code put where it belongs (sku when it looks like one). */
export function formFromCode(form: ProductForm, code: string): ProductForm {
  const text = code.trim().toUpperCase();
  return looksLikeCode(text) ? { ...form, sku: text } : { ...form, name: text };
}

export type ProductCheck = { ok: true; input: ProductInput } | { ok: false; message: string; field?: keyof ProductForm };

/** The request of the new-product form, or the first refusal. */
export function checkProductForm(form: ProductForm): ProductCheck {
  const name = form.name.trim();
  if (name === '') return { ok: false, message: 'El nombre del producto es obligatorio.', field: 'name' };
  const price = readAmount(form.price, 'money');
  if (!price.ok || price.value === null || price.value < 0) {
    return { ok: false, message: 'Ingresa un precio de venta válido mayor o igual a 0.', field: 'price' };
  }
  const amounts: { key: 'cost' | 'stock' | 'minStock'; kind: 'money' | 'quantity'; empty: number; label: string }[] = [
    { key: 'cost', kind: 'money', empty: 0, label: 'El costo' },
    { key: 'stock', kind: 'quantity', empty: 0, label: 'El stock inicial' },
    { key: 'minStock', kind: 'quantity', empty: 3, label: 'El stock mínimo' },
  ];
  const values: Record<string, number> = {};
  for (const amount of amounts) {
    let value: number;
    try {
      value = parseAmount(form[amount.key], amount.kind, { empty: amount.empty });
    } catch (failure) {
      return { ok: false, message: failure instanceof Error ? failure.message : 'Cantidad no válida', field: amount.key };
    }
    if (value < 0) return { ok: false, message: `${amount.label} no puede ser negativo.`, field: amount.key };
    values[amount.key] = round2(value);
  }
  if (form.newCategoryMode && form.newCategoryName.trim() === '') {
    return { ok: false, message: 'Escribe el nombre de la nueva categoría.', field: 'newCategoryName' };
  }
  const input: ProductInput = {
    name,
    price: price.value,
    cost: values.cost,
    stock: values.stock,
    minStock: values.minStock === 0 ? 3 : values.minStock,
    unit: form.unit.trim() || 'u.',
  };
  const sku = form.sku.trim().toUpperCase();
  if (sku !== '') input.sku = sku;
  if (form.newCategoryMode) input.newCategoryName = form.newCategoryName.trim();
  else input.categoryId = form.categoryId === '' ? null : form.categoryId;
  return { ok: true, input };
}

export function categoryName(categories: readonly PhoneCategory[], id: string | null): string {
  if (id === null) return '';
  return categories.find((c) => c.id === id)?.name ?? '';
}

// --- Handing the session over to the other address -----------------------------------

export interface Handoff {
  token: string;
  user: PhoneUser;
  cart: { product: PhoneProduct; qty: number }[];
  payment: 'efectivo' | 'qr';
}

const HANDOFF_PREFIX = '#handoff=';

function toBase64Url(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64Url(text: string): string {
  const padded = text.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((text.length + 3) % 4);
  const binary = atob(padded);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return new TextDecoder().decode(bytes);
}

export function handoffFragment(handoff: Handoff): string {
  return HANDOFF_PREFIX + toBase64Url(JSON.stringify(handoff));
}

/** The handoff in a fragment, or null when there is none or it cannot be read. */
export function readHandoff(hash: string, decodeUser: (v: unknown) => PhoneUser | null, decodeProduct: (v: unknown) => PhoneProduct | null): Handoff | null {
  if (!hash.startsWith(HANDOFF_PREFIX)) return null;
  try {
    const value: unknown = JSON.parse(fromBase64Url(hash.slice(HANDOFF_PREFIX.length)));
    if (typeof value !== 'object' || value === null) return null;
    const raw = value as Record<string, unknown>;
    const user = decodeUser(raw.user);
    if (typeof raw.token !== 'string' || raw.token === '' || !user) return null;
    const cart: CartLine[] = [];
    if (Array.isArray(raw.cart)) {
      for (const item of raw.cart) {
        if (typeof item !== 'object' || item === null) continue;
        const line = item as Record<string, unknown>;
        const product = decodeProduct(line.product);
        if (product && typeof line.qty === 'number' && line.qty > 0) cart.push({ product, qty: line.qty });
      }
    }
    return { token: raw.token, user, cart, payment: raw.payment === 'qr' ? 'qr' : 'efectivo' };
  } catch {
    return null;
  }
}

/** The HTTPS address of the same server: port 5001 for 5000, else the next port. */
export function httpsAddress(location: { hostname: string; port: string; pathname: string; search: string }, fragment: string): string {
  const port = location.port === '5000' ? '5001' : location.port === '' ? '81' : String(Number(location.port) + 1);
  return `https://${location.hostname}:${port}${location.pathname}${location.search}${fragment}`;
}
