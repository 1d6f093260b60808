// Checks whose messages the store actions throw as they stand.

import { round2 } from './format';

function refuse(message: string): never {
  throw new Error(message);
}

/** The trimmed text; "El campo «{campo}» es obligatorio." when empty. */
export function requireText(value: unknown, field: string): string {
  const text = typeof value === 'string' ? value.trim() : '';
  if (text === '') refuse(`El campo «${field}» es obligatorio.`);
  return text;
}

/** round2 of a finite number at least 0; otherwise the amount message. */
export function requireAmount(value: unknown, field: string): number {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) {
    refuse(`«${field}» debe ser un número mayor o igual a cero.`);
  }
  return round2(value);
}

const EXPIRY_INVALID = 'La fecha de caducidad no es válida.';

function daysInMonth(year: number, month: number): number {
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  return [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
}

/** Nothing for a blank text; otherwise a real calendar date written YYYY-MM-DD. */
export function parseExpiryDate(text: unknown): string | undefined {
  if (text === undefined || text === null) return undefined;
  if (typeof text !== 'string') refuse(EXPIRY_INVALID);
  const trimmed = text.trim();
  if (trimmed === '') return undefined;
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(trimmed);
  if (!match) refuse(EXPIRY_INVALID);
  const year = Number(match[1]);
  const month = Number(match[2]);
  const day = Number(match[3]);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) refuse(EXPIRY_INVALID);
  return trimmed;
}

export interface ProductInput {
  name: string;
  sku: string;
  categoryId: string | null;
  price: number;
  cost: number;
  stock: number;
  minStock: number;
  unit: string;
  image?: string;
  expiresAt?: string;
}

/** A product's fields once checked: the same shape, names trimmed, amounts rounded. */
export type NormalizedProductInput = ProductInput;

/** Checks the fields in order, so the first failing one gives the message. */
export function normalizeProductInput(input: ProductInput): NormalizedProductInput {
  const name = requireText(input.name, 'nombre');
  const sku = typeof input.sku === 'string' ? input.sku.trim().toUpperCase() : '';
  const categoryId = input.categoryId ?? null;
  const price = requireAmount(input.price, 'precio');
  const cost = requireAmount(input.cost, 'costo');
  const stock = requireAmount(input.stock, 'stock');
  const minStock = requireAmount(input.minStock, 'stock mínimo');
  const unit = (typeof input.unit === 'string' ? input.unit.trim() : '') || 'unidad';
  const result: NormalizedProductInput = { name, sku, categoryId, price, cost, stock, minStock, unit };
  if (typeof input.image === 'string' && input.image !== '') result.image = input.image.trim();
  const expiresAt = parseExpiryDate(input.expiresAt);
  if (expiresAt !== undefined) result.expiresAt = expiresAt;
  return result;
}
