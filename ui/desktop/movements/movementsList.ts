// The movements screen's list, filter and CSV, free of React so tests can
// call them directly. Desktop movements are kept newest first; the mobile
// server appends its own ("entrada", "salida", "ajuste") at the end, so the
// list is ordered by time and each record is read through `movementKind`.

import {
  csvFileText,
  formatQty,
  movementKind,
  movementTypeLabel,
  round2,
  type MovementRecord,
  type MovementType,
  type Product,
  type Supplier,
} from '../../core';

export type TypeFilter = 'all' | MovementType;

export const TYPE_FILTERS: readonly { value: TypeFilter; label: string }[] = [
  { value: 'all', label: 'Todos los tipos' },
  { value: 'in', label: 'Entradas' },
  { value: 'out', label: 'Salidas' },
  { value: 'adjust', label: 'Ajustes' },
];

export const DELETED_PRODUCT = 'Producto eliminado';

function timeOf(record: MovementRecord): number {
  const time = typeof record.createdAt === 'string' ? Date.parse(record.createdAt) : Number.NaN;
  return Number.isNaN(time) ? Number.NEGATIVE_INFINITY : time;
}

const ordered = new WeakMap<readonly MovementRecord[], readonly MovementRecord[]>();

/**
 * Every movement, newest first by its time; records of the same moment keep
 * their store order, and a record without a readable time goes last. Sorted
 * once per movements list.
 */
export function movementsByTime(movements: readonly MovementRecord[]): readonly MovementRecord[] {
  const known = ordered.get(movements);
  if (known) return known;
  const times = movements.map(timeOf);
  const order = movements.map((_, i) => i);
  order.sort((a, b) => times[b] - times[a] || a - b);
  const result = order.map((i) => movements[i]);
  ordered.set(movements, result);
  return result;
}

/** Product names by id: one look-up per row instead of a search of the catalogue. */
export function productNames(products: readonly Product[]): ReadonlyMap<string, string> {
  return new Map(products.map((p) => [p.id, String(p.name ?? '')]));
}

export function supplierNames(suppliers: readonly Supplier[]): ReadonlyMap<string, string> {
  return new Map(suppliers.map((s) => [s.id, String(s.name ?? '')]));
}

export interface MovementIndex {
  rows: readonly MovementRecord[];
  /** Each row's kind, parallel to rows (null for a type nobody knows). */
  kinds: readonly (MovementType | null)[];
  /** Each row's product name (empty for a deleted product), a space and its note, in lower case. */
  haystacks: readonly string[];
}

/**
 * What a keystroke filters, built once per change of movements or products:
 * with sixty thousand movements a keystroke then costs a pass of `includes`,
 * not sixty thousand product look-ups and lower-casings.
 */
export function movementIndex(movements: readonly MovementRecord[], names: ReadonlyMap<string, string>): MovementIndex {
  const rows = movementsByTime(movements);
  const kinds = rows.map((m) => movementKind(m.type));
  const haystacks = rows.map((m) => `${names.get(m.productId) ?? ''} ${typeof m.note === 'string' ? m.note : ''}`.toLowerCase());
  return { rows, kinds, haystacks };
}

/** The rows shown for a type filter and a search text (trimmed, any letter case, contained in name + note). */
export function filterMovements(index: MovementIndex, type: TypeFilter, search: string): readonly MovementRecord[] {
  return narrowMovements(index, type, search, null).rows;
}

/** A filter's result, kept so that the next key can start from it. */
export interface MovementFilterResult {
  index: MovementIndex;
  type: TypeFilter;
  needle: string;
  /** Positions in the index of the rows shown; null for all of them. */
  positions: readonly number[] | null;
  rows: readonly MovementRecord[];
}

/**
 * `filterMovements`, starting from the previous result when the search only
 * grew (a key typed at the end): a row that does not contain "arr" cannot
 * contain "arro", so only the rows already shown are looked at again.
 */
export function narrowMovements(
  index: MovementIndex,
  type: TypeFilter,
  search: string,
  previous: MovementFilterResult | null,
): MovementFilterResult {
  const needle = search.trim().toLowerCase();
  if (type === 'all' && !needle) return { index, type, needle, positions: null, rows: index.rows };
  const { rows, kinds, haystacks } = index;
  const from =
    previous && previous.index === index && previous.type === type && previous.positions !== null && needle.startsWith(previous.needle)
      ? previous.positions
      : null;
  const positions: number[] = [];
  const found: MovementRecord[] = [];
  const keep = (i: number) => {
    if (type !== 'all' && kinds[i] !== type) return;
    if (needle && !haystacks[i].includes(needle)) return;
    positions.push(i);
    found.push(rows[i]);
  };
  if (from) for (const i of from) keep(i);
  else for (let i = 0; i < rows.length; i++) keep(i);
  return { index, type, needle, positions, rows: found };
}

