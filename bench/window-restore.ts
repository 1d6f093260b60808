// Backup and restore in the real window (WebKitWebDriver under Xvfb, GTK's
// own file dialogs, 1080 × 700) on the medium and large shops: the time from
// the button to the result line, and how long the page's main thread was
// blocked meanwhile:
//   - "Respaldar datos" until "Respaldo guardado en …";
//   - "Restaurar" and the chosen backup until the confirmation shows what it holds;
//   - the confirmation's "Restaurar" until "Datos restaurados con éxito.".
//
//   bench/window-restore.sh [--presets medium,large]

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { openPath, saveAs, waitForDialog, OPEN_TITLE, SAVE_TITLE } from '../ui/tests/helpers/gtkDialog';
import { LONGEST_BLOCK, WATCH_MAIN_THREAD } from '../ui/tests/helpers/pageBlocks';
import { lockPort } from '../ui/tests/helpers/portLock';
import { makeShopText, type ShopPreset } from '../ui/tests/helpers/shop';
import { HostSession } from '../ui/tests/helpers/webdriver';

const { values } = parseArgs({
  args: process.argv.slice(2).filter((arg) => arg !== '--'),
  options: { presets: { type: 'string', default: 'medium,large' } },
});
const presets = values.presets!.split(',') as ShopPreset[];
const appKey = 'Merkabo VIZ Rari';

interface Step {
  seconds: number;
  blockedMs: number;
}

const STATUS = (prefix: string) =>
  `const text = document.querySelector('.set-status')?.textContent ?? ''; return text.startsWith(${JSON.stringify(prefix)}) ? text : ''`;

async function measure(preset: ShopPreset): Promise<{ bytes: number; backup: Step; confirm: Step; restore: Step }> {
  const root = mkdtempSync(join(tmpdir(), `merkabo-bench-restore-${preset}-`));
  const folder = join(root, 'programdata', appKey);
  mkdirSync(folder, { recursive: true });
  const text = makeShopText({ preset });
  writeFileSync(join(folder, 'data.json'), text);
  const backupFile = join(root, 'respaldo.json');
  const session = await HostSession.start({ PROGRAMDATA: join(root, 'programdata'), XDG_DATA_HOME: join(root, 'xdg') });
  const step = async (act: () => Promise<void>, until: string): Promise<Step> => {
    await session.execute(WATCH_MAIN_THREAD);
    const started = Date.now();
    await act();
    await session.waitFor(until, 180_000);
    const seconds = (Date.now() - started) / 1000;
    return { seconds, blockedMs: await session.execute<number>(LONGEST_BLOCK) };
  };
  try {
    await session.setWindowSize(1080, 700);
    await session.signIn('admin', 'admin1234', 180_000);
    await session.execute(`window.location.hash = '#/configuracion'`);
    await session.waitFor(`return document.querySelector('.set-copies .set-empty, [aria-label="Copias automáticas"]') !== null`, 180_000);
    await new Promise((r) => setTimeout(r, 2000));
    const backup = await step(async () => {
      await session.clickButton('Respaldar datos');
      await waitForDialog(SAVE_TITLE, 60_000);
      await saveAs(backupFile);
    }, STATUS('Respaldo guardado en'));
    const confirm = await step(async () => {
      await session.clickButton('Restaurar');
      await waitForDialog(OPEN_TITLE, 60_000);
      await openPath(backupFile);
    }, `const d = document.querySelector('[role="dialog"]'); return d !== null && d.innerText.includes('¿Restaurar este respaldo?')`);
    const restore = await step(() => session.clickButton('Restaurar', '[role="dialog"]'), STATUS('Datos restaurados con éxito.'));
    return { bytes: Buffer.byteLength(text), backup, confirm, restore };
  } finally {
    await session.close();
    rmSync(root, { recursive: true, force: true });
  }
}

async function main(): Promise<void> {
  const releases = [await lockPort(5000), await lockPort(5001)];
  try {
    for (const preset of presets) {
      const f = await measure(preset);
      const line = (label: string, s: Step) =>
        console.log(`  ${label.padEnd(44)} ${s.seconds.toFixed(2)} s, main thread blocked at most ${s.blockedMs.toFixed(0)} ms`);
      console.log(`\n${preset} shop (${(f.bytes / 1e6).toFixed(1)} MB), window 1080 × 700`);
      line('backup: button → "Respaldo guardado"', f.backup);
      line('restore: button and file → confirmation', f.confirm);
      line('restore: confirmed → "Datos restaurados"', f.restore);
    }
  } finally {
    for (const release of releases) release();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
