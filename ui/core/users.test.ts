import { createHash } from 'node:crypto';
import { describe, expect, test, vi } from 'vitest';
import {
  currentRole,
  currentUser,
  hashPassword,
  hasPermission,
  makeSalt,
  PERMISSIONS,
  SESSION_STORAGE_KEY,
  type AppStore,
  type PermissionKey,
} from './index';
import { createAppStore } from './store';
import { expectRefused, MemoryStorage } from '../tests/helpers/coreStore';
import { normalizeDocument } from './document';

const SALT = 'a1b2c3d4e5f60718293a4b5c6d7e8f90';

async function team(admins = 1): Promise<{ store: AppStore; session: MemoryStorage }> {
  const session = new MemoryStorage();
  const store = createAppStore({ backend: () => { throw new Error('sin almacenamiento'); }, session });
  const hash = await hashPassword('secreto', SALT);
  const users = [
    { id: 'u1', username: 'Ana', name: 'Ana', roleId: 'role-admin', salt: SALT, hash, createdAt: '' },
    { id: 'u2', username: 'beto', name: 'Beto', roleId: admins > 1 ? 'role-admin' : 'role-vendedor', salt: SALT, hash, createdAt: '' },
    { id: 'u3', username: 'caja', name: 'Caja', roleId: 'role-caja', salt: SALT, hash: '', createdAt: '' },
  ];
  store.setState({
    ...normalizeDocument({
      users,
      roles: [
        { id: 'role-admin', name: 'Administrador', permissions: ['panel', 'usuarios'], builtin: true },
        { id: 'role-vendedor', name: 'Vendedor', permissions: ['venta'], builtin: true },
        { id: 'role-caja', name: 'Cajero', permissions: ['caja'] },
        { id: 'role-libre', name: 'Libre', permissions: [] },
      ],
    }),
    currentUserId: 'u1',
  });
  return { store, session };
}

describe('passwords', () => {
  test('the hash is SHA-256 of salt, colon and the password as typed, in lowercase hex', async () => {
    const expected = createHash('sha256').update(`${SALT}:contraseña `, 'utf8').digest('hex');
    expect(await hashPassword('contraseña ', SALT)).toBe(expected);
    expect(await hashPassword('contraseña', SALT)).not.toBe(expected);
  });

  test('salts are 32 lowercase hex characters and differ', () => {
    const salts = new Set(Array.from({ length: 50 }, makeSalt));
    expect(salts.size).toBe(50);
    for (const salt of salts) expect(salt).toMatch(/^[0-9a-f]{32}$/);
  });
});

describe('signing in', () => {
  test('the user name in other case and with blanks around it signs in and is remembered', async () => {
    const { store, session } = await team();
    store.setState({ currentUserId: null });
    const user = store.getState().login('  ANA ', await hashPassword('secreto', SALT));
    expect(user.id).toBe('u1');
    expect(store.getState().currentUserId).toBe('u1');
    expect(session.getItem(SESSION_STORAGE_KEY)).toBe('u1');
    store.getState().logout();
    expect(store.getState().currentUserId).toBeNull();
    expect(session.getItem(SESSION_STORAGE_KEY)).toBeNull();
  });

  test.each([
    ['an unknown user', 'nadie', 'secreto'],
    ['a wrong password', 'ana', 'Secreto'],
    ['the password with a trailing blank', 'ana', 'secreto '],
    ['a user whose stored hash is empty', 'caja', ''],
  ])('%s: "Usuario o contraseña incorrectos."', async (_label, username, password) => {
    const { store, session } = await team();
    store.setState({ currentUserId: null });
    const hash = username === 'caja' ? '' : await hashPassword(password, SALT);
    expectRefused(store, () => store.getState().login(username, hash), 'Usuario o contraseña incorrectos.');
    expect(store.getState().currentUserId).toBeNull();
    expect(session.getItem(SESSION_STORAGE_KEY)).toBeNull();
  });

  test('current user and role follow the store', async () => {
    const { store } = await team();
    expect(currentUser(store.getState())?.id).toBe('u1');
    expect(currentRole(store.getState())?.id).toBe('role-admin');
    store.setState({ currentUserId: 'u3', roles: store.getState().roles.filter((r) => r.id !== 'role-caja') });
    expect(currentUser(store.getState())?.id).toBe('u3');
    expect(currentRole(store.getState())).toBeNull();
    store.setState({ currentUserId: 'gone' });
    expect(currentUser(store.getState())).toBeNull();
  });
});

