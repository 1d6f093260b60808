// The phone's connection to the computer: the stored sign-in and the JSON API
// of the mobile server. Everything the phone changes goes through here.

import type { Product } from '../core';

export const TOKEN_KEY = 'merkabo-mobile-token';
export const USER_KEY = 'merkabo-mobile-user';

/** How long a request may take before the phone gives up on it. */
export const REQUEST_TIMEOUT_MS = 15_000;
export const OFFLINE_MESSAGE = 'Sin conexión con la computadora. Revisa el Wi-Fi e intenta de nuevo.';

export interface PhoneUser {
  id: string;
  name: string;
  username: string;
  roleId: string;
  permissions: string[];
}

export interface StoredSession {
  token: string | null;
  user: PhoneUser | null;
}

/** A product as the phone server sends it: the stored record's fields without its dates, and its photo in one of two ways. */
export interface PhoneProduct extends Omit<Product, 'image' | 'expiresAt' | 'createdAt' | 'updatedAt'> {
  /** The photo as a data address, when the reply carries photos. */
  image: string | null;
  /** A short hash of the photo, when the reply leaves photos out. */
  imageHash: string | null;
}

export interface PhoneCategory {
  id: string;
  name: string;
}

export interface PhoneSettings {
  businessName: string | null;
  currency: string | null;
  lowStockDefault: number | null;
}

export interface Catalog {
  products: PhoneProduct[];
  categories: PhoneCategory[];
  settings: PhoneSettings;
}

export interface PhoneMovement {
  id: string;
  productId: string;
  type: string;
  qty: number;
  note: string;
  createdAt: string;
}

// --- Decoding what the server sends ----------------------------------------

type Loose = Record<string, unknown>;

function isObject(value: unknown): value is Loose {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown, fallback = ''): string {
  return typeof value === 'string' ? value : fallback;
}

function num(value: unknown, fallback = 0): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

export function decodeUser(value: unknown): PhoneUser | null {
  if (!isObject(value)) return null;
  const permissions = Array.isArray(value.permissions) ? value.permissions.filter((p): p is string => typeof p === 'string') : [];
  return {
    id: typeof value.id === 'string' ? value.id : String(value.id ?? ''),
    name: text(value.name),
    username: text(value.username),
    roleId: text(value.roleId),
    permissions,
  };
}

export function decodeProduct(value: unknown): PhoneProduct | null {
  if (!isObject(value) || typeof value.id !== 'string') return null;
  return {
    id: value.id,
    name: text(value.name),
    sku: typeof value.sku === 'string' ? value.sku : typeof value.sku === 'number' ? String(value.sku) : '',
    categoryId: typeof value.categoryId === 'string' && value.categoryId !== '' ? value.categoryId : null,
    price: num(value.price),
    cost: num(value.cost),
    stock: num(value.stock),
    minStock: num(value.minStock),
    unit: text(value.unit) || 'u.',
    image: typeof value.image === 'string' && value.image !== '' ? value.image : null,
    imageHash: typeof value.imageHash === 'string' && value.imageHash !== '' ? value.imageHash : null,
  };
}

export function decodeCatalog(value: unknown): Catalog {
  const body = isObject(value) ? value : {};
  const products: PhoneProduct[] = [];
  if (Array.isArray(body.products)) {
    for (const item of body.products) {
      const product = decodeProduct(item);
      if (product) products.push(product);
    }
  }
  const categories: PhoneCategory[] = [];
  if (Array.isArray(body.categories)) {
    for (const item of body.categories) {
      if (isObject(item) && typeof item.id === 'string') categories.push({ id: item.id, name: text(item.name) });
    }
  }
  const settings = isObject(body.settings) ? body.settings : {};
  return {
    products,
    categories,
    settings: {
      businessName: typeof settings.businessName === 'string' && settings.businessName.trim() !== '' ? settings.businessName : null,
      currency: typeof settings.currency === 'string' && settings.currency.trim() !== '' ? settings.currency : null,
      lowStockDefault: typeof settings.lowStockDefault === 'number' ? settings.lowStockDefault : null,
    },
  };
}

export function decodeMovement(value: unknown): PhoneMovement | null {
  if (!isObject(value)) return null;
  return {
    id: text(value.id),
    productId: text(value.productId),
    type: text(value.type),
    qty: num(value.qty),
    note: text(value.note),
    createdAt: text(value.createdAt),
  };
}

