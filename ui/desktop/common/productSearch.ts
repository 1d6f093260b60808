// Finding products by name or code for the pickers of the movement, goods
// receipt and quote dialogs. Free of React so tests can call it directly.

import type { Product } from '../../core';
import { compressUpcE, normalizeRetailCode } from '../../shared/barcode/normalize';

export interface ProductSearchIndex {
  /** Every product, sorted by name with the platform's locale-aware comparison. */
  sorted: readonly Product[];
  /** Lower-case name and code of each sorted product, one text to test per product. */
  haystacks: readonly string[];
  /** Products by code: as stored in lower case, and in its retail form (12-digit UPC-A, 8-digit UPC-E). */
  byCode: ReadonlyMap<string, Product>;
}

const indexes = new WeakMap<readonly Product[], ProductSearchIndex>();
const collator = new Intl.Collator('es');

function codeOf(product: Product): string {
  return typeof product.sku === 'string' ? product.sku.trim().toLowerCase() : '';
}

/** The forms a retail code is written in: as it stands, without the 0 of an EAN-13 that is a UPC-A, and its UPC-E. */
function codeForms(code: string): string[] {
  const forms = [code];
  const upcA = normalizeRetailCode(code, 'EAN13');
  if (upcA !== code) forms.push(upcA);
  if (/^\d{12}$/.test(upcA)) {
    const upcE = compressUpcE(upcA);
    if (upcE) forms.push(upcE);
  }
  return forms;
}

/**
 * Sorting and lower-casing thousands of names costs milliseconds, so it is
 * done once per products list (the store replaces the list on every change)
 * and a keystroke only filters.
 */
export function productSearchIndex(products: readonly Product[]): ProductSearchIndex {
  const known = indexes.get(products);
  if (known) return known;
  const sorted = [...products].sort((a, b) => collator.compare(String(a.name ?? ''), String(b.name ?? '')));
  const byCode = new Map<string, Product>();
  // Codes as stored win over their other forms; among equal codes the first product in the catalogue wins.
  for (const product of products) {
    const code = codeOf(product);
    if (code && !byCode.has(code)) byCode.set(code, product);
  }
  for (const product of products) {
    const code = codeOf(product);
    if (!code) continue;
    for (const form of codeForms(code).slice(1)) if (!byCode.has(form)) byCode.set(form, product);
  }
  const index: ProductSearchIndex = {
    sorted,
    haystacks: sorted.map((p) => `${String(p.name ?? '').toLowerCase()}\n${codeOf(p)}`),
    byCode,
  };
  indexes.set(products, index);
  return index;
}

/**
 * The products whose name or code contains the trimmed search text, any
 * letter case, in name order, leaving out the excluded ids; all of them when
 * the text is empty.
 */
export function searchProducts(
  index: ProductSearchIndex,
  text: string,
  excludeIds?: ReadonlySet<string>,
): readonly Product[] {
  const needle = text.trim().toLowerCase();
  const excluded = excludeIds && excludeIds.size > 0 ? excludeIds : null;
  if (!needle && !excluded) return index.sorted;
  const found: Product[] = [];
  const { sorted, haystacks } = index;
  for (let i = 0; i < sorted.length; i++) {
    if (needle && !haystacks[i].includes(needle)) continue;
    if (excluded && excluded.has(sorted[i].id)) continue;
    found.push(sorted[i]);
  }
  return found;
}

/**
 * The product whose code is the text a barcode reader typed (trimmed, any
 * letter case), also when the reader writes a UPC code in another of its
 * forms than the one stored (13 digits with a leading 0, 12, or 8).
 */
export function productByCode(index: ProductSearchIndex, text: string): Product | undefined {
  const code = text.trim().toLowerCase();
  if (!code) return undefined;
  for (const form of codeForms(code)) {
    const product = index.byCode.get(form);
    if (product) return product;
  }
  return undefined;
}

/** Text that looks like a scanned code rather than a typed name: eight digits or more. */
export function looksLikeBarcode(text: string): boolean {
  return /^\d{8,}$/.test(text.trim());
}
