import { describe, expect, test } from 'vitest';
import type { MovementRecord, Supplier } from '../../core';
import { storeWith } from '../../tests/helpers/coreStore';
import { checkSupplier, filterSuppliers, formValues, receiptCounts } from './suppliersList';

const T0 = '2025-03-01T10:00:00.000Z';
const suppliers: Supplier[] = [
  { id: 's1', name: 'Distribuidora Santa Cruz', contactName: 'Juan Pérez', phone: '77012345', createdAt: T0 },
  { id: 's2', name: 'lácteos del valle', email: 'ventas@valle.bo', address: 'Av. Blanco Galindo', notes: 'Entrega los martes', createdAt: T0 },
  { id: 's3', name: 'Molinos Andinos', phone: '+591 4 4251234', createdAt: T0 },
];

describe('suppliers search', () => {
  test.each([
    ['', ['s1', 's2', 's3']],
    ['   ', ['s1', 's2', 's3']],
    ['7701', ['s1']], // part of a phone
    ['+591', ['s3']],
    ['LÁCTEOS', ['s2']], // upper case finds lower-case names
    ['pérez', ['s1']], // the contact
    ['martes', ['s2']], // the notes
    ['valle.bo', []], // the e-mail is not searched
    ['blanco', []], // nor the address
    ['andinos ', ['s3']],
  ])('«%s»', (search, ids) => {
    expect(filterSuppliers(suppliers, search).map((s) => s.id)).toEqual(ids);
  });
});

test('receipts per supplier count movements, also of a supplier deleted since', () => {
  const movements = [
    { id: 'a', productId: 'p', type: 'in', qty: 1, note: '', createdAt: T0, supplierId: 's1' },
    { id: 'b', productId: 'q', type: 'in', qty: 1, note: '', createdAt: T0, supplierId: 's1' },
    { id: 'c', productId: 'r', type: 'in', qty: 1, note: '', createdAt: T0, supplierId: 's1' },
    { id: 'd', productId: 'p', type: 'in', qty: 1, note: '', createdAt: T0, supplierId: 'gone' },
    { id: 'e', productId: 'p', type: 'entrada', qty: 1, prevStock: 0, newStock: 1, note: '', user: 'u', createdAt: T0 },
  ] as MovementRecord[];
  const counts = receiptCounts(movements);
  expect([counts.get('s1'), counts.get('s2'), counts.get('gone')]).toEqual([3, undefined, 1]);
});

describe('supplier form', () => {
  test.each([
    ['a blank name', { name: '  ' }, 'El nombre comercial o razón social es obligatorio.'],
    ['a malformed e-mail', { name: 'X', email: 'ventas@' }, 'El correo electrónico no es válido.'],
  ])('refuses %s', (_label, change, message) => {
    const check = checkSupplier({ ...formValues(null), ...change });
    expect(check.ok ? '' : check.message).toBe(message);
  });

  test('trims every field and leaves empty ones out; an edit removes a field emptied', () => {
    const store = storeWith({ suppliers });
    const check = checkSupplier({ ...formValues(suppliers[0]), name: ' Santa Cruz SRL ', contactName: ' ', phone: ' 77099999 ' });
    if (!check.ok) throw new Error(check.message);
    expect(check.input).toEqual({ name: 'Santa Cruz SRL', phone: '77099999' });
    store.getState().updateSupplier('s1', check.input);
    expect(store.getState().suppliers[0]).toEqual({ id: 's1', name: 'Santa Cruz SRL', phone: '77099999', createdAt: T0 });
  });
});
