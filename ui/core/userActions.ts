// Sign-in, users and roles.

import type { AppState, GetState, SetState, UsersSlice } from './state';
import type { Role, User } from './document';
import { nowIso } from './format';
import { newId } from './ids';
import { isBuiltinRole } from './permissions';
import { createSignInThrottle, waitBeforeSignIn } from './signInThrottle';
import { clearSessionUserId, storeSessionUserId, type StorageLike } from './storage';
import { requireText } from './validation';

const WRONG_CREDENTIALS = 'Usuario o contraseña incorrectos.';
const LAST_ADMIN = 'Debe quedar al menos un administrador.';

function fail(message: string): never {
  throw new Error(message);
}

function sameName(a: unknown, b: string): boolean {
  return typeof a === 'string' && a.toLowerCase() === b.toLowerCase();
}

/** The user a typed sign-in name names: trimmed, compared without letter case. */
export function findUserByLogin(users: readonly User[], typed: string): User | null {
  const wanted = String(typed ?? '').trim().toLowerCase();
  return users.find((user) => String(user.username ?? '').toLowerCase() === wanted) ?? null;
}

/** The users a sign-in is checked against: the stored ones read before the load, until it is done. */
export function usersForSignIn(state: Pick<AppState, 'users' | 'signInUsers'>): readonly User[] {
  return state.signInUsers ?? state.users;
}

function adminCount(users: readonly User[]): number {
  return users.filter((user) => user.roleId === 'role-admin').length;
}

export function createUsersSlice(set: SetState, get: GetState, session: () => StorageLike | null): UsersSlice {
  // Failed sign-ins of this store, per typed name (trimmed, lower case).
  const signIns = createSignInThrottle();
  return {
    login(username, hash) {
      const key = String(username ?? '').trim().toLowerCase();
      const wait = signIns.waitSeconds(key);
      if (wait > 0) fail(waitBeforeSignIn(wait));
      const user = findUserByLogin(usersForSignIn(get()), username);
      if (!user || user.hash === '' || user.hash !== hash) {
        signIns.failed(key);
        fail(WRONG_CREDENTIALS);
      }
      signIns.succeeded(key);
      set({ currentUserId: user.id });
      storeSessionUserId(user.id, session());
      return user;
    },

    logout() {
      set({ currentUserId: null });
      clearSessionUserId(session());
    },

    addUser({ username, name, roleId, salt, hash }) {
      const trimmed = requireText(username, 'usuario');
      const s = get();
      if (s.users.some((user) => sameName(user.username, trimmed))) fail('Ya existe un usuario con ese nombre.');
      if (!s.roles.some((role) => role.id === roleId)) fail('El rol seleccionado no existe.');
      const displayName = typeof name === 'string' ? name.trim() : '';
      const user: User = {
        id: newId(),
        username: trimmed,
        name: displayName === '' ? trimmed : displayName,
        roleId,
        salt,
        hash,
        createdAt: nowIso(),
      };
      set({ users: [...s.users, user] });
      return user;
    },

    updateUser(id, changes) {
      const s = get();
      const index = s.users.findIndex((user) => user.id === id);
      if (index < 0) fail('El usuario no existe.');
      const user = s.users[index];
      let username = user.username;
      if (typeof changes.username === 'string' && changes.username !== '') {
        username = requireText(changes.username, 'usuario');
        if (s.users.some((other) => other.id !== id && sameName(other.username, username))) {
          fail('Ya existe un usuario con ese nombre.');
        }
      }
      // An empty role id counts as not given: a user is never left without a role.
      const roleGiven = typeof changes.roleId === 'string' && changes.roleId !== '';
      const roleId = roleGiven ? (changes.roleId as string) : user.roleId;
      if (roleGiven && !s.roles.some((role) => role.id === roleId)) fail('El rol seleccionado no existe.');
      if (user.roleId === 'role-admin' && roleId !== 'role-admin' && adminCount(s.users) === 1) fail(LAST_ADMIN);
      const next: User = {
        id: user.id,
        username,
        name: changes.name !== undefined ? changes.name : user.name,
        roleId,
        salt: changes.salt !== undefined ? changes.salt : user.salt,
        hash: changes.hash !== undefined ? changes.hash : user.hash,
        createdAt: user.createdAt,
      };
      const users = s.users.slice();
      users[index] = next;
      set({ users });
    },

    deleteUser(id) {
      const s = get();
      if (id === s.currentUserId) fail('No puedes eliminar tu propia cuenta.');
      const user = s.users.find((u) => u.id === id);
      if (!user) return;
      if (user.roleId === 'role-admin' && adminCount(s.users) === 1) fail(LAST_ADMIN);
      set({ users: s.users.filter((u) => u.id !== id) });
    },

    addRole(name, permissions) {
      const trimmed = requireText(name, 'nombre del rol');
      const role: Role = { id: newId(), name: trimmed, permissions: Array.isArray(permissions) ? [...permissions] : [] };
      set({ roles: [...get().roles, role] });
      return role;
    },

    updateRole(id, changes) {
      const s = get();
      const index = s.roles.findIndex((role) => role.id === id);
      if (index < 0) fail('El rol no existe.');
      const role = s.roles[index];
      if (isBuiltinRole(role)) fail('No se puede editar un rol del sistema.');
      const name =
        typeof changes.name === 'string' && changes.name !== '' ? requireText(changes.name, 'nombre del rol') : role.name;
      const permissions = Array.isArray(changes.permissions) ? [...changes.permissions] : role.permissions;
      const roles = s.roles.slice();
      roles[index] = { ...role, name, permissions };
      set({ roles });
    },

    deleteRole(id) {
      const s = get();
      const role = s.roles.find((r) => r.id === id);
      if (!role) return;
      if (isBuiltinRole(role)) fail('No se puede eliminar un rol del sistema.');
      if (s.users.some((user) => user.roleId === id)) fail('No se puede eliminar: hay usuarios con ese rol.');
      set({ roles: s.roles.filter((r) => r.id !== id) });
    },
  };
}
