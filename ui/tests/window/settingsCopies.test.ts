import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';
import { lockPort } from '../helpers/portLock';
import { saveScreenshot } from '../helpers/screenshots';
import { makeShopText } from '../helpers/shop';
import { HostSession } from '../helpers/webdriver';

const appKey = 'Merkabo VIZ Rari';

describe('automatic copies in the real window', () => {
  let session: HostSession | undefined;
  let root: string | undefined;
  const releases: (() => void)[] = [];

  afterEach(async () => {
    await session?.close();
    session = undefined;
    while (releases.length > 0) releases.pop()!();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  test("a day's copy is listed and restored through the confirmation, after a copy of the data as it stood", async () => {
    releases.push(await lockPort(5000), await lockPort(5001));
    root = mkdtempSync(join(tmpdir(), 'merkabo-copies-'));
    const folder = join(root, 'programdata', appKey);
    const copies = join(folder, 'copias');
    mkdirSync(copies, { recursive: true });
    const shop = JSON.parse(makeShopText({ preset: 'tiny' })) as { products: unknown[]; settings: Record<string, unknown> };
    writeFileSync(join(folder, 'data.json'), JSON.stringify(shop));
    // Yesterday's copy: the same shop with a single product and another name.
    const older = { ...shop, products: shop.products.slice(0, 1), settings: { ...shop.settings, businessName: 'Tienda de Ayer' } };
    writeFileSync(join(copies, 'diaria-2026-01-01.json'), JSON.stringify(older));

    session = await HostSession.start({ PROGRAMDATA: join(root, 'programdata'), XDG_DATA_HOME: join(root, 'xdg') });
    await session.signIn('admin', 'admin1234');
    await session.execute(`window.location.hash = '#/configuracion'`);
    await session.waitFor(`return document.querySelector('[aria-label="Copias automáticas"] li') !== null`);
    const listed = await session.execute<string>(`return document.querySelector('[aria-label="Copias automáticas"]').innerText`);
    expect(listed).toMatch(/ · 1 productos · \d+ ventas/);
    await session.execute(`document.querySelector('[aria-label="Copias automáticas"]').scrollIntoView({ block: 'center' })`);
    await saveScreenshot('settings-copies-window.png', await session.screenshot());

    await session.execute(`
      const rows = Array.from(document.querySelectorAll('[aria-label="Copias automáticas"] li'));
      rows.find((li) => li.innerText.includes('1 productos')).querySelector('button').click();`);
    await session.waitFor(`return document.querySelector('[role="dialog"]')?.innerText.includes('¿Restaurar este respaldo?') ?? false`);
    await saveScreenshot('settings-copy-confirm-window.png', await session.screenshot());
    await session.execute(`Array.from(document.querySelectorAll('[role="dialog"] button')).find((b) => b.textContent === 'Restaurar').click()`);
    await session.waitFor(`return document.querySelector('.set-status')?.textContent.startsWith('Datos restaurados con éxito.') ?? false`);

    const before = readdirSync(copies).find((name) => name.startsWith('antes-de-restaurar-'));
    expect(before).toBeDefined();
    expect((JSON.parse(readFileSync(join(copies, before!), 'utf8')) as { products: unknown[] }).products.length).toBe(shop.products.length);
    const deadline = Date.now() + 10_000;
    const stored = () => JSON.parse(readFileSync(join(folder, 'data.json'), 'utf8')) as { products: unknown[]; settings: { businessName: string } };
    while (stored().settings.businessName !== 'Tienda de Ayer') {
      if (Date.now() > deadline) throw new Error('data.json no recibió la copia restaurada');
      await new Promise((r) => setTimeout(r, 100));
    }
    expect(stored().products.length).toBe(1);
    expect(existsSync(join(copies, 'diaria-2026-01-01.json'))).toBe(true);
  });
});
