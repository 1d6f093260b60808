import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { DATA_FILE_BUSY_MESSAGE } from '../../core';
import { counterShop } from '../helpers/counterShop';
import { saveScreenshot } from '../helpers/screenshots';
import { HostSession } from '../helpers/webdriver';

const appKey = 'Merkabo VIZ Rari';

// Another program holding data.lock: a POSIX record lock (lockf), which the
// program's own open-file-description locks wait for.
const holdLock = `
import fcntl, sys
lock = open(sys.argv[1], 'a+')
fcntl.lockf(lock, fcntl.LOCK_EX)
print('held', flush=True)
sys.stdin.read()
`;

describe('a start-up while another program holds the data file', () => {
  let root: string;
  let holder: ChildProcess | undefined;
  let session: HostSession | undefined;

  beforeAll(async () => {
    root = mkdtempSync(join(tmpdir(), 'merkabo-startup-wait-'));
    const folder = join(root, 'programdata', appKey);
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'data.json'), counterShop({ products: [{ name: 'Arroz Grano de Oro', price: 9, stock: 40 }] }).text);
    holder = spawn('python3', ['-c', holdLock, join(folder, 'data.lock')], { stdio: ['pipe', 'pipe', 'inherit'] });
    await new Promise<void>((resolve, reject) => {
      holder!.stdout!.once('data', () => resolve());
      holder!.once('exit', () => reject(new Error('No se pudo tomar data.lock')));
    });
  });

  afterAll(async () => {
    holder?.kill();
    await session?.close();
    rmSync(root, { recursive: true, force: true });
  });

  test('the start-up screen says why it waits, and the sign-in follows the release', async () => {
    session = await HostSession.start({ PROGRAMDATA: join(root, 'programdata'), XDG_DATA_HOME: join(root, 'xdg') });
    const shown = await session.waitFor<string>(
      `const text = document.body ? document.body.innerText : ''; return text.includes(${JSON.stringify(DATA_FILE_BUSY_MESSAGE)}) && text`,
      30_000,
    );
    expect(shown).not.toContain('Iniciando sistema…');
    // Said only once the read had waited its 2 s, and it still waits.
    const wait = await session.execute<{ waiting: boolean; waited_ms: number }>(
      'return window.merkaboHost.invoke("get_data_file_wait", {})',
    );
    expect(wait.waiting).toBe(true);
    expect(wait.waited_ms).toBeGreaterThanOrEqual(2000);
    await saveScreenshot('window-startup-waiting.png', await session.screenshot());

    holder!.stdin!.end(); // the other program lets go
    await session.waitFor('return [...document.querySelectorAll("h1, h2")].some((h) => h.textContent === "Iniciar sesión")', 30_000);
    const after = await session.execute<string>('return document.body.innerText');
    expect(after).not.toContain(DATA_FILE_BUSY_MESSAGE);
    expect(await session.execute('return window.merkaboHost.invoke("get_data_file_wait", {})')).toEqual({ waiting: false, waited_ms: 0 });
  });
});