// --- Stored session -----------------------------------------------------------

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function readStoredSession(): StoredSession {
  const store = storage();
  if (!store) return { token: null, user: null };
  let token: string | null = null;
  let user: PhoneUser | null = null;
  try {
    token = store.getItem(TOKEN_KEY);
    const userText = store.getItem(USER_KEY);
    if (userText !== null) user = decodeUser(JSON.parse(userText));
  } catch {
    user = null;
  }
  return { token: token === '' ? null : token, user };
}

export function storeSession(token: string, user: PhoneUser): void {
  const store = storage();
  if (!store) return;
  try {
    store.setItem(TOKEN_KEY, token);
    store.setItem(USER_KEY, JSON.stringify(user));
  } catch {
    // A full or refused storage only costs the sign-in after a reload.
  }
}

export function clearStoredSession(): void {
  const store = storage();
  if (!store) return;
  try {
    store.removeItem(TOKEN_KEY);
    store.removeItem(USER_KEY);
  } catch {
    // Nothing to do.
  }
}

// --- Requests -----------------------------------------------------------------

/** A refused or failed request; `status` is 0 when no answer came. */
export class ApiError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

/** The message to show for a failure, with a fallback for those that carry none. */
export function failureText(failure: unknown, fallback: string): string {
  if (failure instanceof ApiError && failure.message) return failure.message;
  return fallback;
}

export function isUnauthorized(failure: unknown): boolean {
  return failure instanceof ApiError && failure.status === 401;
}

/**
 * A random identifier for one write. Plain HTTP pages have no randomUUID, but
 * getRandomValues is there on every origin.
 */
export function newRequestId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export interface RequestOptions {
  method?: 'GET' | 'POST';
  body?: unknown;
  headers?: Record<string, string>;
  timeoutMs?: number;
}

export interface RawReply {
  status: number;
  body: unknown;
  etag: string | null;
}

/**
 * One request to the server that served the page, with the stored token.
 * A reply outside 2xx (other than 304) fails with the server's Spanish
 * message; no answer within the time-out, or none at all, fails with the
 * offline message and status 0.
 */
export async function apiRequest(path: string, options: RequestOptions = {}): Promise<RawReply> {
  const { token } = readStoredSession();
  const headers: Record<string, string> = { ...(options.headers ?? {}), 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), options.timeoutMs ?? REQUEST_TIMEOUT_MS);
  let response: Response;
  let bodyText: string;
  try {
    response = await fetch(path, {
      method: options.method ?? 'GET',
      headers,
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
      // The phone revalidates by itself (If-None-Match); the browser's cache
      // would otherwise answer a conditional request in its own way.
      cache: 'no-store',
      signal: controller.signal,
    });
    bodyText = await response.text();
  } catch {
    throw new ApiError(OFFLINE_MESSAGE, 0);
  } finally {
    clearTimeout(timer);
  }
  let body: unknown = {};
  if (bodyText !== '') {
    try {
      body = JSON.parse(bodyText);
    } catch {
      body = {};
    }
  }
  if (response.status === 304) return { status: 304, body: {}, etag: response.headers.get('ETag') };
  if (response.status < 200 || response.status > 299) {
    const message = isObject(body) && typeof body.error === 'string' && body.error !== '' ? body.error : `Error ${response.status}: ${response.statusText}`;
    throw new ApiError(message, response.status);
  }
  return { status: response.status, body, etag: response.headers.get('ETag') };
}

// --- The client ---------------------------------------------------------------

export interface SaleLineInput {
  productId: string;
  qty: number;
}

export interface SaleInput {
  items: SaleLineInput[];
  payment: string;
}

export interface SaleReply {
  ok: boolean;
  total: number | null;
  number: string | null;
}

export interface MovementInput {
  productId: string;
  type: 'entrada' | 'salida';
  qty: number;
  note: string;
}

export interface ProductInput {
  name: string;
  sku?: string;
  categoryId?: string | null;
  newCategoryName?: string;
  price: number;
  cost: number;
  stock: number;
  minStock: number;
  unit: string;
}