/** The quantity as the list shows it: "+" for entries, "−" for exits, nothing before an adjustment's new level. */
export function shownQuantity(record: MovementRecord): string {
  const kind = movementKind(record.type);
  const sign = kind === 'in' ? '+' : kind === 'out' ? '\u2212' : '';
  return `${sign}${formatQty(record.qty)}`;
}

function quantityOf(record: MovementRecord): number {
  return typeof record.qty === 'number' && Number.isFinite(record.qty) ? record.qty : 0;
}

function numberOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

/**
 * The change each movement made to its product's stock, parallel to
 * `movementsByTime(movements)`: + for an
 * entry, − for an exit, and for an adjustment (which stores the new level)
 * the new level less the stock before it. The stock before a desktop
 * adjustment is found by replaying the product's history from the oldest
 * movement, taking the stock the server wrote down after each of its own
 * (`newStock`) as it stands. Summed per product, the
 * changes give the stock the history accounts for.
 */
export function stockChanges(movements: readonly MovementRecord[]): number[] {
  const rows = movementsByTime(movements);
  const changes = new Array<number>(rows.length).fill(0);
  const running = new Map<string, number>();
  for (let i = rows.length - 1; i >= 0; i--) {
    const record = rows[i];
    const qty = quantityOf(record);
    const before = running.get(record.productId) ?? 0;
    // The server writes down the stock before and after its movements.
    const server = record as { prevStock?: unknown; newStock?: unknown };
    let change: number;
    let after: number;
    switch (movementKind(record.type)) {
      case 'in':
        change = qty;
        after = before + qty;
        break;
      case 'out':
        change = -qty;
        after = before - qty;
        break;
      case 'adjust':
        after = numberOr(server.newStock, qty);
        change = after - numberOr(server.prevStock, before);
        break;
      default:
        change = 0;
        after = before;
    }
    after = numberOr(server.newStock, after);
    running.set(record.productId, round2(after));
    changes[i] = round2(change);
  }
  return changes;
}

// The options toLocaleString() uses by default, in one formatter: making one
// per row costs seconds on a year of movements.
const fullDateTime = new Intl.DateTimeFormat('es-BO', {
  year: 'numeric',
  month: 'numeric',
  day: 'numeric',
  hour: 'numeric',
  minute: '2-digit',
  second: '2-digit',
});

/** The date and time as the es-BO locale writes a full local date-time; "" when the record has none. */
function csvDateTime(value: unknown): string {
  const time = typeof value === 'string' ? Date.parse(value) : Number.NaN;
  return Number.isNaN(time) ? '' : fullDateTime.format(time);
}

/**
 * The rows of "movimientos.csv": every movement newest first whatever the
 * screen's filter, with the quantity as the signed change of stock, so that a
 * spreadsheet's sum of the column is the net change.
 */
export function movementsCsvRows(movements: readonly MovementRecord[], names: ReadonlyMap<string, string>): (string | number)[][] {
  const changes = stockChanges(movements);
  const rows: (string | number)[][] = [['Fecha', 'Producto', 'Tipo', 'Cantidad', 'Nota']];
  movementsByTime(movements).forEach((record, i) => {
    rows.push([
      csvDateTime(record.createdAt),
      names.get(record.productId) ?? DELETED_PRODUCT,
      movementTypeLabel(record.type),
      changes[i],
      typeof record.note === 'string' ? record.note : '',
    ]);
  });
  return rows;
}

/** The movements CSV from its records handed over a few at a time, with the products' names as pairs. */
export class MovementsCsvWriter {
  private readonly movements: MovementRecord[] = [];
  private readonly names: ReadonlyMap<string, string>;

  constructor(header: { names: [string, string][] }) {
    this.names = new Map(header.names);
  }

  add(movements: readonly MovementRecord[]): void {
    this.movements.push(...movements);
  }

  finish(): Uint8Array {
    return new TextEncoder().encode(csvFileText(movementsCsvRows(this.movements, this.names)));
  }
}
