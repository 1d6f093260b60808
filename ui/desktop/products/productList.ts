// The products list's rules: filtering, the expiry badge, the stock tone, the
// CSV rows and the photo size. Pure functions, tested without a page.

import type { BadgeTone } from '../../shared/elements';
import type { Category, CsvValue, Product } from '../../core';

/** Days ahead within which an expiry date is a warning. */
export const EXPIRY_WARNING_DAYS = 30;

/** The longest side of a stored photo, in pixels. */
export const PHOTO_MAX_SIDE = 400;

export const NO_CATEGORY = 'Sin categoría';

// Each product's search text (name, a space and its code, lower-cased) is
// computed once per record: records keep their identity until they change, so
// typing and a re-read that changed a few products cost only those few.
const searchTexts = new WeakMap<Product, string>();

function searchText(product: Product): string {
  let text = searchTexts.get(product);
  if (text === undefined) {
    text = `${String(product.name ?? '')} ${String(product.sku ?? '')}`.toLowerCase();
    searchTexts.set(product, text);
  }
  return text;
}

export interface ProductFilter {
  search: string;
  /** "all" or a category id. */
  category: string;
  lowStockOnly: boolean;
}

/** True when the product's stock is at or below its minimum. */
export function isLowStock(product: Product): boolean {
  return product.stock <= product.minStock;
}

/** The products shown for a filter, in store order. */
export function filterProducts(products: readonly Product[], filter: ProductFilter): readonly Product[] {
  const needle = filter.search.trim().toLowerCase();
  const category = filter.category;
  if (needle === '' && category === 'all' && !filter.lowStockOnly) return products;
  const out: Product[] = [];
  for (const product of products) {
    if (category !== 'all' && product.categoryId !== category) continue;
    if (filter.lowStockOnly && !isLowStock(product)) continue;
    if (needle !== '' && !searchText(product).includes(needle)) continue;
    out.push(product);
  }
  return out;
}

/** Category names by id, for look-ups while drawing rows. */
export function categoryNames(categories: readonly Category[]): ReadonlyMap<string, string> {
  const names = new Map<string, string>();
  for (const category of categories) names.set(category.id, String(category.name ?? ''));
  return names;
}

/** The category name a product shows: "Sin categoría" for none or an unknown id. */
export function categoryLabel(product: Pick<Product, 'categoryId'>, names: ReadonlyMap<string, string>): string {
  const id = product.categoryId;
  return (typeof id === 'string' && names.get(id)) || NO_CATEGORY;
}

/** Negative when nothing is left, warning at or below the minimum, positive otherwise. */
export function stockTone(product: Product): BadgeTone {
  if (product.stock === 0) return 'negative';
  if (isLowStock(product)) return 'warning';
  return 'positive';
}

export interface ExpiryBadge {
  tone: BadgeTone;
  text: string;
  title: string;
}

function readLocalDate(text: string): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  if (!match) return null;
  const date = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  return Number.isNaN(date.getTime()) ? null : date;
}

const expiryDateFormat = new Intl.DateTimeFormat('es-BO', { day: '2-digit', month: '2-digit', year: 'numeric' });

/**
 * The badge of an expiry date seen from `today` (local midnight), or null when
 * the product has none. Days are rounded, so a change of summer time between
 * the two dates does not shift the count.
 */
export function expiryBadge(expiresAt: unknown, today: Date): ExpiryBadge | null {
  if (typeof expiresAt !== 'string' || expiresAt.trim() === '') return null;
  const date = readLocalDate(expiresAt);
  if (!date) return null;
  const days = Math.round((date.getTime() - today.getTime()) / 86_400_000);
  const dateText = expiryDateFormat.format(date);
  const title = `Caducidad: ${dateText}`;
  if (days < 0) return { tone: 'negative', text: `Vencido ${dateText}`, title };
  if (days <= EXPIRY_WARNING_DAYS) return { tone: 'warning', text: days === 0 ? 'Vence hoy' : `Vence en ${days}d`, title };
  return { tone: 'neutral', text: `Vence ${dateText}`, title };
}

export const CSV_HEADER = ['Nombre', 'SKU', 'Categoría', 'Precio', 'Costo', 'Stock', 'Mínimo', 'Unidad', 'Caducidad'];

function plain(value: unknown): CsvValue {
  return typeof value === 'number' && Number.isFinite(value) ? value : '';
}

/** The whole catalogue as CSV rows, header first, whatever the screen's filter. */
export function productCsvRows(products: readonly Product[], categories: readonly Category[]): CsvValue[][] {
  const names = categoryNames(categories);
  const rows: CsvValue[][] = [CSV_HEADER];
  for (const p of products) {
    rows.push([
      String(p.name ?? ''),
      String(p.sku ?? ''),
      categoryLabel(p, names),
      plain(p.price),
      plain(p.cost),
      plain(p.stock),
      plain(p.minStock),
      String(p.unit ?? ''),
      typeof p.expiresAt === 'string' ? p.expiresAt : '',
    ]);
  }
  return rows;
}

/** The size a photo is stored at: the longest side at most 400 px, the shape kept. */
export function photoSize(width: number, height: number): { width: number; height: number } {
  if (width <= PHOTO_MAX_SIDE && height <= PHOTO_MAX_SIDE) return { width, height };
  if (width > height) return { width: PHOTO_MAX_SIDE, height: Math.round((height * PHOTO_MAX_SIDE) / width) };
  return { width: Math.round((width * PHOTO_MAX_SIDE) / height), height: PHOTO_MAX_SIDE };
}
