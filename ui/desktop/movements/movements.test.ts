import { describe, expect, test } from 'vitest';
import { csvText, type MovementRecord, type Product } from '../../core';
import { storeWith } from '../../tests/helpers/coreStore';
import { addProductLine, checkReceipt, emptyDraft, newLine, receiptFigures, type ReceiptDraft } from './goodsReceipt';
import {
  filterMovements,
  narrowMovements,
  type MovementFilterResult,
  movementIndex,
  movementsByTime,
  movementsCsvRows,
  productNames,
  shownQuantity,
  stockChanges,
  type TypeFilter,
} from './movementsList';

const T0 = '2025-03-01T10:00:00.000Z';

function product(id: string, name: string, stock: number, cost = 5): Product {
  return { id, name, sku: '', categoryId: null, price: 10, cost, stock, minStock: 0, unit: 'u', createdAt: T0, updatedAt: T0 };
}

const products = [product('p1', 'Café molido', 14), product('p2', 'Pan', 3)];

// Desktop records newest first, then the server's appended at the end in its own shape.
const movements = [
  { id: 'd3', productId: 'p1', type: 'adjust', qty: 12, note: 'Conteo', createdAt: '2025-03-04T10:00:00.000Z' },
  { id: 'd2', productId: 'p2', type: 'out', qty: 2, note: 'Venta V-0001', createdAt: '2025-03-03T10:00:00.000Z' },
  { id: 'd1', productId: 'gone', type: 'in', qty: 4, note: 'Café de prueba', createdAt: '2025-03-02T09:00:00.000Z' },
  { id: 'd0', productId: 'p1', type: 'in', qty: 10, note: 'Stock inicial', createdAt: '2025-03-01T10:00:00.000Z' },
  { id: 'd-1', productId: 'p2', type: 'in', qty: 5, note: 'Stock inicial', createdAt: '2025-03-01T09:00:00.000Z' },
  { id: 'mov-1', productId: 'p1', type: 'entrada', qty: 3, prevStock: 10, newStock: 13, note: 'Desde el celular', user: 'u', createdAt: '2025-03-02T14:00:00.000000000-04:00' },
  { id: 'mov-2', productId: 'p1', type: 'salida', qty: 1, prevStock: 12, newStock: 11, note: '', user: 'u', createdAt: '2025-03-05T08:00:00.5+00:00' },
  { id: 'mov-3', productId: 'p1', type: 'ajuste', qty: 14, prevStock: 11, newStock: 14, note: 'Recuento', user: 'u', createdAt: '2025-03-05T09:00:00Z' },
] as unknown as MovementRecord[];

const names = productNames(products);
const index = movementIndex(movements, names);
const ids = (rows: readonly MovementRecord[]) => rows.map((m) => m.id);

