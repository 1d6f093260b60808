import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { documentKey, openDesktop } from '../helpers/browser';
import { useBrowser } from '../helpers/useBrowser';
import { counterShop } from '../helpers/counterShop';
import { saveScreenshot } from '../helpers/screenshots';

interface StoredUser {
  id: string;
  username: string;
  name: string;
  roleId: string;
  salt: string;
  hash: string;
}

describe('users and roles screen', () => {
  const browser = useBrowser();
  let page: Page;

  async function open(viewport = { width: 1360, height: 860 }, extraUsers: StoredUser[] = []): Promise<void> {
    const shop = counterShop({ products: [{ name: 'Pan', price: 1, stock: 10 }] });
    const doc = JSON.parse(shop.text) as { users: StoredUser[] };
    doc.users.push(...extraUsers);
    ({ page } = await openDesktop(browser(), { documentText: JSON.stringify(doc), signedInUserId: shop.adminId, route: '/usuarios', viewport }));
    await page.getByRole('heading', { name: 'Usuarios y roles', level: 1 }).waitFor();
  }

  /** The users as written to storage once the save delay passed. */
  async function storedUsers(): Promise<StoredUser[]> {
    await page.waitForTimeout(400);
    return page.evaluate((key) => (JSON.parse(localStorage.getItem(key) ?? '{}') as { users: StoredUser[] }).users, documentKey);
  }

  const dialog = () => page.getByRole('dialog');

  async function fillUser(fields: { name?: string; username?: string; role?: string; password?: string }): Promise<void> {
    if (fields.name !== undefined) await dialog().getByLabel('Nombre', { exact: true }).fill(fields.name);
    if (fields.username !== undefined) await dialog().getByLabel('Usuario', { exact: true }).fill(fields.username);
    if (fields.role !== undefined) await dialog().getByLabel('Rol', { exact: true }).selectOption({ label: fields.role });
    if (fields.password !== undefined) await dialog().getByLabel(/Contraseña/).fill(fields.password);
  }

  async function signIn(username: string, password: string): Promise<void> {
    await page.getByLabel('Usuario', { exact: true }).fill(username);
    await page.getByLabel('Contraseña', { exact: true }).fill(password);
    await page.getByRole('button', { name: 'Entrar' }).click();
    await page.getByRole('navigation', { name: 'Navegación principal' }).waitFor();
  }

  async function signOut(): Promise<void> {
    await page.evaluate(() => localStorage.removeItem('merkabo-pro-plus-session'));
    await page.reload();
    await page.getByRole('button', { name: 'Entrar' }).waitFor();
  }

  const navLabels = () =>
    page.getByRole('navigation', { name: 'Navegación principal' }).getByRole('list').getByRole('link').evaluateAll((links) => links.map((l) => l.getAttribute('aria-label')));

  test('lists users with initials, role badge and "Tú", and roles with their permission counts', async () => {
    await open({ width: 1360, height: 860 }, [
      { id: 'u-x', username: 'huerfano', name: 'Rosa   del  Carmen', roleId: 'role-vendedor', salt: '', hash: '' },
    ]);
    const users = page.getByRole('list', { name: 'Usuarios' }).getByRole('listitem');
    const texts = await users.allInnerTexts();
    expect(texts.map((t) => t.replace(/\s+/g, ' ').trim())).toEqual([
      expect.stringMatching(/^A .*Tú @admin Administrador$/),
      expect.stringMatching(/@vendedor Vendedor$/),
      'RD Rosa del Carmen @huerfano Vendedor',
    ]);
    expect(await page.getByRole('button', { name: 'Eliminar Administrador', exact: true }).isDisabled()).toBe(true);
    const roles = await page.getByRole('list', { name: 'Roles' }).getByRole('listitem').allInnerTexts();
    expect(roles.map((t) => t.replace(/\s+/g, ' ').trim())).toEqual(['Administrador Sistema 9 permisos', 'Vendedor Sistema 5 permisos']);
    expect(await page.getByRole('button', { name: /^Editar rol/ }).count()).toBe(0);
    await saveScreenshot('users-1360.png', await page.screenshot());
  });

  test('a user is created, signs in, is demoted; the last administrator is refused', async () => {
    await open();
    await page.getByRole('button', { name: 'Nuevo usuario' }).click();
    expect(await dialog().getByLabel('Rol').evaluate((s) => (s as HTMLSelectElement).selectedOptions[0].textContent)).toBe('Vendedor');
    await fillUser({ name: 'Lucía Mamani', username: 'lucia', role: 'Administrador', password: 'abc' });
    await dialog().getByRole('button', { name: 'Crear usuario' }).click();
    expect(await dialog().getByRole('alert').textContent()).toBe('La contraseña debe tener al menos 4 caracteres.');
    await fillUser({ password: 'luci' });
    await saveScreenshot('users-new-1360.png', await page.screenshot());
    await dialog().getByRole('button', { name: 'Crear usuario' }).click();
    await dialog().waitFor({ state: 'detached' });
    const lucia = (await storedUsers()).find((u) => u.username === 'lucia')!;
    expect(lucia).toMatchObject({ name: 'Lucía Mamani', roleId: 'role-admin' });
    expect(lucia.salt).toMatch(/^[0-9a-f]{32}$/);

    // Lucía signs in and demotes the first administrator, then herself: the last one is refused.
    await signOut();
    await signIn('lucia', 'luci');
    await page.evaluate(() => (window.location.hash = '#/usuarios'));
    await page.getByRole('button', { name: /^Editar Admin/ }).click();
    await fillUser({ role: 'Vendedor' });
    await dialog().getByRole('button', { name: 'Guardar' }).click();
    await dialog().waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Editar Lucía Mamani' }).click();
    await fillUser({ role: 'Vendedor' });
    await dialog().getByRole('button', { name: 'Guardar' }).click();
    expect(await dialog().getByRole('alert').textContent()).toBe('Debe quedar al menos un administrador.');
    await dialog().getByRole('button', { name: 'Cancelar' }).click();
    const after = await storedUsers();
    expect(after.find((u) => u.username === 'lucia')).toMatchObject({ roleId: 'role-admin', salt: lucia.salt, hash: lucia.hash });
    expect(after.find((u) => u.username === 'admin')!.roleId).toBe('role-vendedor');
  });

  test('a role without "caja" hides the cash screen from its users', async () => {
    await open();
    await page.getByRole('button', { name: 'Nuevo rol' }).click();
    await dialog().getByLabel('Nombre del rol').fill('Reponedor');
    for (const label of ['Panel', 'Venta (cobrar)', 'Ver productos']) await dialog().getByLabel(label, { exact: true }).check();
    await dialog().getByLabel('Panel', { exact: true }).uncheck();
    await saveScreenshot('users-role-1080.png', await page.setViewportSize({ width: 1080, height: 700 }).then(() => page.screenshot()));
    await dialog().getByRole('button', { name: 'Crear rol' }).click();
    await dialog().waitFor({ state: 'detached' });
    expect((await page.getByRole('list', { name: 'Roles' }).getByRole('listitem').last().innerText()).replace(/\s+/g, ' ').trim()).toBe('Reponedor 2 permisos');

    await page.getByRole('button', { name: 'Nuevo usuario' }).click();
    await fillUser({ name: 'Pepe', username: 'pepe', role: 'Reponedor', password: 'pepe1' });
    await dialog().getByRole('button', { name: 'Crear usuario' }).click();
    await dialog().waitFor({ state: 'detached' });
    await saveScreenshot('users-1080.png', await page.screenshot());
    await page.waitForTimeout(400);
    await signOut();
    await signIn('pepe', 'pepe1');
    expect(await navLabels()).toEqual(['Venta', 'Productos', 'Cotizaciones']);
    await page.evaluate(() => (window.location.hash = '#/caja'));
    expect(await page.getByRole('heading', { name: 'Caja', level: 1 }).count()).toBe(0);
  });

  test('a role in use cannot be deleted and the refusal shows inside the dialog', async () => {
    await open();
    await page.getByRole('button', { name: 'Nuevo rol' }).click();
    await dialog().getByLabel('Nombre del rol').fill('Cajero');
    await dialog().getByRole('button', { name: 'Crear rol' }).click();
    await page.getByRole('button', { name: 'Editar Vendedor Uno' }).click();
    await fillUser({ role: 'Cajero' });
    await dialog().getByRole('button', { name: 'Guardar' }).click();
    await dialog().waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Eliminar rol Cajero' }).click();
    await dialog().getByRole('button', { name: 'Eliminar' }).click();
    expect(await dialog().getByRole('alert').textContent()).toBe('No se puede eliminar: hay usuarios con ese rol.');
    await saveScreenshot('users-delete-role-1360.png', await page.screenshot());
  });
});
