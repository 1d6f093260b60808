// Checks and texts of the users and roles screen, apart from the components so
// that tests call them directly.

import { hashPassword, makeSalt, type User } from '../../core';

export const MIN_PASSWORD_LENGTH = 4;

/** Why a typed password cannot be used, or null. An empty password is allowed only when editing. */
export function passwordProblem(password: string, isNew: boolean): string | null {
  if (password !== '' && password.length < MIN_PASSWORD_LENGTH) return 'La contraseña debe tener al menos 4 caracteres.';
  if (isNew && password === '') return 'La contraseña es obligatoria.';
  return null;
}

/** A fresh salt and the password's hash with it (a new salt at every change). */
export async function credentialFor(password: string): Promise<{ salt: string; hash: string }> {
  const salt = makeSalt();
  return { salt, hash: await hashPassword(password, salt) };
}

/** "1 permiso", "5 permisos", "0 permisos". */
export function permissionCountText(count: number): string {
  return `${count} ${count === 1 ? 'permiso' : 'permisos'}`;
}

/** The permission list after a box is checked or unchecked: checking appends, unchecking removes. */
export function togglePermission(list: readonly string[], key: string, checked: boolean): string[] {
  if (checked) return list.includes(key) ? [...list] : [...list, key];
  return list.filter((item) => item !== key);
}

/** The role preselected in the user form. */
export function initialRoleId(user: User | null): string {
  return user ? user.roleId : 'role-vendedor';
}
