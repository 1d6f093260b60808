// The business core: one public entry for the screens, the phone interface,
// tests and scripts.

export {
  round2,
  formatMoney,
  setCurrencyPrefix,
  currentCurrencyPrefix,
  formatQty,
  plainNumber,
  formatShortDate,
  formatLongDate,
  formatTime,
  formatDateTime,
  localDateKey,
  dayMonthLabel,
  startOfToday,
  nowIso,
} from './format';
export { newId } from './ids';
export {
  readAmount,
  parseAmount,
  amountInputText,
  invalidAmountMessage,
  MAX_AMOUNT,
  type AmountKind,
  type AmountReading,
} from './amount';
export {
  requireText,
  requireAmount,
  parseExpiryDate,
  normalizeProductInput,
  type ProductInput,
  type NormalizedProductInput,
} from './validation';
export { truncateText, escapeHtml, csvText, csvFileText, type CsvValue } from './text';
export {
  isDesktopHost,
  hostInvoke,
  setHostAccess,
  errorText,
  saveFile,
  openFileBytes,
  shareFile,
  openExternalUrl,
  writeCsv,
  type HostInvoke,
  type FileBytes,
} from './host';
export { DATA_FILE_BUSY_MESSAGE, DATA_FILE_WAIT_NOTICE_MS, askDataFileBusy, dataFileBusy } from './dataFileWait';

export {
  DOCUMENT_KEYS,
  builtinRoles,
  defaultSettings,
  emptyDocument,
  normalizeDocument,
  snapshotDocument,
  decodeDocumentText,
  movementTypeLabel,
  movementKind,
  paymentLabel,
  quoteStatusLabel,
  PAYMENT_METHODS,
  QUOTE_STATUSES,
  type BusinessDocument,
  type DocumentKey,
  type Timestamp,
  type Product,
  type Category,
  type Movement,
  type MovementType,
  type ServerMovement,
  type ServerMovementType,
  type MovementRecord,
  type Sale,
  type SaleItem,
  type ServerSale,
  type ServerSaleItem,
  type SaleRecord,
  type PaymentMethod,
  type CashSession,
  type Settings,
  type User,
  type Role,
  type Supplier,
  type Quote,
  type QuoteItem,
  type QuoteStatus,
} from './document';

export {
  APP_KEY,
  DOCUMENT_STORAGE_KEY,
  SESSION_STORAGE_KEY,
  SAVE_DELAY_MS,
  REFRESH_INTERVAL_MS,
  readDocument,
  readSessionUserId,
  storeSessionUserId,
  clearSessionUserId,
  hostBackend,
  browserBackend,
  type DocumentBackend,
  type StoredRead,
  type ConditionalWrite,
  type StorageLike,
} from './storage';
export { mergeDocuments } from './merge';
export {
  INVALID_BACKUP_MESSAGE,
  NO_ADMIN_BACKUP_MESSAGE,
  backupFileName,
  backupText,
  backupPieces,
  BackupWriter,
  type BackupPiece,
  documentCounts,
  hasAdministrator,
  readBackup,
  restoredDocument,
  restorePieces,
  restoredFromPieces,
  type DocumentCounts,
  type RestorePiece,
} from './backup';
export { INVALID_DOCUMENT_MESSAGE } from './sync';

export { appStore, createAppStore, encodeDocumentsWith, type AppStore, type AppStoreOptions } from './store';
export type { DocumentEncoder } from './sync';
export type {
  AppState,
  SupplierInput,
  MovementInput,
  GoodsReceiptInput,
  SaleInput,
  QuoteInput,
  NewUserInput,
  UserChanges,
  RoleChanges,
} from './state';
export { sequenceNumber } from './salesActions';
export { insufficientStock } from './catalogueActions';
export { findUserByLogin, usersForSignIn } from './userActions';
export { MAX_SALE_LINES, TEXT_LIMITS, textCharacters, withinLimit, type TextLimitKey } from './fieldLimits';
export { waitBeforeSignIn } from './signInThrottle';

export {
  openCashSession,
  phoneCashSales,
  expectedCashAmount,
  currentUser,
  currentRole,
} from './selectors';

export {
  PERMISSIONS,
  permissionLabel,
  hasPermission,
  isBuiltinRole,
  makeSalt,
  hashPassword,
  type PermissionKey,
} from './permissions';

export {
  summarizeSales,
  salesSince,
  salesToday,
  dailySeries,
  topProducts,
  paymentBreakdown,
  salesByDayOfMonth,
  lowStockProducts,
  cashSalesTotal,
  isServerSale,
  saleCost,
  saleLinePrice,
  shiftSales,
  shiftSummary,
  type ShiftSummary,
  type ShiftPaymentShare,
  type SalesSummary,
  type DailyPoint,
  type TopProduct,
  type PaymentShare,
  type DayOfMonthEntry,
} from './metrics';
export { isWeighedUnit } from './units';
