// The shape of the store: the ten document collections, the persistence
// fields and every action.

import type {
  BusinessDocument,
  CashSession,
  Category,
  Movement,
  MovementType,
  PaymentMethod,
  Product,
  Quote,
  Role,
  Sale,
  Settings,
  Supplier,
  User,
} from './document';
import type { ProductInput } from './validation';

export interface SupplierInput {
  name: string;
  contactName?: string;
  phone?: string;
  email?: string;
  address?: string;
  notes?: string;
}

export interface MovementInput {
  productId: string;
  type: MovementType;
  qty: number;
  note?: string;
}

export interface GoodsReceiptInput {
  supplierId?: string | null;
  items: { productId: string; qty: number; unitCost?: number | null }[];
  note?: string;
}

export interface SaleInput {
  items: { productId: string; qty: number }[];
  payment: PaymentMethod | string;
  discount?: number;
}

export interface QuoteInput {
  customerName: string;
  customerPhone?: string;
  notes?: string;
  items: { productId: string; qty: number; unitPrice?: number | null }[];
  discount?: number;
  validDays?: number;
}

export interface NewUserInput {
  username: string;
  name: string;
  roleId: string;
  salt: string;
  hash: string;
}

export interface UserChanges {
  username?: string;
  name?: string;
  roleId?: string;
  salt?: string;
  hash?: string;
}

export interface RoleChanges {
  name?: string;
  permissions?: string[];
}

export interface PersistenceSlice {
  /** True once the first load finished, with or without a document. */
  hydrated: boolean;
  /** The signed-in user on this computer. */
  currentUserId: string | null;
  /**
   * Before the first load: the stored users, read apart from the whole
   * document so that the sign-in form can show while it loads; never empty
   * (null: not known, none stored, or not wanted because this computer
   * remembers one of them).
   */
  signInUsers: User[] | null;
  /** Set while the data file could not be read; nothing is saved while it is set. */
  persistenceError: string | null;
  /** Set while the last save failed; it is tried again. */
  saveError: string | null;
  /**
   * Set when closing the window was stopped: how many changes are not in the
   * data file yet, and whether they are kept in the journal beside it.
   */
  closeQuestion: { count: number; keptAside: boolean } | null;
  /** The question was answered by staying in the program. */
  dismissCloseQuestion(): void;
  hydrate(): Promise<void>;
  refreshFromDisk(): Promise<void>;
  /** Re-reads as soon as the host says the data file moved on, until `signal` aborts. */
  followDataFile(signal: AbortSignal): Promise<void>;
  retryLoad(): Promise<void>;
  replaceAll(document: unknown): void;
  /** Writes a change still waiting for its delay, and waits for every write under way. */
  flushPendingSave(): Promise<void>;
  /** How many records (and the settings) the store holds that the data file does not. */
  unsavedChangeCount(): number;
}

export interface CatalogueSlice {
  addProduct(input: ProductInput): Product;
  updateProduct(id: string, input: ProductInput): void;
  deleteProduct(id: string): void;
  addCategory(name: string): Category;
  renameCategory(id: string, name: string): void;
  deleteCategory(id: string): void;
  recordMovement(input: MovementInput): Movement;
  addSupplier(input: SupplierInput): Supplier;
  updateSupplier(id: string, input: SupplierInput): void;
  deleteSupplier(id: string): void;
  recordGoodsReceipt(input: GoodsReceiptInput): Movement[];
}

export interface SalesSlice {
  registerSale(input: SaleInput): Sale;
  openCash(amount: number): CashSession;
  closeCash(counted: number): CashSession;
  addQuote(input: QuoteInput): Quote;
  updateQuoteStatus(id: string, status: string): void;
  deleteQuote(id: string): void;
  /** With no shift open, opens one with `openingAmount` (0 when not given) in the same step as the sale. */
  convertQuoteToSale(id: string, payment: PaymentMethod | string, openingAmount?: number): Sale;
  updateSettings(partial: Partial<Settings>): void;
}

export interface UsersSlice {
  login(username: string, hash: string): User;
  logout(): void;
  addUser(input: NewUserInput): User;
  updateUser(id: string, changes: UserChanges): void;
  deleteUser(id: string): void;
  addRole(name: string, permissions: string[]): Role;
  updateRole(id: string, changes: RoleChanges): void;
  deleteRole(id: string): void;
}

export type AppState = BusinessDocument & PersistenceSlice & CatalogueSlice & SalesSlice & UsersSlice;

export type SetState = (partial: Partial<AppState>) => void;
export type GetState = () => AppState;
