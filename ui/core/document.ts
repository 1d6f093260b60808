// The business document: every collection and record, the fixed label
// lookups, the built-in roles, the empty document and the load normalisation.

import { setCurrencyPrefix } from './format';
import { newId } from './ids';

/** ISO 8601 UTC text with milliseconds and "Z" (desktop records) or RFC 3339 (server records). */
export type Timestamp = string;

export type MovementType = 'in' | 'out' | 'adjust';
/** Movement types written by the mobile server. */
export type ServerMovementType = 'entrada' | 'salida' | 'ajuste';
export type PaymentMethod = 'efectivo' | 'qr' | 'transferencia';
export type QuoteStatus = 'pending' | 'accepted' | 'rejected' | 'converted';

export interface Product {
  id: string;
  name: string;
  sku: string;
  categoryId: string | null;
  price: number;
  cost: number;
  stock: number;
  minStock: number;
  unit: string;
  /** A data URL; products created on a phone carry null for none. */
  image?: string | null;
  expiresAt?: string;
  createdAt: Timestamp;
  updatedAt: Timestamp;
}

export interface Category {
  id: string;
  name: string;
  createdAt: Timestamp;
}

/** A stock movement recorded on the desktop. */
export interface Movement {
  id: string;
  productId: string;
  type: MovementType;
  qty: number;
  note: string;
  createdAt: Timestamp;
  saleId?: string;
  supplierId?: string;
  cost?: number;
}

/** A stock movement recorded by the mobile server. */
export interface ServerMovement {
  id: string;
  productId: string;
  type: ServerMovementType;
  qty: number;
  prevStock: number;
  newStock: number;
  note: string;
  user: string;
  createdAt: Timestamp;
}

export type MovementRecord = Movement | ServerMovement;

export interface SaleItem {
  productId: string;
  name: string;
  qty: number;
  unitPrice: number;
}

/** A sale registered on the desktop. */
export interface Sale {
  id: string;
  number: string;
  items: SaleItem[];
  total: number;
  discount: number;
  cost: number;
  payment: PaymentMethod | string;
  cashSessionId: string;
  createdAt: Timestamp;
}

export interface ServerSaleItem {
  productId: string;
  name: string | null;
  qty: number;
  price: number;
  cost: number;
  subtotal: number;
}

/** A sale registered through the mobile server: no number, cost or cash session. */
export interface ServerSale {
  id: string;
  items: ServerSaleItem[];
  subtotal: number;
  discount: number;
  total: number;
  totalCost: number;
  payment: string;
  user: string;
  createdAt: Timestamp;
}

export type SaleRecord = Sale | ServerSale;

export interface CashSession {
  id: string;
  openedAt: Timestamp;
  openingAmount: number;
  closedAt?: Timestamp;
  countedAmount?: number;
  expectedAmount?: number;
  difference?: number;
  /** Running total of the cash sales the mobile server registered in this session. */
  cashSales?: number;
}

export interface Settings {
  businessName: string;
  currency: string;
  lowStockDefault: number;
  whatsappNumber: string;
  selectedCameraId: string;
  receiptFormat: 'ticket' | 'a4' | string;
  autoPrintOnSale: boolean;
  selectedPrinterName: string;
  paymentQrImage: string;
  paymentQrText: string;
  /** Keys outside the defaults are kept as stored. */
  [key: string]: unknown;
}

export interface User {
  id: string;
  username: string;
  name: string;
  roleId: string;
  salt: string;
  hash: string;
  createdAt: Timestamp | '';
}

export interface Role {
  id: string;
  name: string;
  permissions: string[];
  builtin?: boolean;
}

export interface Supplier {
  id: string;
  name: string;
  contactName?: string;
  phone?: string;
  email?: string;
  address?: string;
  notes?: string;
  createdAt: Timestamp;
}

export interface QuoteItem {
  productId: string;
  name: string;
  qty: number;
  unitPrice: number;
}

export interface Quote {
  id: string;
  number: string;
  customerName: string;
  customerPhone?: string;
  notes?: string;
  items: QuoteItem[];
  total: number;
  discount: number;
  status: QuoteStatus | string;
  validUntil: Timestamp;
  createdAt: Timestamp;
  convertedSaleId?: string;
}

export interface BusinessDocument {
  products: Product[];
  categories: Category[];
  movements: MovementRecord[];
  sales: SaleRecord[];
  cashSessions: CashSession[];
  settings: Settings;
  users: User[];
  roles: Role[];
  suppliers: Supplier[];
  quotes: Quote[];
}

