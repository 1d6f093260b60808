// Permission keys, roles and password hashing.

import type { Role } from './document';
import { bytesToHex, randomBytes } from './ids';

export type PermissionKey =
  | 'panel'
  | 'venta'
  | 'productos'
  | 'inventario'
  | 'caja'
  | 'reportes'
  | 'catalogo'
  | 'configuracion'
  | 'usuarios';

/** Every permission key with its label, in the fixed order. */
export const PERMISSIONS: readonly { key: PermissionKey; label: string }[] = [
  { key: 'panel', label: 'Panel' },
  { key: 'venta', label: 'Venta (cobrar)' },
  { key: 'productos', label: 'Ver productos' },
  { key: 'inventario', label: 'Inventario (productos, movimientos y categorías)' },
  { key: 'caja', label: 'Caja' },
  { key: 'reportes', label: 'Reportes' },
  { key: 'catalogo', label: 'Catálogo (WhatsApp)' },
  { key: 'configuracion', label: 'Configuración' },
  { key: 'usuarios', label: 'Usuarios y roles' },
];

export function permissionLabel(key: string): string {
  return PERMISSIONS.find((p) => p.key === key)?.label ?? key;
}

/** True when a role is given and its permission list holds the key. */
export function hasPermission(role: Role | null | undefined, key: PermissionKey | string): boolean {
  return !!role && Array.isArray(role.permissions) && role.permissions.includes(key);
}

const BUILTIN_ROLE_IDS: ReadonlySet<string> = new Set(['role-admin', 'role-vendedor']);

/** The two built-in roles cannot be edited or deleted, whether or not the stored record says so. */
export function isBuiltinRole(role: Role): boolean {
  return role.builtin === true || BUILTIN_ROLE_IDS.has(role.id);
}

/** 16 random bytes as 32 lowercase hexadecimal characters. */
export function makeSalt(): string {
  const bytes = randomBytes(16);
  if (!bytes) throw new Error('Este equipo no ofrece una fuente segura de números aleatorios.');
  return bytesToHex(bytes);
}

/** SHA-256 of the UTF-8 text salt + ":" + password (not trimmed), as 64 lowercase hexadecimal characters. */
export async function hashPassword(password: string, salt: string): Promise<string> {
  const subtle = (globalThis as { crypto?: { subtle?: SubtleCrypto } }).crypto?.subtle;
  if (!subtle) throw new Error('Este navegador no puede calcular contraseñas de forma segura.');
  const digest = await subtle.digest('SHA-256', new TextEncoder().encode(`${salt}:${password}`));
  return bytesToHex(new Uint8Array(digest));
}
