import { afterEach, describe, expect, test } from 'vitest';
import {
  builtinRoles,
  decodeDocumentText,
  defaultSettings,
  emptyDocument,
  formatMoney,
  movementKind,
  movementTypeLabel,
  normalizeDocument,
  PAYMENT_METHODS,
  paymentLabel,
  quoteStatusLabel,
  setCurrencyPrefix,
  snapshotDocument,
} from './index';

afterEach(() => setCurrencyPrefix('Bs'));

const custom = { id: 'role-caja', name: 'Cajero', permissions: ['venta'] };
const vendedor = { id: 'role-vendedor', name: 'Vendedor', permissions: ['venta'], builtin: true };

describe('roles', () => {
  test.each([
    ['missing', undefined, ['role-admin', 'role-vendedor']],
    ['empty', [], ['role-admin', 'role-vendedor']],
    ['not a list', 'x', ['role-admin', 'role-vendedor']],
    ['without the administrator', [vendedor, custom], ['role-admin', 'role-vendedor', 'role-caja']],
    ['with the administrator, without the seller', [{ ...builtinRoles[0] }, custom], ['role-admin', 'role-caja']],
  ])('%s', (_label, roles, ids) => {
    const document = normalizeDocument({ roles });
    expect(document.roles.map((r) => r.id)).toEqual(ids);
  });

  test('the administrator put in front is a copy with all nine keys', () => {
    const [admin] = normalizeDocument({ roles: [custom] }).roles;
    expect(admin).toEqual(builtinRoles[0]);
    expect(admin).not.toBe(builtinRoles[0]);
    expect(admin.permissions).toHaveLength(9);
  });
});

describe('users', () => {
  const roles = [builtinRoles[0], vendedor, custom];
  test.each([
    ['legacy role "admin"', { username: 'ana', role: 'admin' }, 'role-admin'],
    ['legacy role of another text', { username: 'ana', role: 'cajero' }, 'role-vendedor'],
    ['no role at all', { username: 'ana' }, 'role-vendedor'],
    ['a custom role that exists', { username: 'ana', roleId: 'role-caja' }, 'role-caja'],
    ['a role that no longer exists', { username: 'ana', roleId: 'role-gone' }, 'role-vendedor'],
    ['a legacy role naming an existing role', { username: 'ana', role: 'role-caja' }, 'role-caja'],
    ['roleId wins over the legacy field', { username: 'ana', roleId: 'role-caja', role: 'admin' }, 'role-caja'],
  ])('%s', (_label, user, roleId) => {
    const [loaded] = normalizeDocument({ roles, users: [user] }).users;
    expect(loaded.roleId).toBe(roleId);
  });

  test('each user becomes exactly the seven fields; unnamed entries are dropped; missing ids are made', () => {
    const { users } = normalizeDocument({
      users: [
        { id: 'u1', username: 'ana', name: 'Ana', roleId: 'role-admin', salt: 's', hash: 'h', createdAt: 't', extra: 1, role: 'x' },
        { username: 'beto' },
        { id: 'u3', name: 'Sin usuario' },
        { id: 'u4', username: '' },
        null,
      ],
    });
    expect(users).toHaveLength(2);
    expect(users[0]).toEqual({ id: 'u1', username: 'ana', name: 'Ana', roleId: 'role-admin', salt: 's', hash: 'h', createdAt: 't' });
    expect(Object.keys(users[1])).toEqual(['id', 'username', 'name', 'roleId', 'salt', 'hash', 'createdAt']);
    expect(users[1]).toMatchObject({ username: 'beto', name: '', salt: '', hash: '', createdAt: '', roleId: 'role-vendedor' });
    expect(users[1].id).toMatch(/^[0-9a-f-]{36}$/);
  });

  test('users that are not a list load as none', () => {
    expect(normalizeDocument({ users: { a: 1 } }).users).toEqual([]);
  });
});