/** The ten keys, in the order they are written. */
export const DOCUMENT_KEYS = [
  'products',
  'categories',
  'movements',
  'sales',
  'cashSessions',
  'settings',
  'users',
  'roles',
  'suppliers',
  'quotes',
] as const satisfies readonly (keyof BusinessDocument)[];

export type DocumentKey = (typeof DOCUMENT_KEYS)[number];

// --- Labels ------------------------------------------------------------------

const MOVEMENT_LABELS: Record<string, string> = {
  in: 'Entrada',
  out: 'Salida',
  adjust: 'Ajuste',
  entrada: 'Entrada',
  salida: 'Salida',
  ajuste: 'Ajuste',
};

const MOVEMENT_KINDS: Record<string, MovementType> = {
  in: 'in',
  out: 'out',
  adjust: 'adjust',
  entrada: 'in',
  salida: 'out',
  ajuste: 'adjust',
};

/** "Entrada", "Salida" or "Ajuste" for desktop and server types alike; an unknown type as it stands. */
export function movementTypeLabel(type: string): string {
  return Object.hasOwn(MOVEMENT_LABELS, type) ? MOVEMENT_LABELS[type] : String(type ?? '');
}

/** The desktop type a movement counts as ("entrada" counts as "in"), or null for an unknown type. */
export function movementKind(type: string): MovementType | null {
  return Object.hasOwn(MOVEMENT_KINDS, type) ? MOVEMENT_KINDS[type] : null;
}

export const PAYMENT_METHODS: readonly { method: PaymentMethod; label: string }[] = [
  { method: 'efectivo', label: 'Efectivo' },
  { method: 'qr', label: 'QR' },
  { method: 'transferencia', label: 'Transferencia' },
];

/** The label of a payment method; an unknown method as it stands. */
export function paymentLabel(method: string): string {
  return PAYMENT_METHODS.find((p) => p.method === method)?.label ?? String(method ?? '');
}

export const QUOTE_STATUSES: readonly { status: QuoteStatus; label: string }[] = [
  { status: 'pending', label: 'Pendiente' },
  { status: 'accepted', label: 'Aceptada' },
  { status: 'rejected', label: 'Rechazada' },
  { status: 'converted', label: 'Convertida en venta' },
];

export function quoteStatusLabel(status: string): string {
  return QUOTE_STATUSES.find((q) => q.status === status)?.label ?? String(status ?? '');
}

// --- Defaults ----------------------------------------------------------------

export const ALL_PERMISSION_KEYS = [
  'panel',
  'venta',
  'productos',
  'inventario',
  'caja',
  'reportes',
  'catalogo',
  'configuracion',
  'usuarios',
] as const;

export const builtinRoles: readonly Role[] = Object.freeze([
  Object.freeze({ id: 'role-admin', name: 'Administrador', permissions: [...ALL_PERMISSION_KEYS], builtin: true }),
  Object.freeze({
    id: 'role-vendedor',
    name: 'Vendedor',
    permissions: ['panel', 'venta', 'productos', 'caja', 'catalogo'],
    builtin: true,
  }),
]) as readonly Role[];

export const defaultSettings: Readonly<Settings> = Object.freeze({
  businessName: 'Merkabo VIZ Rari',
  currency: 'Bs',
  lowStockDefault: 3,
  whatsappNumber: '',
  selectedCameraId: '',
  receiptFormat: 'ticket',
  autoPrintOnSale: false,
  selectedPrinterName: '',
  paymentQrImage: '',
  paymentQrText: '',
});

function copyRole(role: Role): Role {
  return { ...role, permissions: [...role.permissions] };
}

/** Every list empty but the two built-in roles; the default settings. */
export function emptyDocument(): BusinessDocument {
  return {
    products: [],
    categories: [],
    movements: [],
    sales: [],
    cashSessions: [],
    settings: { ...defaultSettings },
    users: [],
    roles: builtinRoles.map(copyRole),
    suppliers: [],
    quotes: [],
  };
}

// --- Load normalisation -------------------------------------------------------

type JsonObject = Record<string, unknown>;

export function isPlainObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The records of a stored list; entries that are not objects (null, numbers)
 * are not records and are left out, so no screen trips over them.
 */
function records<T>(value: unknown): T[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isPlainObject) as T[];
}

