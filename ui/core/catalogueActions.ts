// Products, categories, stock movements, suppliers and goods receipts.
// Every action checks everything before it changes anything, and replaces
// each collection it changes with a new list.

import type { AppState, CatalogueSlice, GetState, SetState } from './state';
import type { Category, Movement, Product, Supplier } from './document';
import { nowIso, plainNumber, round2 } from './format';
import { newId } from './ids';
import { normalizeProductInput, requireText } from './validation';

const SUPPLIER_FIELDS = ['contactName', 'phone', 'email', 'address', 'notes'] as const;

function fail(message: string): never {
  throw new Error(message);
}

function stockOf(product: Product): number {
  return typeof product.stock === 'number' && Number.isFinite(product.stock) ? product.stock : 0;
}

export function insufficientStock(product: Product): string {
  return `Stock insuficiente de «${product.name}»: quedan ${plainNumber(stockOf(product))}.`;
}

function replaceAt<T>(list: readonly T[], index: number, record: T): T[] {
  const copy = list.slice();
  copy[index] = record;
  return copy;
}

export function createCatalogueSlice(set: SetState, get: GetState): CatalogueSlice {
  return {
    addProduct(input) {
      const fields = normalizeProductInput(input);
      const now = nowIso();
      const product: Product = { id: newId(), ...fields, createdAt: now, updatedAt: now };
      const s = get();
      const patch: Partial<AppState> = { products: [product, ...s.products] };
      if (product.stock > 0) {
        const initial: Movement = {
          id: newId(),
          productId: product.id,
          type: 'in',
          qty: product.stock,
          note: 'Stock inicial',
          createdAt: now,
        };
        patch.movements = [initial, ...s.movements];
      }
      set(patch);
      return product;
    },

    updateProduct(id, input) {
      const fields = normalizeProductInput(input);
      const s = get();
      const index = s.products.findIndex((p) => p.id === id);
      if (index < 0) return;
      const next: Product = { ...s.products[index], ...fields, updatedAt: nowIso() };
      if (fields.image === undefined) delete next.image;
      if (fields.expiresAt === undefined) delete next.expiresAt;
      set({ products: replaceAt(s.products, index, next) });
    },

    deleteProduct(id) {
      const s = get();
      const used =
        s.movements.some((m) => m.productId === id) ||
        s.sales.some((sale) => Array.isArray(sale.items) && sale.items.some((item) => item?.productId === id));
      if (used) fail('No se puede eliminar: el producto tiene historial de movimientos o ventas.');
      const products = s.products.filter((p) => p.id !== id);
      if (products.length !== s.products.length) set({ products });
    },

    addCategory(name) {
      const trimmed = requireText(name, 'nombre de categoría');
      const s = get();
      const wanted = trimmed.toLowerCase();
      if (s.categories.some((c) => String(c.name ?? '').toLowerCase() === wanted)) {
        fail('Ya existe una categoría con ese nombre.');
      }
      const category: Category = { id: newId(), name: trimmed, createdAt: nowIso() };
      set({ categories: [...s.categories, category] });
      return category;
    },

    renameCategory(id, name) {
      const trimmed = requireText(name, 'nombre de categoría');
      const s = get();
      const index = s.categories.findIndex((c) => c.id === id);
      if (index < 0) return;
      set({ categories: replaceAt(s.categories, index, { ...s.categories[index], name: trimmed }) });
    },

    deleteCategory(id) {
      const s = get();
      const patch: Partial<AppState> = {};
      const categories = s.categories.filter((c) => c.id !== id);
      if (categories.length !== s.categories.length) patch.categories = categories;
      if (s.products.some((p) => p.categoryId === id)) {
        patch.products = s.products.map((p) => (p.categoryId === id ? { ...p, categoryId: null } : p));
      }
      if (patch.categories || patch.products) set(patch);
    },

    recordMovement({ productId, type, qty, note }) {
      const s = get();
      const index = s.products.findIndex((p) => p.id === productId);
      if (index < 0) fail('Selecciona un producto válido.');
      const quantity = round2(typeof qty === 'number' ? qty : Number.NaN);
      if (!Number.isFinite(quantity) || quantity < 0 || (quantity === 0 && type !== 'adjust')) {
        fail('La cantidad debe ser mayor que cero.');
      }
      if (type !== 'in' && type !== 'out' && type !== 'adjust') fail('El tipo de movimiento no es válido.');
      const product = s.products[index];
      const stock = stockOf(product);
      let newStock: number;
      if (type === 'in') newStock = round2(stock + quantity);
      else if (type === 'out') {
        if (quantity > stock) fail(insufficientStock(product));
        newStock = round2(stock - quantity);
      } else newStock = quantity;
      const now = nowIso();
      const movement: Movement = {
        id: newId(),
        productId,
        type,
        qty: quantity,
        note: typeof note === 'string' ? note.trim() : '',
        createdAt: now,
      };
      set({
        movements: [movement, ...s.movements],
        products: replaceAt(s.products, index, { ...product, stock: newStock, updatedAt: now }),
      });
      return movement;
    },

    addSupplier(input) {
      const name = requireText(input?.name, 'nombre de proveedor');
      const supplier = { id: newId(), name } as Supplier;
      for (const field of SUPPLIER_FIELDS) {
        const value = input[field];
        if (typeof value === 'string') supplier[field] = value.trim();
      }
      supplier.createdAt = nowIso();
      set({ suppliers: [...get().suppliers, supplier] });
      return supplier;
    },

    updateSupplier(id, input) {
      const name = requireText(input?.name, 'nombre de proveedor');
      const s = get();
      const index = s.suppliers.findIndex((x) => x.id === id);
      if (index < 0) return;
      const next: Supplier = { ...s.suppliers[index], name };
      for (const field of SUPPLIER_FIELDS) {
        const value = input[field];
        if (typeof value === 'string') next[field] = value.trim();
        else delete next[field];
      }
      set({ suppliers: replaceAt(s.suppliers, index, next) });
    },

    deleteSupplier(id) {
      const s = get();
      const suppliers = s.suppliers.filter((x) => x.id !== id);
      if (suppliers.length !== s.suppliers.length) set({ suppliers });
    },

    recordGoodsReceipt({ supplierId, items, note }) {
      if (!Array.isArray(items) || items.length === 0) fail('Agrega al menos un producto al ingreso de mercadería.');
      const s = get();
      const supplier = supplierId ? s.suppliers.find((x) => x.id === supplierId) : undefined;
      const trimmedNote = typeof note === 'string' ? note.trim() : '';
      const text =
        trimmedNote !== ''
          ? trimmedNote
          : supplier
            ? `Ingreso de mercadería - Proveedor: ${supplier.name}`
            : 'Ingreso de mercadería';
      const now = nowIso();
      const running = new Map<string, { index: number; stock: number; cost: number }>();
      const movements: Movement[] = [];
      for (const item of items) {
        const index = s.products.findIndex((p) => p.id === item?.productId);
        if (index < 0) fail('Uno de los productos seleccionados no existe.');
        const product = s.products[index];
        const quantity = round2(typeof item.qty === 'number' ? item.qty : Number.NaN);
        if (!Number.isFinite(quantity) || quantity <= 0) fail(`La cantidad para «${product.name}» debe ser mayor a 0.`);
        const values = running.get(product.id) ?? { index, stock: stockOf(product), cost: product.cost };
        values.stock = round2(values.stock + quantity);
        const unitCost = item.unitCost;
        if (typeof unitCost === 'number' && Number.isFinite(unitCost) && unitCost >= 0) values.cost = round2(unitCost);
        running.set(product.id, values);
        const movement: Movement = {
          id: newId(),
          productId: product.id,
          type: 'in',
          qty: quantity,
          note: text,
          createdAt: now,
        };
        if (supplier) movement.supplierId = supplier.id;
        movement.cost = values.cost;
        movements.push(movement);
      }
      const products = s.products.slice();
      for (const { index, stock, cost } of running.values()) {
        products[index] = { ...products[index], stock, cost, updatedAt: now };
      }
      set({ movements: [...movements, ...s.movements], products });
      return movements;
    },
  };
}
