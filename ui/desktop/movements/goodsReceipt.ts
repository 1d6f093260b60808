// The goods receipt dialog's lines and how they are read, free of React.

import { amountInputText, readAmount, round2, type GoodsReceiptInput, type Product } from '../../core';

export interface ReceiptLine {
  /** Stable key of the line in the list. */
  key: string;
  productId: string;
  qtyText: string;
  /** Empty keeps the product's current cost. */
  costText: string;
}

export interface ReceiptDraft {
  supplierId: string;
  note: string;
  lines: readonly ReceiptLine[];
}

export const emptyDraft: ReceiptDraft = { supplierId: '', note: '', lines: [] };

let lineCounter = 0;

/** A new line for the product: quantity 1 and its current cost as unit cost. */
export function newLine(product: Product): ReceiptLine {
  lineCounter += 1;
  return { key: `line-${lineCounter}`, productId: product.id, qtyText: '1', costText: amountInputText(product.cost) };
}

/**
 * The lines after a product is picked: a product already on a line whose
 * quantity reads as a number gets one more unit there (a barcode reader
 * scanning a box unit by unit), any other gets a line of its own.
 */
export function addProductLine(lines: readonly ReceiptLine[], product: Product): readonly ReceiptLine[] {
  const at = lines.findIndex((line) => line.productId === product.id);
  if (at >= 0) {
    const reading = readAmount(lines[at].qtyText, 'quantity');
    if (reading.ok && reading.value !== null && reading.value >= 0) {
      const qtyText = amountInputText(round2(reading.value + 1), 'quantity');
      return lines.map((line, i) => (i === at ? { ...line, qtyText } : line));
    }
  }
  return [...lines, newLine(product)];
}

export interface LineReading {
  qty: number | null;
  /** The unit cost typed, or null when the field is empty (the product keeps its cost). */
  cost: number | null;
  qtyError: string;
  costError: string;
}

export const POSITIVE_QUANTITY = 'Las cantidades deben ser mayores a 0.';
export const NEGATIVE_COST = 'El costo unitario no puede ser negativo.';

export function readLine(line: ReceiptLine): LineReading {
  const qty = readAmount(line.qtyText, 'quantity');
  const cost = readAmount(line.costText, 'money');
  let qtyError = '';
  let costError = '';
  if (!qty.ok) qtyError = qty.message;
  else if (qty.value !== null && qty.value <= 0) qtyError = POSITIVE_QUANTITY;
  if (!cost.ok) costError = cost.message;
  else if (cost.value !== null && cost.value < 0) costError = NEGATIVE_COST;
  return {
    qty: qty.ok ? qty.value : null,
    cost: cost.ok && cost.value !== null && cost.value >= 0 ? cost.value : null,
    qtyError,
    costError,
  };
}

export interface ReceiptFigures {
  units: number;
  investment: number;
  /** Each line's quantity × unit cost (the product's cost when the field is empty), parallel to the lines. */
  lineTotals: number[];
}

export function receiptFigures(lines: readonly ReceiptLine[], byId: ReadonlyMap<string, Product>): ReceiptFigures {
  let units = 0;
  let investment = 0;
  const lineTotals = lines.map((line) => {
    const { qty, cost } = readLine(line);
    const quantity = qty !== null && qty > 0 ? qty : 0;
    const unitCost = cost ?? byId.get(line.productId)?.cost ?? 0;
    units += quantity;
    const total = round2(quantity * (Number.isFinite(unitCost) ? unitCost : 0));
    investment += total;
    return total;
  });
  return { units: round2(units), investment: round2(investment), lineTotals };
}

export type ReceiptCheck = { ok: true; input: GoodsReceiptInput } | { ok: false; message: string };

/**
 * The store's input for the draft, or the first reason to refuse it. A unit
 * cost left empty is sent as none, so the product keeps its cost; 0 is sent
 * only when 0 was typed.
 */
export function checkReceipt(draft: ReceiptDraft, byId: ReadonlyMap<string, Product>): ReceiptCheck {
  if (draft.lines.length === 0) return { ok: false, message: 'Debes incluir al menos un producto recibido.' };
  const items: GoodsReceiptInput['items'] = [];
  for (const line of draft.lines) {
    if (!byId.has(line.productId)) return { ok: false, message: 'Selecciona un producto para cada línea.' };
    const reading = readLine(line);
    if (reading.qtyError) return { ok: false, message: reading.qtyError };
    if (reading.qty === null || !(round2(reading.qty) > 0)) return { ok: false, message: POSITIVE_QUANTITY };
    if (reading.costError) return { ok: false, message: reading.costError };
    items.push({ productId: line.productId, qty: reading.qty, unitCost: reading.cost });
  }
  const note = draft.note.trim();
  return {
    ok: true,
    input: { supplierId: draft.supplierId || null, items, ...(note ? { note } : {}) },
  };
}
