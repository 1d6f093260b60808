import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';
import { makeShopText } from '../helpers/shop';
import { HostSession } from '../helpers/webdriver';

const appKey = 'Merkabo VIZ Rari';

describe('the application in the real window', () => {
  let session: HostSession | undefined;
  let root: string | undefined;

  afterEach(async () => {
    await session?.close();
    session = undefined;
    if (root) rmSync(root, { recursive: true, force: true });
  });

  async function start(documentText: string | null): Promise<string> {
    root = mkdtempSync(join(tmpdir(), 'merkabo-shell-'));
    const folder = join(root, 'programdata', appKey);
    if (documentText !== null) {
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, 'data.json'), documentText);
    }
    session = await HostSession.start({ PROGRAMDATA: join(root, 'programdata'), XDG_DATA_HOME: join(root, 'xdg') });
    return join(folder, 'data.json');
  }

  const headingIs = (text: string) => `return Array.from(document.querySelectorAll('h1')).some((h) => h.textContent === ${JSON.stringify(text)})`;

  test('a damaged data file: the screen that asks to replace it names the file by its full path', async () => {
    const dataFile = await start('{"products": [');
    await session!.waitFor(headingIs('No se puede leer el archivo de datos'), 30_000);
    const shown = await session!.waitFor<string>('const p = document.querySelector("[data-testid=data-file-path]"); return p && p.textContent');
    expect(shown).toBe(`Archivo de datos: ${dataFile}`);
  });

  test('a new installation shows the setup; the administrator created there lands in the layout and is written to the file', async () => {
    const dataFile = await start(null);
    await session!.waitFor(headingIs('Crear administrador'));
    await session!.type('input[name="name"]', 'Rosa Mamani');
    await session!.type('input[name="username"]', 'rosa');
    await session!.type('input[name="password"]', 'clave1234');
    await session!.type('input[name="repeat"]', 'clave1234');
    await session!.click('button[type="submit"]');
    await session!.waitFor('return document.querySelectorAll("nav a").length === 12');
    expect(await session!.execute<string>('return document.querySelector("button[aria-label=\'Menú de usuario\']").textContent')).toBe('RM');

    // The host's file holds the new administrator once the save delay has passed.
    const deadline = Date.now() + 10_000;
    while (!(existsSync(dataFile) && readFileSync(dataFile, 'utf8').includes('"rosa"'))) {
      if (Date.now() > deadline) throw new Error('data.json no recibió el administrador');
      await new Promise((r) => setTimeout(r, 100));
    }
    const stored = JSON.parse(readFileSync(dataFile, 'utf8')) as { users: { username: string; name: string; roleId: string }[] };
    expect(stored.users.map(({ username, name, roleId }) => ({ username, name, roleId }))).toEqual([{ username: 'rosa', name: 'Rosa Mamani', roleId: 'role-admin' }]);
  });

  test('sign-in, navigation, tour and the stored text size work as in the browser', async () => {
    await start(makeShopText({ preset: 'tiny' }));
    // The name with a capital: sign-in takes it in any letter case.
    await session!.signIn('Vendedor', 'vende1234');
    const labels = await session!.execute<string[]>('return Array.from(document.querySelectorAll("nav ul a")).map((a) => a.getAttribute("aria-label"))');
    expect(labels).toEqual(['Panel', 'Venta', 'Productos', 'Cotizaciones', 'Caja', 'Catálogo']);

    // A guarded screen the seller may not open sends it back to "/".
    await session!.execute('location.hash = "#/configuracion"; return true');
    await session!.waitFor('return location.hash === "#/"');
    await session!.click('a[aria-label="Caja"]');
    await session!.waitFor(headingIs('Caja'));

    await session!.click('button[title="Tutorial del Sistema"]');
    await session!.waitFor('return document.querySelector("[role=dialog] h2")?.textContent === "Registro de Productos, Fotos y Precios"');
    await session!.click('[role=dialog] button[aria-label="Cerrar guía"]');
    await session!.waitFor('return document.querySelector("[role=dialog]") === null');

    // The text size stored on this computer zooms the whole view before it is drawn.
    expect(await session!.execute<number>('return window.innerWidth')).toBe(1360);
    await session!.execute('localStorage.setItem("merkabo-text-size", "grande"); location.reload(); return true');
    const zoomedWidth = await session!.waitFor<number>('return document.readyState === "complete" && window.innerWidth < 1360 && window.innerWidth');
    expect(Math.abs(zoomedWidth - 1360 / 1.3)).toBeLessThan(2);
    // Still signed in after the reload.
    await session!.waitFor('return document.querySelectorAll("nav a").length > 0');
  });
});