describe('users', () => {
  test('a new user is appended; a blank name becomes the user name as typed', async () => {
    const { store } = await team();
    const user = store.getState().addUser({ username: '  Dora ', name: '  ', roleId: 'role-caja', salt: SALT, hash: 'h' });
    expect(user).toEqual({ id: expect.any(String), username: 'Dora', name: 'Dora', roleId: 'role-caja', salt: SALT, hash: 'h', createdAt: expect.stringMatching(/Z$/) });
    expect(store.getState().users.at(-1)).toBe(user);
  });

  test('updating keeps what is not given; the name is taken as given', async () => {
    const { store } = await team();
    store.getState().updateUser('u2', { username: '', name: ' Beto B ', roleId: '' });
    expect(store.getState().users[1]).toMatchObject({ username: 'beto', name: ' Beto B ', roleId: 'role-vendedor', salt: SALT });
    store.getState().updateUser('u2', { username: ' Roberto ', roleId: 'role-caja', salt: 'new', hash: 'newhash' });
    expect(store.getState().users[1]).toEqual({ id: 'u2', username: 'Roberto', name: ' Beto B ', roleId: 'role-caja', salt: 'new', hash: 'newhash', createdAt: '' });
  });

  test('with two administrators one may become a seller', async () => {
    const { store } = await team(2);
    store.getState().updateUser('u1', { roleId: 'role-vendedor' });
    expect(store.getState().users[0].roleId).toBe('role-vendedor');
    store.setState({ currentUserId: null });
    store.getState().deleteUser('u3');
    expect(store.getState().users.map((u) => u.id)).toEqual(['u1', 'u2']);
  });

  test.each<[string, number, (s: AppStore) => unknown, string]>([
    ['a blank user name', 1, (s) => s.getState().addUser({ username: ' ', name: '', roleId: 'role-admin', salt: '', hash: '' }), 'El campo «usuario» es obligatorio.'],
    ['a user name in use in other case', 1, (s) => s.getState().addUser({ username: 'ANA', name: '', roleId: 'role-admin', salt: '', hash: '' }), 'Ya existe un usuario con ese nombre.'],
    ['an unknown role', 1, (s) => s.getState().addUser({ username: 'dora', name: '', roleId: 'role-x', salt: '', hash: '' }), 'El rol seleccionado no existe.'],
    ['updating an unknown user', 1, (s) => s.getState().updateUser('u9', { name: 'x' }), 'El usuario no existe.'],
    ['renaming to a blank name', 1, (s) => s.getState().updateUser('u2', { username: '   ' }), 'El campo «usuario» es obligatorio.'],
    ['renaming to another user’s name', 1, (s) => s.getState().updateUser('u2', { username: 'ana' }), 'Ya existe un usuario con ese nombre.'],
    ['moving to an unknown role', 1, (s) => s.getState().updateUser('u2', { roleId: 'role-x' }), 'El rol seleccionado no existe.'],
    ['moving the only administrator to seller', 1, (s) => s.getState().updateUser('u1', { roleId: 'role-vendedor' }), 'Debe quedar al menos un administrador.'],
    ['deleting one’s own account, even with another administrator', 2, (s) => s.getState().deleteUser('u1'), 'No puedes eliminar tu propia cuenta.'],
    ['deleting the only administrator', 1, (s) => { s.setState({ currentUserId: 'u2' }); return s.getState().deleteUser('u1'); }, 'Debe quedar al menos un administrador.'],
  ])('refused: %s', async (_label, admins, action, message) => {
    const { store } = await team(admins);
    expectRefused(store, () => action(store), message);
  });
});

describe('roles', () => {
  test('adding, renaming and changing permissions of a custom role', async () => {
    const { store } = await team();
    const role = store.getState().addRole('  Bodega ', ['inventario', 'desconocida']);
    expect(role).toEqual({ id: expect.any(String), name: 'Bodega', permissions: ['inventario', 'desconocida'] });
    store.getState().updateRole(role.id, { name: '' });
    expect(store.getState().roles.at(-1)?.name).toBe('Bodega');
    store.getState().updateRole(role.id, { name: ' Almacén ', permissions: ['caja'] });
    expect(store.getState().roles.at(-1)).toEqual({ ...role, name: 'Almacén', permissions: ['caja'] });
    store.getState().deleteRole('role-libre');
    store.getState().deleteRole('unknown');
    expect(store.getState().roles.map((r) => r.name)).toEqual(['Administrador', 'Vendedor', 'Cajero', 'Almacén']);
  });

  test.each<[string, (s: AppStore) => unknown, string]>([
    ['editing the administrator role', (s) => s.getState().updateRole('role-admin', { name: 'Jefe' }), 'No se puede editar un rol del sistema.'],
    ['editing the seller role', (s) => s.getState().updateRole('role-vendedor', { permissions: [] }), 'No se puede editar un rol del sistema.'],
    ['editing an unknown role', (s) => s.getState().updateRole('x', { name: 'y' }), 'El rol no existe.'],
    ['renaming to blanks', (s) => s.getState().updateRole('role-caja', { name: '  ' }), 'El campo «nombre del rol» es obligatorio.'],
    ['a blank new role', (s) => s.getState().addRole('', []), 'El campo «nombre del rol» es obligatorio.'],
    ['deleting a built-in role', (s) => s.getState().deleteRole('role-vendedor'), 'No se puede eliminar un rol del sistema.'],
    ['deleting a role still held by one user', (s) => s.getState().deleteRole('role-caja'), 'No se puede eliminar: hay usuarios con ese rol.'],
  ])('refused: %s', async (_label, action, message) => {
    const { store } = await team();
    expectRefused(store, () => action(store), message);
  });

  test('a stored built-in role without its flag is still protected', async () => {
    const { store } = await team();
    store.setState({ roles: store.getState().roles.map((r) => (r.id === 'role-vendedor' ? { id: r.id, name: r.name, permissions: r.permissions } : r)) });
    expectRefused(store, () => store.getState().deleteRole('role-vendedor'), 'No se puede eliminar un rol del sistema.');
  });
});