describe('the rest of the document', () => {
  test('a sale without discount (or with null) reads with 0, keeping every other field', () => {
    const { sales } = normalizeDocument({
      sales: [
        { id: 's1', total: 10 },
        { id: 's2', total: 5, discount: null, items: [], extra: 'x' },
        { id: 's3', total: 7, discount: 2 },
      ],
    });
    expect(sales.map((s) => s.discount)).toEqual([0, 0, 2]);
    expect(sales[1]).toEqual({ id: 's2', total: 5, discount: 0, items: [], extra: 'x' });
  });

  test('settings overlay the defaults key by key and keep unknown keys', () => {
    const { settings } = normalizeDocument({ settings: { businessName: 'Tienda Ana', extraKey: 5, autoPrintOnSale: null } });
    expect(settings).toEqual({ ...defaultSettings, businessName: 'Tienda Ana', extraKey: 5, autoPrintOnSale: null });
    expect(normalizeDocument({ settings: null }).settings).toEqual(defaultSettings);
  });

  test('an empty currency is kept, and money then shows Bs; a stored currency sets the prefix', () => {
    expect(normalizeDocument({ settings: { currency: '' } }).settings.currency).toBe('');
    expect(formatMoney(1)).toBe('Bs 1,00');
    normalizeDocument({ settings: { currency: ' $us ' } });
    expect(formatMoney(1)).toBe('$us 1,00');
  });

  test('a server-made file without suppliers and quotes loads with both empty; records are kept as stored', () => {
    const product = { id: 'prod-1', name: 'Pan', image: null, stock: 4.567, unit: 'u.' };
    const document = normalizeDocument({ products: [product], categories: 'x', settings: {}, users: [], roles: [] });
    expect(document.suppliers).toEqual([]);
    expect(document.quotes).toEqual([]);
    expect(document.categories).toEqual([]);
    expect(document.products[0]).toBe(product);
  });

  test('an array normalises to the empty document', () => {
    expect(normalizeDocument([1, 2])).toEqual(emptyDocument());
  });

  test('an extra top-level key is not carried into the snapshot; the snapshot has the ten keys in order', () => {
    const document = normalizeDocument({ products: [], extra: { keep: false } });
    const snapshot = snapshotDocument(document);
    expect(Object.keys(snapshot)).toEqual([
      'products', 'categories', 'movements', 'sales', 'cashSessions', 'settings', 'users', 'roles', 'suppliers', 'quotes',
    ]);
    expect(JSON.stringify(snapshot)).not.toContain('extra');
  });
});

describe('stored text', () => {
  test.each([
    [null, 'none'],
    ['', 'none'],
    ['  \n ', 'none'],
    ['{"products":[]}', 'document'],
    ['[]', 'document'],
    ['{"products":', 'invalid'],
    ['null', 'invalid'],
    ['42', 'invalid'],
    ['"texto"', 'invalid'],
    ['true', 'invalid'],
  ])('%j is %s', (text, kind) => {
    expect(decodeDocumentText(text).kind).toBe(kind);
  });
});

describe('labels', () => {
  test.each([
    ['in', 'Entrada', 'in'],
    ['out', 'Salida', 'out'],
    ['adjust', 'Ajuste', 'adjust'],
    ['entrada', 'Entrada', 'in'],
    ['salida', 'Salida', 'out'],
    ['ajuste', 'Ajuste', 'adjust'],
    ['otro', 'otro', null],
    ['toString', 'toString', null],
  ])('movement %s', (type, label, kind) => {
    expect(movementTypeLabel(type)).toBe(label);
    expect(movementKind(type)).toBe(kind);
  });

  test('payments and quote statuses', () => {
    expect(PAYMENT_METHODS.map((p) => [p.method, p.label])).toEqual([
      ['efectivo', 'Efectivo'],
      ['qr', 'QR'],
      ['transferencia', 'Transferencia'],
    ]);
    expect(paymentLabel('qr')).toBe('QR');
    expect(['pending', 'accepted', 'rejected', 'converted'].map(quoteStatusLabel)).toEqual([
      'Pendiente', 'Aceptada', 'Rechazada', 'Convertida en venta',
    ]);
  });

  test('the empty document holds the built-in roles as copies', () => {
    const a = emptyDocument();
    a.roles[0].permissions.push('x');
    expect(emptyDocument().roles[0].permissions).toHaveLength(9);
    expect(builtinRoles.map((r) => [r.id, r.name, r.permissions.length, r.builtin])).toEqual([
      ['role-admin', 'Administrador', 9, true],
      ['role-vendedor', 'Vendedor', 5, true],
    ]);
  });
});