describe('movements list', () => {
  test('phone records take their place by time among the desktop ones, newest first', () => {
    expect(ids(movementsByTime(movements))).toEqual(['mov-3', 'mov-2', 'd3', 'd2', 'mov-1', 'd1', 'd0', 'd-1']);
  });

  test.each<[TypeFilter, string, string[]]>([
    ['all', '', ['mov-3', 'mov-2', 'd3', 'd2', 'mov-1', 'd1', 'd0', 'd-1']],
    ['in', '', ['mov-1', 'd1', 'd0', 'd-1']], // "entrada" filed under entries
    ['out', '', ['mov-2', 'd2']],
    ['adjust', '', ['mov-3', 'd3']],
    ['all', '  CAFÉ ', ['mov-3', 'mov-2', 'd3', 'mov-1', 'd1', 'd0']], // a deleted product's note still matches
    ['in', 'stock inicial', ['d0', 'd-1']],
    ['all', 'pan venta', ['d2']], // name and note are one text: "pan venta v-0001"
    ['all', 'pan v-0002', []],
    ['all', 'producto eliminado', []], // a deleted product's row is not found by its label
    ['out', 'celular', []],
  ])('type %s, search «%s»', (type, search, expected) => {
    expect(ids(filterMovements(index, type, search))).toEqual(expected);
  });

  test.each<[string, [TypeFilter, string][]]>([
    ['typed forward', [['all', 'c'], ['all', 'ca'], ['all', 'caf'], ['all', 'café'], ['all', 'café '], ['all', 'café v']]],
    ['a key taken back, then another', [['all', 'pan'], ['all', 'pa'], ['all', 'pan v'], ['all', 'pan v-0002']]],
    ['the type changed while a search stands', [['all', 'caf'], ['in', 'caf'], ['in', 'café'], ['all', 'café']]],
    ['cleared and typed again', [['out', 'pan'], ['out', ''], ['out', 'v'], ['all', ''], ['all', 'stock']]],
  ])('narrowing from the previous result gives what a fresh filter gives: %s', (_label, steps) => {
    let previous: MovementFilterResult | null = null;
    for (const [type, search] of steps) {
      previous = narrowMovements(index, type, search, previous);
      expect(ids(previous.rows), `${type} «${search}»`).toEqual(ids(filterMovements(index, type, search)));
    }
  });

  test('a re-read (a new index) is filtered afresh, not from the old rows', () => {
    const before = narrowMovements(index, 'all', 'caf', null);
    const fresh = movementIndex(movements.slice(0, 3), productNames(products));
    expect(ids(narrowMovements(fresh, 'all', 'café', before).rows)).toEqual(ids(filterMovements(fresh, 'all', 'café')));
  });

  test.each([
    ['in', 4, '+4'],
    ['entrada', 1234, '+1.234'],
    ['out', 2.5, '\u22122.5'],
    ['salida', 1, '\u22121'],
    ['adjust', 0, '0'],
    ['ajuste', 12, '12'],
  ])('a %s of %d shows as %s', (type, qty, shown) => {
    expect(shownQuantity({ id: 'x', productId: 'p1', type, qty, note: '', createdAt: T0 } as MovementRecord)).toBe(shown);
  });
});

describe('movements CSV', () => {
  test('every movement, newest first, with a signed change of stock whose sum per product is its stock', () => {
    const rows = movementsCsvRows(movements, names);
    expect(rows[0]).toEqual(['Fecha', 'Producto', 'Tipo', 'Cantidad', 'Nota']);
    expect(rows.slice(1).map((r) => [r[1], r[2], r[3], r[4]])).toEqual([
      ['Café molido', 'Ajuste', 3, 'Recuento'],
      ['Café molido', 'Salida', -1, ''],
      ['Café molido', 'Ajuste', -1, 'Conteo'], // 13 before the count of 12
      ['Pan', 'Salida', -2, 'Venta V-0001'],
      ['Café molido', 'Entrada', 3, 'Desde el celular'],
      ['Producto eliminado', 'Entrada', 4, 'Café de prueba'],
      ['Café molido', 'Entrada', 10, 'Stock inicial'],
      ['Pan', 'Entrada', 5, 'Stock inicial'],
    ]);
    const sums = new Map<string, number>();
    for (const row of rows.slice(1)) sums.set(String(row[1]), (sums.get(String(row[1])) ?? 0) + Number(row[3]));
    expect(sums.get('Café molido')).toBe(14);
    expect(sums.get('Pan')).toBe(3);
  });

  test('the date is the full local date-time in La Paz; an unreadable one is empty', () => {
    const rows = movementsCsvRows(
      [
        { id: 'a', productId: 'p1', type: 'in', qty: 1, note: '=1+1', createdAt: '2025-03-05T02:30:00.000Z' },
        { id: 'b', productId: 'p1', type: 'in', qty: 1, note: '', createdAt: 'nunca' },
      ] as MovementRecord[],
      names,
    );
    expect(rows[1][0]).toBe(new Date('2025-03-05T02:30:00.000Z').toLocaleString('es-BO'));
    expect(String(rows[1][0])).toMatch(/^4\/3\/2025/); // 22:30 of the 4th in La Paz
    expect(rows[2][0]).toBe('');
    // The CSV writer keeps the note from running as a formula and the negative change a number.
    expect(csvText([[rows[1][4], -3]])).toBe("'=1+1,-3");
  });

  test('an adjustment on the desktop after a phone entry counts from the phone\'s new stock', () => {
    const changes = stockChanges([
      { id: 'a', productId: 'p1', type: 'adjust', qty: 2, note: '', createdAt: '2025-03-03T00:00:00.000Z' },
      { id: 'b', productId: 'p1', type: 'entrada', qty: 5, prevStock: 7, newStock: 12, note: '', user: 'u', createdAt: '2025-03-02T00:00:00Z' },
    ] as unknown as MovementRecord[]);
    expect(changes).toEqual([-10, 5]);
  });
});

