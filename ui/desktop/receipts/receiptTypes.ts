// What a receipt needs from a sale and from the settings. Desktop sales and
// the sample sale of the test receipt both fit these shapes.

export interface ReceiptItem {
  productId?: string;
  name: string;
  qty: number;
  unitPrice: number;
}

export interface ReceiptSale {
  number: string;
  createdAt: string;
  items: readonly ReceiptItem[];
  total: number;
  discount: number;
  payment: string;
}

export interface ReceiptSettings {
  businessName: string;
  whatsappNumber: string;
  receiptFormat: string;
  paymentQrImage: string;
  paymentQrText: string;
}

/** A stored value as text: documents restored from a backup are not type-checked field by field. */
export function asText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

/** A stored value as a finite number, 0 otherwise. */
export function asNumber(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}
