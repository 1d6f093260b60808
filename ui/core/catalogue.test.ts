import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { AppStore, Movement, ProductInput } from './index';
import { expectRefused, storeWith } from '../tests/helpers/coreStore';

const T0 = '2025-03-01T10:00:00.000Z';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2025-03-05T15:00:00.000Z'));
});
afterEach(() => vi.useRealTimers());

const input = (change: Partial<ProductInput> = {}): ProductInput => ({
  name: 'Arroz',
  sku: '',
  categoryId: null,
  price: 8,
  cost: 5,
  stock: 0,
  minStock: 3,
  unit: 'kg',
  ...change,
});

function shop(): AppStore {
  return storeWith({
    products: [
      { id: 'p1', name: 'Café', sku: 'CAF', categoryId: 'c1', price: 10, cost: 6, stock: 2.5, minStock: 3, unit: 'unidad', createdAt: T0, updatedAt: T0, note: 'extra' },
      { id: 'p2', name: 'Pan', sku: '', categoryId: 'c1', price: 1.5, cost: 0.8, stock: 50, minStock: 10, unit: 'unidad', image: 'data:x', expiresAt: '2025-04-01', createdAt: T0, updatedAt: T0 },
      { id: 'p3', name: 'Sin historia', sku: '', categoryId: null, price: 1, cost: 1, stock: 0, minStock: 0, unit: 'unidad', createdAt: T0, updatedAt: T0 },
    ],
    categories: [{ id: 'c1', name: 'Bebidas', createdAt: T0 }, { id: 'c2', name: 'Lácteos', createdAt: T0 }],
    suppliers: [{ id: 's1', name: 'Distribuidora Sur', phone: '555', email: 'a@b.c', address: 'x', contactName: 'Ana', notes: 'n', createdAt: T0 }],
    movements: [{ id: 'm0', productId: 'p1', type: 'in', qty: 2.5, note: 'Stock inicial', createdAt: T0 }],
  });
}

describe('products', () => {
  test.each([
    ['stock 0: no movement', 0, 0],
    ['stock 12.5: one initial movement', 12.5, 1],
  ])('addProduct with %s', (_label, stock, movements) => {
    const store = shop();
    const before = store.getState().movements;
    const product = store.getState().addProduct(input({ stock, sku: '  ab-12 ', unit: '' }));
    const state = store.getState();
    expect(state.products[0]).toBe(product);
    expect(product).toMatchObject({ sku: 'AB-12', unit: 'unidad', stock, createdAt: '2025-03-05T15:00:00.000Z', updatedAt: '2025-03-05T15:00:00.000Z' });
    expect(state.movements.length - before.length).toBe(movements);
    if (movements === 1) {
      expect(state.movements[0]).toEqual({
        id: expect.any(String), productId: product.id, type: 'in', qty: 12.5, note: 'Stock inicial', createdAt: product.createdAt,
      });
    } else {
      expect(state.movements).toBe(before);
    }
  });

  test('updateProduct replaces every field, drops an absent picture and date, keeps id, creation and extra fields', () => {
    const store = shop();
    vi.setSystemTime(new Date('2025-03-06T08:00:00.000Z'));
    store.getState().updateProduct('p2', input({ name: 'Pan integral', stock: 50 }));
    const updated = store.getState().products[1];
    expect(updated).toMatchObject({ id: 'p2', name: 'Pan integral', createdAt: T0, updatedAt: '2025-03-06T08:00:00.000Z', unit: 'kg' });
    expect('image' in updated).toBe(false);
    expect('expiresAt' in updated).toBe(false);
    store.getState().updateProduct('p1', input({ name: 'Café' }));
    expect((store.getState().products[0] as unknown as { note: string }).note).toBe('extra');
    const products = store.getState().products;
    store.getState().updateProduct('nope', input());
    expect(store.getState().products).toBe(products);
  });

  test('deleteProduct removes a product without history', () => {
    const store = shop();
    store.getState().deleteProduct('p3');
    expect(store.getState().products.map((p) => p.id)).toEqual(['p1', 'p2']);
  });
});

