import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, test } from 'vitest';
import { saveAs, screenPng, waitForDialog, waitForFile, SAVE_TITLE } from '../helpers/gtkDialog';
import { csvRecords } from '../helpers/csv';
import { lockPort } from '../helpers/portLock';
import { saveScreenshot } from '../helpers/screenshots';
import { makeShopText } from '../helpers/shop';
import { until } from '../helpers/waiting';
import { HostSession } from '../helpers/webdriver';

const appKey = 'Merkabo VIZ Rari';

interface Product {
  id: string;
  name: string;
  sku: string;
  image?: string;
}

describe('the products CSV and the catalogue PDF from the real window', () => {
  let session: HostSession | undefined;
  let root: string | undefined;
  const releases: (() => void)[] = [];

  afterEach(async (context) => {
    // A failed run leaves what the screen showed, for a person to look at.
    if (context.task.result?.state === 'fail') await saveScreenshot('export-dialogs-failure.png', screenPng());
    await session?.close();
    session = undefined;
    while (releases.length > 0) releases.pop()!();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  test('the CSV goes through the save dialog, the PDF through the share path with its folder opened', async () => {
    releases.push(await lockPort(5000), await lockPort(5001));
    root = mkdtempSync(join(tmpdir(), 'merkabo-exports-'));
    const folder = join(root, 'programdata', appKey);
    mkdirSync(folder, { recursive: true });
    const shop = JSON.parse(makeShopText({ preset: 'small' })) as { products: Product[]; settings: { businessName: string } };
    // A name that a spreadsheet would run as a formula, and one with a comma and quotes.
    shop.products[0].name = '=HYPERLINK("http://ejemplo.invalid","Oferta")';
    shop.products[1].name = 'Galletas "María", surtidas';
    writeFileSync(join(folder, 'data.json'), JSON.stringify(shop));

    // Opening a folder goes to the desktop's default application for folders:
    // here a recorder, chosen through the XDG settings of the test. With no
    // session bus there is no file manager to ask first.
    const recorded = join(root, 'opened.txt');
    const recorder = join(root, 'bin', 'recorder');
    mkdirSync(join(root, 'bin'));
    writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$@" > '${recorded}.tmp' && mv '${recorded}.tmp' '${recorded}'\n`);
    chmodSync(recorder, 0o755);
    mkdirSync(join(root, 'xdg', 'applications'), { recursive: true });
    writeFileSync(
      join(root, 'xdg', 'applications', 'merkabo-recorder.desktop'),
      `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=inode/directory;\n`,
    );
    mkdirSync(join(root, 'config'));
    writeFileSync(join(root, 'config', 'mimeapps.list'), '[Default Applications]\ninode/directory=merkabo-recorder.desktop\n');
    const temp = join(root, 'tmp');
    mkdirSync(temp);

    session = await HostSession.start({
      PROGRAMDATA: join(root, 'programdata'),
      XDG_DATA_HOME: join(root, 'xdg'),
      XDG_CONFIG_HOME: join(root, 'config'),
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(root, 'no-bus')}`,
      NO_AT_BRIDGE: '1',
      TMPDIR: temp,
    });
    await session.setWindowSize(1080, 700);
    await session.signIn('admin', 'admin1234', 60_000);

    // The products CSV, saved where the user typed in GTK's dialog.
    await session.execute(`window.location.hash = '#/productos'`);
    await session.clickButton('Exportar');
    await waitForDialog(SAVE_TITLE, 60_000);
    await saveScreenshot('products-csv-save-dialog-1080.png', screenPng());
    const csvFile = join(root, 'productos-exportados.csv');
    await saveAs(csvFile);
    await waitForFile(csvFile);
    const bytes = readFileSync(csvFile);
    expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    const records = csvRecords(bytes.subarray(3).toString('utf8'));
    expect(records[0]).toEqual(['Nombre', 'SKU', 'Categoría', 'Precio', 'Costo', 'Stock', 'Mínimo', 'Unidad', 'Caducidad']);
    expect(records).toHaveLength(shop.products.length + 1);
    const byName = new Map(records.slice(1).map((r) => [r[1], r]));
    expect(byName.get(shop.products[0].sku)?.[0]).toBe(`'${shop.products[0].name}`);
    expect(byName.get(shop.products[1].sku)?.[0]).toBe(shop.products[1].name);
    expect(await session.execute<string>(`return document.querySelector('.products-alert')?.textContent ?? ''`)).toBe('');

    // The catalogue PDF: written as a share and its folder handed to the desktop.
    await session.execute(`window.location.hash = '#/catalogo'`);
    await session.clickButton('PDF con fotos');
    const status = await session.waitFor<string>(
      `const s = document.querySelector('.catalogue-status')?.textContent ?? ''; return s.startsWith('Generando') ? '' : s`,
      120_000,
    );
    expect(status).toBe('El PDF se guardó y se abrió su carpeta: adjúntalo en WhatsApp.');
    // Seen without scrolling in the small window, above the long preview.
    expect(
      await session.execute<boolean>(
        `const r = document.querySelector('.catalogue-status').getBoundingClientRect();
         const view = document.querySelector('.mk-content').getBoundingClientRect();
         return r.top >= view.top && r.bottom <= view.bottom`,
      ),
    ).toBe(true);
    await session.waitFor(
      `const b = Array.from(document.querySelectorAll('button')).find((x) => x.textContent.trim() === 'PDF con fotos');
       return b && !b.disabled && getComputedStyle(b).opacity === '1'`,
    );
    await saveScreenshot('catalogue-shared-1080.png', await session.screenshot());
    const shares = readdirSync(join(temp, 'Merkabo'));
    expect(shares).toHaveLength(1);
    const shareFolder = join(temp, 'Merkabo', shares[0]);
    const pdf = join(shareFolder, `Catálogo ${shop.settings.businessName}.pdf`);
    expect(existsSync(pdf)).toBe(true);
    expect(readFileSync(pdf).subarray(0, 5).toString('latin1')).toBe('%PDF-');
    const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
    const pages = Number(/^Pages:\s+(\d+)/m.exec(info)?.[1] ?? 0);
    expect(pages).toBeGreaterThan(0);
    const opened = await until('la carpeta abierta', () => (existsSync(recorded) ? readFileSync(recorded, 'utf8') : ''));
    // GIO hands a folder on this computer over as a file URI or as its path.
    const target = opened.trim();
    expect(target.startsWith('file:') ? fileURLToPath(target) : target).toBe(shareFolder);
  }, 400_000);
});
