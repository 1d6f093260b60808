import { createHash } from 'node:crypto';
import { expect, test } from 'vitest';
import { PERMISSIONS, builtinRoles } from '../../core';
import { credentialFor, passwordProblem, permissionCountText, togglePermission } from './userForms';

test.each([
  ['', true, 'La contraseña es obligatoria.'],
  ['', false, null],
  ['abc', true, 'La contraseña debe tener al menos 4 caracteres.'],
  ['abc', false, 'La contraseña debe tener al menos 4 caracteres.'],
  ['abcd', true, null],
  ['    ', true, null],
  ['ñá€😀', false, null],
])('password %j (new: %s) → %j', (password, isNew, problem) => {
  expect(passwordProblem(password, isNew)).toBe(problem);
});

test('a credential is a fresh 32-digit salt and the SHA-256 of salt:password', async () => {
  const first = await credentialFor('clave1');
  const second = await credentialFor('clave1');
  expect(first.salt).toMatch(/^[0-9a-f]{32}$/);
  expect(first.hash).toBe(createHash('sha256').update(`${first.salt}:clave1`, 'utf8').digest('hex'));
  expect(second.salt).not.toBe(first.salt);
  expect(second.hash).not.toBe(first.hash);
});

test.each([
  [0, '0 permisos'],
  [1, '1 permiso'],
  [2, '2 permisos'],
  [9, '9 permisos'],
])('%i permissions read %j', (count, text) => {
  expect(permissionCountText(count)).toBe(text);
});

test('built-in roles ship with 9 and 5 permissions', () => {
  const counts = Object.fromEntries(builtinRoles.map((role) => [role.id, role.permissions.length]));
  expect(counts).toEqual({ 'role-admin': PERMISSIONS.length, 'role-vendedor': 5 });
  expect(PERMISSIONS.length).toBe(9);
});

test.each([
  [[], 'caja', true, ['caja']],
  [['panel'], 'caja', true, ['panel', 'caja']],
  [['panel', 'caja'], 'caja', true, ['panel', 'caja']],
  [['panel', 'caja'], 'panel', false, ['caja']],
  [['panel'], 'caja', false, ['panel']],
])('toggle %j with %s checked=%s → %j', (list, key, checked, result) => {
  expect(togglePermission(list, key, checked)).toEqual(result);
});