describe('categories', () => {
  test('rename to a name already used is accepted; delete leaves products without a category, updatedAt untouched', () => {
    const store = shop();
    store.getState().renameCategory('c2', '  Bebidas ');
    expect(store.getState().categories.map((c) => c.name)).toEqual(['Bebidas', 'Bebidas']);
    const untouched = store.getState().products[2];
    store.getState().deleteCategory('c1');
    const state = store.getState();
    expect(state.categories.map((c) => c.id)).toEqual(['c2']);
    expect(state.products.map((p) => p.categoryId)).toEqual([null, null, null]);
    expect(state.products.map((p) => p.updatedAt)).toEqual([T0, T0, T0]);
    expect(state.products[2]).toBe(untouched);
  });

  test('a new category goes to the end, trimmed', () => {
    const store = shop();
    const products = store.getState().products;
    const category = store.getState().addCategory('  Frescos ');
    expect(store.getState().categories.at(-1)).toBe(category);
    expect(category.name).toBe('Frescos');
    expect(store.getState().products).toBe(products);
  });
});

describe('movements', () => {
  test.each([
    ['"in" adds', 'in', 1.005, 1, 3.5],
    ['"out" of exactly the stock leaves 0', 'out', 2.5, 2.5, 0],
    ['"adjust" to 0 sets 0 and records 0', 'adjust', 0, 0, 0],
    ['"adjust" sets the counted stock', 'adjust', 7.257, 7.26, 7.26],
  ] as const)('%s', (_label, type, qty, recorded, stock) => {
    const store = shop();
    const movement = store.getState().recordMovement({ productId: 'p1', type, qty, note: '  conteo ' });
    const state = store.getState();
    expect(state.movements[0]).toBe(movement);
    expect(movement).toMatchObject({ type, qty: recorded, note: 'conteo', productId: 'p1' });
    expect(state.products[0]).toMatchObject({ stock, updatedAt: movement.createdAt });
  });
});

describe('suppliers', () => {
  test('updateSupplier with only a name clears the other fields; given empty texts are kept as ""', () => {
    const store = shop();
    store.getState().updateSupplier('s1', { name: ' Sur SRL ' });
    expect(store.getState().suppliers[0]).toEqual({ id: 's1', name: 'Sur SRL', createdAt: T0 });
    const added = store.getState().addSupplier({ name: 'Norte', phone: '  ', email: ' x@y.z ' });
    expect(added).toEqual({ id: expect.any(String), name: 'Norte', phone: '', email: 'x@y.z', createdAt: '2025-03-05T15:00:00.000Z' });
    store.getState().deleteSupplier('s1');
    expect(store.getState().suppliers.map((s) => s.name)).toEqual(['Norte']);
  });
});

describe('goods receipts', () => {
  test('a product on two lines continues from its first line; the cost is replaced, movements in item order', () => {
    const store = shop();
    store.getState().recordMovement({ productId: 'p2', type: 'in', qty: 1, note: '' });
    const movements = store.getState().recordGoodsReceipt({
      supplierId: 's1',
      items: [
        { productId: 'p1', qty: 5, unitCost: 2 },
        { productId: 'p2', qty: 1, unitCost: 0 },
        { productId: 'p1', qty: 3 },
      ],
    });
    const state = store.getState();
    expect(state.movements.slice(0, 3)).toEqual(movements);
    expect(movements.map((m: Movement) => [m.productId, m.qty, m.cost, m.supplierId, m.note])).toEqual([
      ['p1', 5, 2, 's1', 'Ingreso de mercadería - Proveedor: Distribuidora Sur'],
      ['p2', 1, 0, 's1', 'Ingreso de mercadería - Proveedor: Distribuidora Sur'],
      ['p1', 3, 2, 's1', 'Ingreso de mercadería - Proveedor: Distribuidora Sur'],
    ]);
    expect(state.products[0]).toMatchObject({ stock: 10.5, cost: 2 });
    expect(state.products[1]).toMatchObject({ stock: 52, cost: 0 });
  });

  test.each([
    ['no supplier', undefined, ' ', 'Ingreso de mercadería', false],
    ['an unknown supplier', 'gone', '', 'Ingreso de mercadería', false],
    ['a note of its own', 's1', ' Factura 12 ', 'Factura 12', true],
  ])('%s', (_label, supplierId, note, text, linked) => {
    const store = shop();
    const [movement] = store.getState().recordGoodsReceipt({ supplierId, note, items: [{ productId: 'p2', qty: 1 }] });
    expect(movement.note).toBe(text);
    expect('supplierId' in movement).toBe(linked);
    expect(movement.cost).toBe(0.8);
  });
});