describe('goods receipt', () => {
  const byId = new Map(products.map((p) => [p.id, p]));
  const draft = (lines: [string, string, string][], change: Partial<ReceiptDraft> = {}): ReceiptDraft => ({
    ...emptyDraft,
    ...change,
    lines: lines.map(([productId, qtyText, costText]) => ({ ...newLine(byId.get(productId) ?? product(productId, '?', 0)), qtyText, costText })),
  });

  test.each([
    ['no line', draft([]), 'Debes incluir al menos un producto recibido.'],
    ['a product deleted meanwhile', draft([['p1', '1', ''], ['gone', '1', '']]), 'Selecciona un producto para cada línea.'],
    ['an empty quantity', draft([['p1', '', '2']]), 'Las cantidades deben ser mayores a 0.'],
    ['a quantity of 0', draft([['p1', '0', '2']]), 'Las cantidades deben ser mayores a 0.'],
    ['a quantity that rounds to 0', draft([['p1', '0,004', '2']]), 'Las cantidades deben ser mayores a 0.'],
    ['an unreadable quantity', draft([['p1', 'dos', '2']]), 'Cantidad no válida: «dos»'],
    ['an unreadable cost', draft([['p1', '2', '1,2,3,4']]), 'Monto no válido: «1,2,3,4»'],
    ['a negative cost', draft([['p1', '2', '-1']]), 'El costo unitario no puede ser negativo.'],
  ])('refuses %s', (_label, value, message) => {
    expect(checkReceipt(value, byId)).toEqual({ ok: false, message });
  });

  test('an empty unit cost keeps the product\'s cost, 0 typed records 0; the same product twice adds both', () => {
    const store = storeWith({ products, suppliers: [{ id: 's1', name: 'Sur', createdAt: T0 }] });
    const check = checkReceipt(draft([['p1', '2,5', ''], ['p2', '4', '0'], ['p1', '1', '6,50']], { supplierId: 's1', note: ' ' }), byId);
    expect(check.ok).toBe(true);
    if (!check.ok) return;
    expect(check.input).toEqual({
      supplierId: 's1',
      items: [
        { productId: 'p1', qty: 2.5, unitCost: null },
        { productId: 'p2', qty: 4, unitCost: 0 },
        { productId: 'p1', qty: 1, unitCost: 6.5 },
      ],
    });
    const recorded = store.getState().recordGoodsReceipt(check.input);
    expect(recorded.map((m) => [m.productId, m.qty, m.cost, m.supplierId])).toEqual([
      ['p1', 2.5, 5, 's1'],
      ['p2', 4, 0, 's1'],
      ['p1', 1, 6.5, 's1'],
    ]);
    const [coffee, bread] = store.getState().products;
    expect([coffee.stock, coffee.cost, bread.stock, bread.cost]).toEqual([17.5, 6.5, 7, 0]);
  });

  test('an empty cost alone leaves the cost as it was', () => {
    const store = storeWith({ products });
    const check = checkReceipt(draft([['p1', '3', '']]), byId);
    if (!check.ok) throw new Error(check.message);
    store.getState().recordGoodsReceipt(check.input);
    expect(store.getState().products[0]).toMatchObject({ stock: 17, cost: 5 });
  });

  test('figures: units and investment, an empty cost counted at the product\'s cost', () => {
    const figures = receiptFigures(draft([['p1', '2', ''], ['p2', '1,5', '3,10'], ['p2', 'x', '9']]).lines, byId);
    expect(figures).toEqual({ units: 3.5, investment: 14.65, lineTotals: [10, 4.65, 0] });
  });

  test('a product picked again adds a unit to its line; a line with unreadable quantity gets a new one', () => {
    let lines = addProductLine([], products[0]);
    expect(lines.map((l) => [l.productId, l.qtyText, l.costText])).toEqual([['p1', '1', '5']]);
    lines = addProductLine(lines, products[0]);
    expect(lines.map((l) => l.qtyText)).toEqual(['2']);
    lines = addProductLine([{ ...lines[0], qtyText: 'x' }], products[0]);
    expect(lines.map((l) => l.qtyText)).toEqual(['x', '1']);
  });
});
