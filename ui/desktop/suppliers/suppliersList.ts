// The suppliers screen's search and figures, free of React.

import type { MovementRecord, Supplier, SupplierInput } from '../../core';

/**
 * The suppliers a search shows, in store order: with a search text (trimmed,
 * any letter case), those whose name, contact or notes contain it, or whose
 * phone contains it as typed ("7701" finds "77012345").
 */
export function filterSuppliers(suppliers: readonly Supplier[], search: string): readonly Supplier[] {
  const typed = search.trim();
  const needle = typed.toLowerCase();
  if (!needle) return suppliers;
  const lower = (value: unknown) => (typeof value === 'string' ? value.toLowerCase() : '');
  return suppliers.filter(
    (s) =>
      lower(s.name).includes(needle) ||
      lower(s.contactName).includes(needle) ||
      (typeof s.phone === 'string' && s.phone.includes(typed)) ||
      lower(s.notes).includes(needle),
  );
}

/** The number of movements that name each supplier (a goods receipt of three lines counts three). */
export function receiptCounts(movements: readonly MovementRecord[]): ReadonlyMap<string, number> {
  const counts = new Map<string, number>();
  for (const movement of movements) {
    const id = (movement as { supplierId?: unknown }).supplierId;
    if (typeof id === 'string' && id) counts.set(id, (counts.get(id) ?? 0) + 1);
  }
  return counts;
}

export interface SupplierFormValues {
  name: string;
  contactName: string;
  phone: string;
  email: string;
  address: string;
  notes: string;
}

export function formValues(supplier?: Supplier | null): SupplierFormValues {
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  return {
    name: text(supplier?.name),
    contactName: text(supplier?.contactName),
    phone: text(supplier?.phone),
    email: text(supplier?.email),
    address: text(supplier?.address),
    notes: text(supplier?.notes),
  };
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export type SupplierCheck = { ok: true; input: SupplierInput } | { ok: false; message: string; field: 'name' | 'email' };

/** The store's input for the form: every field trimmed, an empty optional one left out. */
export function checkSupplier(values: SupplierFormValues): SupplierCheck {
  const name = values.name.trim();
  if (!name) return { ok: false, field: 'name', message: 'El nombre comercial o razón social es obligatorio.' };
  const email = values.email.trim();
  if (email && !EMAIL.test(email)) return { ok: false, field: 'email', message: 'El correo electrónico no es válido.' };
  const input: SupplierInput = { name };
  for (const key of ['contactName', 'phone', 'email', 'address', 'notes'] as const) {
    const value = values[key].trim();
    if (value) input[key] = value;
  }
  return { ok: true, input };
}