describe('refusals change nothing', () => {
  type Case = [string, (s: AppStore) => unknown, string, ((s: AppStore) => void)?];
  const soldOnPhone = (s: AppStore) => s.setState({ sales: [{ id: 'sale-1', items: [{ productId: 'p3', qty: 1, price: 1 }] }] as never });
  const adjustedToZero = (s: AppStore) => void s.getState().recordMovement({ productId: 'p1', type: 'adjust', qty: 0, note: '' });
  test.each<Case>([
    ['a product without name and with a negative price', (s) => s.getState().addProduct(input({ name: ' ', price: -1 })), 'El campo «nombre» es obligatorio.'],
    ['an update with a bad date', (s) => s.getState().updateProduct('p1', input({ expiresAt: '2024-02-30' })), 'La fecha de caducidad no es válida.'],
    ['deleting a product created with stock, even at 0 now', (s) => s.getState().deleteProduct('p1'), 'No se puede eliminar: el producto tiene historial de movimientos o ventas.', adjustedToZero],
    ['deleting a product a phone sold', (s) => s.getState().deleteProduct('p3'), 'No se puede eliminar: el producto tiene historial de movimientos o ventas.', soldOnPhone],
    ['a category differing only in case', (s) => s.getState().addCategory(' bebidas '), 'Ya existe una categoría con ese nombre.'],
    ['a blank category', (s) => s.getState().addCategory('  '), 'El campo «nombre de categoría» es obligatorio.'],
    ['a blank rename', (s) => s.getState().renameCategory('c1', ''), 'El campo «nombre de categoría» es obligatorio.'],
    ['a movement of an unknown product', (s) => s.getState().recordMovement({ productId: 'x', type: 'in', qty: 1, note: '' }), 'Selecciona un producto válido.'],
    ['an entry of 0', (s) => s.getState().recordMovement({ productId: 'p1', type: 'in', qty: 0, note: '' }), 'La cantidad debe ser mayor que cero.'],
    ['an entry rounding to 0', (s) => s.getState().recordMovement({ productId: 'p1', type: 'in', qty: 0.004, note: '' }), 'La cantidad debe ser mayor que cero.'],
    ['a negative adjustment', (s) => s.getState().recordMovement({ productId: 'p1', type: 'adjust', qty: -1, note: '' }), 'La cantidad debe ser mayor que cero.'],
    ['an exit above the stock', (s) => s.getState().recordMovement({ productId: 'p1', type: 'out', qty: 3, note: '' }), 'Stock insuficiente de «Café»: quedan 2.5.'],
    ['a supplier without name', (s) => s.getState().addSupplier({ name: ' ' }), 'El campo «nombre de proveedor» es obligatorio.'],
    ['a supplier update without name', (s) => s.getState().updateSupplier('s1', { name: '' }), 'El campo «nombre de proveedor» es obligatorio.'],
    ['a receipt without lines', (s) => s.getState().recordGoodsReceipt({ items: [] }), 'Agrega al menos un producto al ingreso de mercadería.'],
    ['a receipt whose second line names a missing product', (s) => s.getState().recordGoodsReceipt({ items: [{ productId: 'p1', qty: 1 }, { productId: 'gone', qty: 1 }] }), 'Uno de los productos seleccionados no existe.'],
    ['a receipt line of 0', (s) => s.getState().recordGoodsReceipt({ items: [{ productId: 'p2', qty: 1 }, { productId: 'p1', qty: 0 }] }), 'La cantidad para «Café» debe ser mayor a 0.'],
  ])('%s', (_label, action, message, setup) => {
    const store = shop();
    setup?.(store);
    expectRefused(store, () => action(store), message);
  });
});
