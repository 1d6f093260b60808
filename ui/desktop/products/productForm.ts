// The product form's fields as typed, and their reading into a product input.

import { amountInputText, readAmount, round2, type AmountKind, type Product, type ProductInput } from '../../core';

export interface ProductFields {
  name: string;
  sku: string;
  categoryId: string;
  price: string;
  cost: string;
  stock: string;
  minStock: string;
  unit: string;
  image: string;
  expiresAt: string;
}

export type AmountField = 'price' | 'cost' | 'stock' | 'minStock';

const AMOUNT_KINDS: Record<AmountField, AmountKind> = {
  price: 'money',
  cost: 'money',
  stock: 'quantity',
  minStock: 'quantity',
};

/** The fields of a new product: minimum stock from the shop's default. */
export function newProductFields(lowStockDefault: unknown): ProductFields {
  return {
    name: '',
    sku: '',
    categoryId: '',
    price: '',
    cost: '',
    stock: '0',
    minStock: amountInputText(typeof lowStockDefault === 'number' ? lowStockDefault : 0, 'quantity'),
    unit: 'unidad',
    image: '',
    expiresAt: '',
  };
}

/** The fields of an existing product, its numbers written as the fields show them. */
export function productFields(product: Product): ProductFields {
  return {
    name: String(product.name ?? ''),
    sku: String(product.sku ?? ''),
    categoryId: typeof product.categoryId === 'string' ? product.categoryId : '',
    price: amountInputText(product.price, 'money'),
    cost: amountInputText(product.cost, 'money'),
    stock: amountInputText(product.stock, 'quantity'),
    minStock: amountInputText(product.minStock, 'quantity'),
    unit: String(product.unit ?? ''),
    image: typeof product.image === 'string' ? product.image : '',
    expiresAt: typeof product.expiresAt === 'string' ? product.expiresAt : '',
  };
}

export type FieldErrors = Partial<Record<AmountField, string>>;

/**
 * One number field: empty is 0; unreadable text, a negative number or a
 * quantity with more than two decimals is refused with the line shown under
 * the field (never read as 0). Money comes back rounded to cents.
 */
export function readAmountField(text: string, field: AmountField): { value: number } | { error: string } {
  const kind = AMOUNT_KINDS[field];
  const reading = readAmount(text, kind);
  if (!reading.ok) return { error: reading.message };
  const value = reading.value ?? 0;
  if (value < 0) return { error: 'Debe ser mayor o igual a cero.' };
  if (round2(value) !== value) return { error: 'Usa como máximo dos decimales.' };
  return { value };
}

/** The product input of the fields, or the lines to show under the fields that cannot be read. */
export function readProductFields(fields: ProductFields): { input: ProductInput } | { errors: FieldErrors } {
  const errors: FieldErrors = {};
  const values = {} as Record<AmountField, number>;
  for (const field of Object.keys(AMOUNT_KINDS) as AmountField[]) {
    const result = readAmountField(fields[field], field);
    if ('error' in result) errors[field] = result.error;
    else values[field] = result.value;
  }
  if (Object.keys(errors).length > 0) return { errors };
  const input: ProductInput = {
    name: fields.name,
    sku: fields.sku,
    categoryId: fields.categoryId === '' ? null : fields.categoryId,
    price: values.price,
    cost: values.cost,
    stock: values.stock,
    minStock: values.minStock,
    unit: fields.unit,
  };
  if (fields.image !== '') input.image = fields.image;
  if (fields.expiresAt.trim() !== '') input.expiresAt = fields.expiresAt.trim();
  return { input };
}
