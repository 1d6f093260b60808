import { expect, test } from 'vitest';
import * as core from './index';

// Screens, the phone interface and scripts are written against these names.
const agreed = {
  actions: [
    'hydrate', 'refreshFromDisk', 'retryLoad', 'replaceAll', 'addProduct', 'updateProduct', 'deleteProduct', 'addCategory',
    'renameCategory', 'deleteCategory', 'recordMovement', 'addSupplier', 'updateSupplier', 'deleteSupplier', 'recordGoodsReceipt',
    'registerSale', 'openCash', 'closeCash', 'addQuote', 'updateQuoteStatus', 'deleteQuote', 'convertQuoteToSale', 'updateSettings',
    'login', 'logout', 'addUser', 'updateUser', 'deleteUser', 'addRole', 'updateRole', 'deleteRole',
  ],
  fields: ['products', 'categories', 'movements', 'sales', 'cashSessions', 'settings', 'users', 'roles', 'suppliers', 'quotes', 'hydrated', 'currentUserId', 'persistenceError'],
  functions: [
    'openCashSession', 'currentUser', 'currentRole', 'phoneCashSales', 'round2', 'formatMoney', 'setCurrencyPrefix', 'formatQty',
    'formatShortDate', 'formatLongDate', 'formatTime', 'formatDateTime', 'localDateKey', 'startOfToday', 'newId', 'requireText',
    'requireAmount', 'parseExpiryDate', 'normalizeProductInput', 'truncateText', 'escapeHtml', 'writeCsv', 'isDesktopHost', 'saveFile',
    'openFileBytes', 'shareFile', 'openExternalUrl', 'errorText', 'hasPermission', 'makeSalt', 'hashPassword', 'emptyDocument',
    'normalizeDocument', 'snapshotDocument', 'movementTypeLabel', 'paymentLabel', 'quoteStatusLabel', 'summarizeSales', 'salesSince',
    'salesToday', 'dailySeries', 'topProducts', 'paymentBreakdown', 'salesByDayOfMonth', 'lowStockProducts', 'cashSalesTotal',
  ],
  values: ['PERMISSIONS', 'PAYMENT_METHODS', 'builtinRoles', 'defaultSettings', 'appStore'],
};

test('the agreed names are exported', () => {
  const exported = core as unknown as Record<string, unknown>;
  for (const name of agreed.functions) expect(typeof exported[name], name).toBe('function');
  for (const name of agreed.values) expect(exported[name], name).toBeDefined();
  const state = core.appStore.getState() as unknown as Record<string, unknown>;
  for (const name of agreed.actions) expect(typeof state[name], name).toBe('function');
  for (const name of agreed.fields) expect(name in state, name).toBe(true);
  expect(state.persistenceError).toBeNull();
});