/** The lean catalogue: products carry a hash of their photo instead of the photo. */
export const CATALOG_PATH = '/api/products?images=0';
/** The movements the phone lists: the newest ones only. */
export const MOVEMENTS_PATH = '/api/movements?limit=200';

/**
 * Where the photo of a product is served: its id and the hash of the photo
 * it has now, so a changed photo has a new address and an unchanged one
 * comes from the browser's cache.
 */
export function productPhotoPath(product: Pick<PhoneProduct, 'id' | 'imageHash'>): string {
  return `/api/photos/${encodeURIComponent(product.id)}/${encodeURIComponent(product.imageHash ?? '')}`;
}

/**
 * The phone's API client. Catalogue reads revalidate with the last entity
 * tag (null means "unchanged"). A write that got no answer keeps its request
 * id: sent again with the same body it reuses the id, so the server stores it
 * once; any answer, or a changed body, ends that.
 */
export class MobileApiClient {
  private catalogTag: string | null = null;
  private readonly unanswered = new Map<string, { body: string; id: string }>();

  async login(username: string, password: string): Promise<{ token: string; user: PhoneUser }> {
    const reply = await apiRequest('/api/auth/login', { method: 'POST', body: { username, password } });
    const body = isObject(reply.body) ? reply.body : {};
    const user = decodeUser(body.user);
    if (typeof body.token !== 'string' || body.token === '' || !user) throw new ApiError('Respuesta de inicio de sesión no válida', reply.status);
    this.catalogTag = null;
    return { token: body.token, user };
  }

  /** Ends the session on the server when it can; the stored session is cleared in every case. */
  async logout(): Promise<void> {
    try {
      await apiRequest('/api/auth/logout', { method: 'POST', timeoutMs: 4000 });
    } catch {
      // The phone signs out even when the computer cannot be reached.
    } finally {
      clearStoredSession();
      this.catalogTag = null;
    }
  }

  /** The catalogue, or null when it has not changed since the last one received. */
  async getCatalog(options: { revalidate?: boolean } = {}): Promise<Catalog | null> {
    const headers: Record<string, string> = {};
    if (options.revalidate !== false && this.catalogTag) headers['If-None-Match'] = this.catalogTag;
    const reply = await apiRequest(CATALOG_PATH, { headers });
    if (reply.status === 304) return null;
    this.catalogTag = reply.etag;
    return decodeCatalog(reply.body);
  }

  /** Forget the last entity tag, so the next read brings the whole catalogue. */
  forgetCatalog(): void {
    this.catalogTag = null;
  }

  async getMovements(): Promise<PhoneMovement[]> {
    const reply = await apiRequest(MOVEMENTS_PATH);
    const list = isObject(reply.body) && Array.isArray(reply.body.movements) ? reply.body.movements : [];
    const out: PhoneMovement[] = [];
    for (const item of list) {
      const movement = decodeMovement(item);
      if (movement) out.push(movement);
    }
    return out;
  }

  async recordMovement(input: MovementInput): Promise<{ newStock: number | null }> {
    const body = await this.write('/api/movements', input);
    return { newStock: typeof body.newStock === 'number' ? body.newStock : null };
  }

  async registerSale(input: SaleInput): Promise<SaleReply> {
    const body = await this.write('/api/sales', input);
    const sale = isObject(body.sale) ? body.sale : {};
    return {
      ok: body.ok === true,
      total: typeof sale.total === 'number' ? sale.total : null,
      number: typeof sale.number === 'string' ? sale.number : null,
    };
  }

  async createProduct(input: ProductInput): Promise<PhoneProduct | null> {
    const body = await this.write('/api/products', input);
    return decodeProduct(body.product);
  }

  private async write(path: string, input: object): Promise<Loose> {
    const fingerprint = JSON.stringify(input);
    const previous = this.unanswered.get(path);
    const requestId = previous && previous.body === fingerprint ? previous.id : newRequestId();
    this.unanswered.set(path, { body: fingerprint, id: requestId });
    try {
      const reply = await apiRequest(path, { method: 'POST', body: { ...input, requestId } });
      this.unanswered.delete(path);
      return isObject(reply.body) ? reply.body : {};
    } catch (failure) {
      // Only a write that got no answer may have been stored: keep its id.
      if (!(failure instanceof ApiError) || failure.status !== 0) this.unanswered.delete(path);
      throw failure;
    }
  }
}