function normalizeRoles(value: unknown): Role[] {
  const stored = records<Role>(value);
  if (stored.length === 0) return builtinRoles.map(copyRole);
  if (!stored.some((role) => role.id === 'role-admin')) return [copyRole(builtinRoles[0]), ...stored];
  return stored;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function normalizeUsers(value: unknown, roles: Role[]): User[] {
  if (!Array.isArray(value)) return [];
  const roleIds = new Set(roles.map((role) => role.id));
  const users: User[] = [];
  for (const entry of value) {
    const stored: JsonObject = isPlainObject(entry) ? entry : {};
    const candidate = typeof stored.roleId === 'string' ? stored.roleId : stored.role;
    let roleId: string;
    if (typeof candidate === 'string' && roleIds.has(candidate)) roleId = candidate;
    else roleId = candidate === 'admin' ? 'role-admin' : 'role-vendedor';
    const user: User = {
      id: typeof stored.id === 'string' && stored.id !== '' ? stored.id : newId(),
      username: text(stored.username),
      name: text(stored.name),
      roleId,
      salt: text(stored.salt),
      hash: text(stored.hash),
      createdAt: text(stored.createdAt),
    };
    if (user.username !== '') users.push(user);
  }
  return users;
}

function normalizeSales(value: unknown): SaleRecord[] {
  return records<SaleRecord & { discount?: unknown }>(value).map((sale) =>
    sale.discount === undefined || sale.discount === null ? { ...sale, discount: 0 } : sale,
  ) as SaleRecord[];
}

function normalizeSettings(value: unknown): Settings {
  return { ...defaultSettings, ...(isPlainObject(value) ? value : {}) };
}

/** The lists read record by record (as opposed to the settings, users and roles). */
export type RecordListKey = Exclude<DocumentKey, 'settings' | 'users' | 'roles'>;

/** One stored record of such a list as the store holds it. */
export function normalizeRecord(key: RecordListKey, record: Record<string, unknown>): unknown {
  return key === 'sales' ? normalizeSales([record])[0] : record;
}

/**
 * Stored values of some of the ten keys, as normalizeDocument reads them;
 * users are read with `roles` (the document's, normalised).
 */
export function normalizeParts(stored: Record<string, unknown>, roles: Role[]): Partial<BusinessDocument> {
  const out: Partial<BusinessDocument> = {};
  for (const key of DOCUMENT_KEYS) {
    if (!Object.hasOwn(stored, key)) continue;
    const value = stored[key];
    if (key === 'settings') out.settings = normalizeSettings(value);
    else if (key === 'roles') out.roles = normalizeRoles(value);
    else if (key === 'users') out.users = normalizeUsers(value, roles);
    else if (key === 'sales') out.sales = normalizeSales(value);
    else (out as Record<string, unknown>)[key] = records(value);
  }
  return out;
}

/**
 * Any parsed JSON object (or array) to a document with all ten keys. Sets the
 * currency prefix of the money format from the resulting settings.
 */
export function normalizeDocument(value: unknown): BusinessDocument {
  const stored: JsonObject = isPlainObject(value) ? value : {};
  const settings = normalizeSettings(stored.settings);
  const roles = normalizeRoles(stored.roles);
  const document: BusinessDocument = {
    products: records<Product>(stored.products),
    categories: records<Category>(stored.categories),
    movements: records<MovementRecord>(stored.movements),
    sales: normalizeSales(stored.sales),
    cashSessions: records<CashSession>(stored.cashSessions),
    settings,
    users: normalizeUsers(stored.users, roles),
    roles,
    suppliers: records<Supplier>(stored.suppliers),
    quotes: records<Quote>(stored.quotes),
  };
  setCurrencyPrefix(settings.currency);
  return document;
}

/** The ten keys of a state, in order: what is written and what a backup holds. */
export function snapshotDocument(state: BusinessDocument): BusinessDocument {
  return {
    products: state.products,
    categories: state.categories,
    movements: state.movements,
    sales: state.sales,
    cashSessions: state.cashSessions,
    settings: state.settings,
    users: state.users,
    roles: state.roles,
    suppliers: state.suppliers,
    quotes: state.quotes,
  };
}

export type DecodedText =
  | { kind: 'none' }
  | { kind: 'document'; value: unknown }
  | { kind: 'invalid' };

/**
 * Stored text to a parsed document: missing or blank text is no document (the
 * first start); text that does not parse, or parses to null or a plain value,
 * is invalid; an object or an array is a document.
 */
export function decodeDocumentText(text: string | null | undefined): DecodedText {
  if (text === null || text === undefined || text.trim() === '') return { kind: 'none' };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { kind: 'invalid' };
  }
  if (typeof value !== 'object' || value === null) return { kind: 'invalid' };
  return { kind: 'document', value };
}
