// The figures and checks of the quotes screen: filtering the list, the totals
// of the form, and what a conversion into a sale will find and charge.

import { formatMoney, round2, type Product, type Quote, type QuoteItem } from '../../core';

export type StatusFilter = 'all' | 'pending' | 'accepted' | 'converted';

function amount(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** The quote's lines that are records: entries inside stored lists are not checked when loaded. */
export function quoteItems(quote: Quote): QuoteItem[] {
  return Array.isArray(quote.items) ? quote.items.filter((item): item is QuoteItem => !!item && typeof item === 'object') : [];
}

/**
 * The quotes the list shows, in store order: those of the chosen status, and
 * when something is typed, those whose number or customer name contains it
 * (both in lower case) or whose phone contains it as typed.
 */
export function filterQuotes(quotes: readonly Quote[], status: StatusFilter, search: string): Quote[] {
  const needle = search.trim().toLowerCase();
  return quotes.filter((quote) => {
    if (status !== 'all' && quote.status !== status) return false;
    if (!needle) return true;
    const number = typeof quote.number === 'string' ? quote.number.toLowerCase() : '';
    const name = typeof quote.customerName === 'string' ? quote.customerName.toLowerCase() : '';
    const phone = typeof quote.customerPhone === 'string' ? quote.customerPhone : '';
    return number.includes(needle) || name.includes(needle) || phone.includes(needle);
  });
}

/** The sum of the quoted quantities. */
export function quoteUnits(quote: Quote): number {
  return round2(quoteItems(quote).reduce((sum, item) => sum + amount(item.qty), 0));
}

/** Subtotal of the form's lines and the quoted total (never below zero). */
export function formTotals(lines: readonly { qty: number; unitPrice: number }[], discount: number): { subtotal: number; total: number } {
  const subtotal = round2(lines.reduce((sum, line) => sum + line.qty * line.unitPrice, 0));
  return { subtotal, total: Math.max(0, round2(subtotal - discount)) };
}

export function productsById(products: readonly Product[]): Map<string, Product> {
  return new Map(products.map((p) => [p.id, p]));
}

/** What stops a conversion, line by line, against the catalogue as it is now. */
export function stockProblems(quote: Quote, byId: ReadonlyMap<string, Product>): string[] {
  const problems: string[] = [];
  for (const item of quoteItems(quote)) {
    const product = byId.get(item.productId);
    if (!product) {
      problems.push(`El producto «${item.name}» ya no existe en el catálogo.`);
      continue;
    }
    const stock = amount(product.stock);
    if (amount(item.qty) > stock) {
      problems.push(`Stock insuficiente para «${item.name}»: se cotizaron ${amount(item.qty)} pero solo quedan ${stock}.`);
    }
  }
  return problems;
}

export interface ConversionPreview {
  /** What the sale will charge: the quoted quantities at today's prices, less the quote's discount. */
  saleTotal: number;
  /** The quote's own total. */
  quoteTotal: number;
  differs: boolean;
  /** Set when the quote's discount is more than the sale at today's prices. */
  discountProblem: string | null;
}

/**
 * The sale a conversion makes, as the store makes it: every line at the
 * product's current price, quantities of one product added together, the
 * quote's discount taken off. Lines whose product is gone count nothing here;
 * they are listed as problems.
 */
export function conversionPreview(quote: Quote, byId: ReadonlyMap<string, Product>): ConversionPreview {
  const merged = new Map<string, number>();
  for (const item of quoteItems(quote)) {
    merged.set(item.productId, round2((merged.get(item.productId) ?? 0) + round2(amount(item.qty))));
  }
  let subtotal = 0;
  for (const [productId, qty] of merged) {
    const product = byId.get(productId);
    if (product) subtotal += qty * amount(product.price);
  }
  const discount = amount(quote.discount);
  const saleTotal = round2(subtotal - discount);
  const quoteTotal = round2(amount(quote.total));
  return {
    saleTotal: Math.max(0, saleTotal),
    quoteTotal,
    differs: saleTotal !== quoteTotal,
    discountProblem:
      discount > round2(subtotal)
        ? `El descuento de la cotización (${formatMoney(discount)}) supera el total con los precios actuales (${formatMoney(round2(subtotal))}).`
        : null,
  };
}

/** The message shown when today's prices change what the quote said. */
export function differingTotalMessage(preview: ConversionPreview): string {
  return `La cotización era de ${formatMoney(preview.quoteTotal)}; con los precios actuales la venta será de ${formatMoney(preview.saleTotal)}`;
}
