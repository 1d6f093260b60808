import {
  createAppStore,
  hostBackend,
  normalizeDocument,
  snapshotDocument,
  type AppStore,
  type DocumentEncoder,
  type StorageLike,
} from '../../core';
import type { FakeHost } from './fakeHost';

/** A Storage in memory (local storage of one computer). */
export class MemoryStorage implements StorageLike {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.has(key) ? (this.items.get(key) as string) : null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, String(value));
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}

/** A fresh store on a fake or real host, with its own local storage and page. */
export function storeOn(
  host: FakeHost | { invoke: FakeHost['invoke'] },
  options: { session?: MemoryStorage; page?: EventTarget; encodeDocument?: DocumentEncoder } = {},
): { store: AppStore; session: MemoryStorage; page: EventTarget } {
  const session = options.session ?? new MemoryStorage();
  const page = options.page ?? new EventTarget();
  const store = createAppStore({ backend: hostBackend(host.invoke), session, lifecycle: page, encodeDocument: options.encodeDocument });
  return { store, session, page };
}

/** A small shop as the desktop writes it: one admin (password "admin1234"), two products, an open cash session. */
export const ADMIN_SALT = '0123456789abcdef0123456789abcdef';

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export async function shopDocument(): Promise<Record<string, unknown>> {
  const hash = await sha256Hex(`${ADMIN_SALT}:admin1234`);
  const t = '2025-03-01T12:00:00.000Z';
  return {
    products: [
      { id: 'p-cafe', name: 'Café', sku: 'CAF', categoryId: 'c-1', price: 10, cost: 6, stock: 20, minStock: 3, unit: 'unidad', createdAt: t, updatedAt: t },
      { id: 'p-pan', name: 'Pan', sku: '', categoryId: null, price: 1.5, cost: 0.8, stock: 50, minStock: 10, unit: 'unidad', createdAt: t, updatedAt: t },
    ],
    categories: [{ id: 'c-1', name: 'Bebidas', createdAt: t }],
    movements: [],
    sales: [],
    cashSessions: [{ id: 'cs-1', openedAt: t, openingAmount: 100 }],
    settings: { businessName: 'Tienda Ana', currency: 'Bs', lowStockDefault: 3, whatsappNumber: '', selectedCameraId: '', receiptFormat: 'ticket', autoPrintOnSale: false, selectedPrinterName: '', paymentQrImage: '', paymentQrText: '' },
    users: [{ id: 'u-admin', username: 'admin', name: 'Administrador', roleId: 'role-admin', salt: ADMIN_SALT, hash, createdAt: t }],
    roles: [
      { id: 'role-admin', name: 'Administrador', permissions: ['panel', 'venta', 'productos', 'inventario', 'caja', 'reportes', 'catalogo', 'configuracion', 'usuarios'], builtin: true },
      { id: 'role-vendedor', name: 'Vendedor', permissions: ['panel', 'venta', 'productos', 'caja', 'catalogo'], builtin: true },
    ],
    suppliers: [],
    quotes: [],
  };
}

/** A store holding the given document, never hydrated (nothing is read or written). */
export function storeWith(document: Record<string, unknown> = {}): AppStore {
  const store = createAppStore({ backend: () => { throw new Error('sin almacenamiento en esta prueba'); }, session: new MemoryStorage() });
  store.setState(normalizeDocument(document));
  return store;
}

/** Runs an action that must be refused with the message, and checks that no collection changed. */
export function expectRefused(store: AppStore, action: () => unknown, message: string): void {
  const before = snapshotDocument(store.getState());
  let thrown: unknown = null;
  try {
    action();
  } catch (error) {
    thrown = error;
  }
  if (!(thrown instanceof Error)) throw new Error(`no fue rechazado (se esperaba «${message}»)`);
  if (thrown.message !== message) throw new Error(`mensaje «${thrown.message}», se esperaba «${message}»`);
  const after = snapshotDocument(store.getState());
  for (const key of Object.keys(before) as (keyof typeof before)[]) {
    if (after[key] !== before[key]) throw new Error(`«${key}» cambió aunque la acción fue rechazada`);
  }
}
