import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';
import { openPath, saveAs, screenPng, waitForDialog, OPEN_TITLE, SAVE_TITLE } from '../helpers/gtkDialog';
import { lockPort } from '../helpers/portLock';
import { saveScreenshot } from '../helpers/screenshots';
import { makeShopText } from '../helpers/shop';
import { until } from '../helpers/waiting';
import { HostSession } from '../helpers/webdriver';

const appKey = 'Merkabo VIZ Rari';
const lists = ['products', 'categories', 'movements', 'sales', 'cashSessions', 'users', 'roles', 'suppliers', 'quotes'] as const;

type Shop = Record<(typeof lists)[number], { id: string }[]> & { settings: { businessName?: string } };

function readShop(path: string): Shop | null {
  try {
    return JSON.parse(readFileSync(path, 'utf8')) as Shop;
  } catch {
    // Not there yet.
    return null;
  }
}

function counts(shop: Shop): Record<string, number> {
  return Object.fromEntries(lists.map((key) => [key, shop[key].length]));
}

describe('backup and restore through the GTK file dialogs in the real window', () => {
  let session: HostSession | undefined;
  let root: string | undefined;
  const releases: (() => void)[] = [];

  afterEach(async (context) => {
    // A failed run leaves what the screen showed, for a person to look at.
    if (context.task.result?.state === 'fail') await saveScreenshot('backup-dialogs-failure.png', screenPng());
    await session?.close();
    session = undefined;
    while (releases.length > 0) releases.pop()!();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  test('the medium shop is saved to the chosen file, changed, and restored from it after a copy of the changed shop', async () => {
    // The program listens on 5000 and 5001: other checkouts' runs wait for these locks.
    releases.push(await lockPort(5000), await lockPort(5001));
    root = mkdtempSync(join(tmpdir(), 'merkabo-backup-dialogs-'));
    const folder = join(root, 'programdata', appKey);
    const dataFile = join(folder, 'data.json');
    const copies = join(folder, 'copias');
    const chosen = join(root, 'elegidos');
    mkdirSync(folder, { recursive: true });
    mkdirSync(chosen);
    const original = JSON.parse(makeShopText({ preset: 'medium' })) as Shop;
    writeFileSync(dataFile, JSON.stringify(original));
    expect(original.products.length).toBe(1500);

    session = await HostSession.start({ PROGRAMDATA: join(root, 'programdata'), XDG_DATA_HOME: join(root, 'xdg') });
    await session.setWindowSize(1080, 700);
    await session.signIn('admin', 'admin1234', 60_000);
    await session.execute(`window.location.hash = '#/configuracion'`);
    // The screen has its cards filled in (the copies' list last).
    await session.waitFor(`return document.querySelector('.set-copies .set-empty, [aria-label="Copias automáticas"]') !== null`, 60_000);

    // Backup: "Respaldar datos", then a path typed into GTK's save dialog.
    await session.clickButton('Respaldar datos');
    await waitForDialog(SAVE_TITLE, 60_000);
    await saveScreenshot('backup-save-dialog-1080.png', screenPng());
    const backupFile = join(chosen, 'respaldo-tienda.json');
    await saveAs(backupFile);
    const saved = await session.waitFor<string>(
      `const text = document.querySelector('.set-status')?.textContent ?? ''; return text.startsWith('Respaldo guardado en') ? text : ''`,
      60_000,
    );
    expect(saved).toBe(`Respaldo guardado en ${backupFile}`);
    const backup = readShop(backupFile);
    expect(backup).not.toBeNull();
    expect(counts(backup!)).toEqual(counts(original));
    expect(backup!.products.map((p) => p.id).sort()).toEqual(original.products.map((p) => p.id).sort());
    expect(backup!.sales.map((s) => s.id).sort()).toEqual(original.sales.map((s) => s.id).sort());
    expect(backup!.settings.businessName).toBe(original.settings.businessName);
    // The backup form: indented by two spaces.
    expect(readFileSync(backupFile, 'utf8').startsWith('{\n  "products": [')).toBe(true);

    // A change: a product created through the products screen's form, saved to the data file.
    await session.execute(`window.location.hash = '#/productos'`);
    await session.clickButton('Nuevo producto');
    const fieldFor = (label: string) =>
      session!.waitFor<string>(
        `const l = Array.from(document.querySelectorAll('[role="dialog"] label')).find((x) => x.textContent === arguments[0]);
         return l && l.htmlFor ? '#' + CSS.escape(l.htmlFor) : '';`.replace('arguments[0]', JSON.stringify(label)),
      );
    const added = 'Producto nuevo después del respaldo';
    await session.type(await fieldFor('Nombre'), added);
    await session.type(await fieldFor('Precio de venta (Bs)'), '12,50');
    await session.clickButton('Crear producto', '[role="dialog"]');
    const changed = await until('el producto nuevo en data.json', () => {
      const shop = readShop(dataFile);
      return shop && shop.products.length === original.products.length + 1 ? shop : null;
    }, 120_000, 500); // each look parses the whole shop: not too often
    const addedId = changed.products.find((p) => !original.products.some((q) => q.id === p.id))!.id;
    expect((changed.products.find((p) => p.id === addedId) as unknown as { name: string; price: number })).toMatchObject({ name: added, price: 12.5 });

    // Restore: "Restaurar", the backup typed into GTK's open dialog, then the confirmation.
    await session.execute(`window.location.hash = '#/configuracion'`);
    await session.clickButton('Restaurar');
    await waitForDialog(OPEN_TITLE, 60_000);
    await saveScreenshot('backup-open-dialog-1080.png', screenPng());
    await openPath(backupFile);
    const table = await session.waitFor<string[][]>(
      `const dialog = document.querySelector('[role="dialog"]');
       if (!dialog || !dialog.innerText.includes('¿Restaurar este respaldo?')) return null;
       return Array.from(dialog.querySelectorAll('tbody tr')).map((tr) => Array.from(tr.cells).map((td) => td.textContent));`,
      60_000,
    );
    expect(table.slice(0, 4)).toEqual([
      ['Productos', String(original.products.length), String(changed.products.length)],
      ['Ventas', String(original.sales.length), String(changed.sales.length)],
      ['Movimientos', String(original.movements.length), String(changed.movements.length)],
      ['Usuarios', String(original.users.length), String(changed.users.length)],
    ]);
    await saveScreenshot('backup-restore-confirm-1080.png', await session.screenshot());
    await session.clickButton('Restaurar', '[role="dialog"]');
    const restored = await session.waitFor<string>(
      `const text = document.querySelector('.set-status')?.textContent ?? ''; return text.startsWith('Datos restaurados con éxito.') ? text : ''`,
      60_000,
    );
    // The result is brought into view in the small window.
    await session.waitFor(
      `const r = document.querySelector('.set-status').getBoundingClientRect();
       const view = document.querySelector('.mk-content').getBoundingClientRect();
       return r.top >= view.top && r.bottom <= view.bottom`,
      5_000,
    );
    await saveScreenshot('backup-restored-1080.png', await session.screenshot());

    // The changed shop was copied first, under the name the message gives.
    const before = readdirSync(copies).filter((name) => name.startsWith('antes-de-restaurar-'));
    expect(before).toHaveLength(1);
    expect(restored).toContain(`«${before[0]}»`);
    const copy = readShop(join(copies, before[0]))!;
    expect(counts(copy)).toEqual(counts(changed));
    expect(copy.products.some((p) => p.id === addedId)).toBe(true);

    // And the shop went back: the new product is gone, every list as in the backup.
    const back = await until('la restauración en data.json', () => {
      const shop = readShop(dataFile);
      return shop && !shop.products.some((p) => p.id === addedId) ? shop : null;
    }, 120_000, 500); // each look parses the whole shop: not too often
    expect(counts(back)).toEqual(counts(original));
    expect(back.products.map((p) => p.id).sort()).toEqual(original.products.map((p) => p.id).sort());
  }, 400_000);
});
