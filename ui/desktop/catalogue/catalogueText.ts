// The catalogue as a WhatsApp message, the chat address, and the PDF's file
// name and grouping. Pure functions, tested without a page.

import { formatMoney, type Category, type Product } from '../../core';

export const GENERAL_GROUP = 'General';

/**
 * The longest chat address handed over with the message in it. Beyond it the
 * address no longer fits what a command line, the system's browser or the
 * chat service take (3 000 products make some 215 000 characters), so the
 * message goes through the clipboard instead.
 */
export const MAX_WHATSAPP_URL_LENGTH = 8000;

export interface ProductGroup {
  name: string;
  products: Product[];
}

/**
 * Products grouped by category: groups in the order their category first
 * occurs in the list, products in list order. No category, or one that no
 * longer exists, is the group "General".
 */
export function groupByCategory(products: readonly Product[], categories: readonly Category[]): ProductGroup[] {
  const names = new Map<string, string>();
  for (const category of categories) names.set(category.id, String(category.name ?? ''));
  const groups = new Map<string, ProductGroup>();
  for (const product of products) {
    const id = typeof product.categoryId === 'string' && names.has(product.categoryId) ? product.categoryId : '';
    let group = groups.get(id);
    if (!group) {
      group = { name: id === '' ? GENERAL_GROUP : names.get(id)!, products: [] };
      groups.set(id, group);
    }
    group.products.push(product);
  }
  return [...groups.values()];
}

/** The message: a title, then each group's name and its products with their prices. */
export function catalogueMessage(products: readonly Product[], categories: readonly Category[], businessName: string): string {
  const lines = [`*${businessName}* — Catálogo`, ''];
  for (const group of groupByCategory(products, categories)) {
    lines.push(`*${group.name}*`);
    for (const product of group.products) lines.push(`• ${product.name} — ${formatMoney(product.price)}`);
    lines.push('');
  }
  return lines.join('\n');
}

/** The digits of a phone number, in order. */
export function phoneDigits(number: unknown): string {
  return String(number ?? '').replace(/\D/g, '');
}

/** The click-to-chat address: the number's digits as the path (or none), then the message when given. */
export function whatsappUrl(number: unknown, text?: string): string {
  const base = `https://wa.me/${phoneDigits(number)}`;
  return text === undefined ? base : `${base}?text=${encodeURIComponent(text)}`;
}

/** "Catálogo " + the business name without the characters file names cannot hold (or "Merkabo") + ".pdf". */
export function pdfFileName(businessName: unknown): string {
  const cleaned = String(businessName ?? '')
    .replace(/[<>:"/\\|?*]/g, '')
    .trim();
  return `Catálogo ${cleaned || 'Merkabo'}.pdf`;
}

const collator = new Intl.Collator('es');

/** The PDF's groups: products with a photo, grouped as above, groups and products sorted by name. */
export function pdfGroups(products: readonly Product[], categories: readonly Category[]): ProductGroup[] {
  const withPhoto = products.filter(hasPhoto);
  const groups = groupByCategory(withPhoto, categories);
  for (const group of groups) group.products.sort((a, b) => collator.compare(String(a.name ?? ''), String(b.name ?? '')));
  return groups.sort((a, b) => collator.compare(a.name, b.name));
}

export function hasPhoto(product: Product): boolean {
  return typeof product.image === 'string' && product.image !== '';
}

/** "1 producto", "3 productos". */
export function productCountText(count: number): string {
  return `${count} ${count === 1 ? 'producto' : 'productos'}`;
}