describe('permissions', () => {
  test('the nine keys with their labels, in order', () => {
    expect(PERMISSIONS.map((p) => p.key)).toEqual(['panel', 'venta', 'productos', 'inventario', 'caja', 'reportes', 'catalogo', 'configuracion', 'usuarios']);
    expect(PERMISSIONS[3].label).toBe('Inventario (productos, movimientos y categorías)');
    expect(PERMISSIONS[6].label).toBe('Catálogo (WhatsApp)');
  });

  test('no role has no permission; a role has exactly its keys', () => {
    for (const { key } of PERMISSIONS) {
      expect(hasPermission(null, key)).toBe(false);
      expect(hasPermission(undefined, key)).toBe(false);
    }
    const role = { id: 'r', name: 'r', permissions: ['caja'] };
    expect(PERMISSIONS.filter((p) => hasPermission(role, p.key as PermissionKey)).map((p) => p.key)).toEqual(['caja']);
  });
});

describe('sign-in guessing', () => {
  test('after five failures the next attempts wait a doubling delay, even with the right password', async () => {
    vi.useFakeTimers({ now: new Date('2026-12-16T12:00:00Z') });
    try {
      const { store } = await team();
      store.setState({ currentUserId: null });
      const right = await hashPassword('secreto', SALT);
      const wrong = await hashPassword('adivina', SALT);
      for (let i = 0; i < 5; i += 1) {
        expectRefused(store, () => store.getState().login(' ANA', wrong), 'Usuario o contraseña incorrectos.');
      }
      const wait2 = 'Demasiados intentos fallidos. Espere 2 segundos antes de intentar de nuevo.';
      expectRefused(store, () => store.getState().login('ana', right), wait2);
      // Another name is not held back by Ana's failures.
      expect(store.getState().login('beto', right).id).toBe('u2');
      vi.advanceTimersByTime(1_500);
      expectRefused(
        store,
        () => store.getState().login('ana', right),
        'Demasiados intentos fallidos. Espere 1 segundo antes de intentar de nuevo.',
      );
      vi.advanceTimersByTime(500);
      expectRefused(store, () => store.getState().login('ana', wrong), 'Usuario o contraseña incorrectos.');
      expectRefused(
        store,
        () => store.getState().login('ana', right),
        'Demasiados intentos fallidos. Espere 4 segundos antes de intentar de nuevo.',
      );
      vi.advanceTimersByTime(4_000);
      expect(store.getState().login('ana', right).id).toBe('u1');
      // A success starts the count again.
      for (let i = 0; i < 4; i += 1) {
        expectRefused(store, () => store.getState().login('ana', wrong), 'Usuario o contraseña incorrectos.');
      }
      expect(store.getState().login('ana', right).id).toBe('u1');
    } finally {
      vi.useRealTimers();
    }
  });

  test('failures are forgotten fifteen minutes after the last one', async () => {
    vi.useFakeTimers({ now: new Date('2026-12-16T12:00:00Z') });
    try {
      const { store } = await team();
      const wrong = await hashPassword('adivina', SALT);
      for (let i = 0; i < 7; i += 1) {
        vi.advanceTimersByTime(300_000);
        expectRefused(store, () => store.getState().login('ana', wrong), 'Usuario o contraseña incorrectos.');
      }
      // Remembered, one more failure would hold the next attempt back 16 s.
      vi.advanceTimersByTime(900_000);
      expectRefused(store, () => store.getState().login('ana', wrong), 'Usuario o contraseña incorrectos.');
      expect(store.getState().login('ana', await hashPassword('secreto', SALT)).id).toBe('u1');
    } finally {
      vi.useRealTimers();
    }
  });
});
