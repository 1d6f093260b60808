// Moving bulk data across the window's command bridge, measured in the real
// window under Xvfb:
// - the large shop's document read (read_db_revision and the page's parse, as
//   the store's load does it) and written back (write_db_if_revision), with
//   the longest gap between the page's animation frames while it happens;
// - save_file of the medium shop pretty-printed (about 26 MB): the time until
//   the "Guardar como" dialog is on screen, then from the file chosen until
//   it is written, and the host's peak memory over the whole save, with the
//   dialog's first opening (which loads GTK's file chooser, its icons and the
//   types of files, whatever is saved) and once it has been opened before.
//
//   bench/bridge-bulk.sh            (runs this under Xvfb)
//   MERKABO_BINARY=/path/to/merkabo-viz bench/bridge-bulk.sh   (another build)

import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { HostSession } from '../ui/tests/helpers/webdriver';
import { saveAs } from '../ui/tests/helpers/gtkDialog';
import { FRAME_GAPS, LONGEST_BLOCK, LONGEST_GAP, WATCH_MAIN_THREAD } from '../ui/tests/helpers/pageBlocks';
import { makeShopText } from '../ui/tests/helpers/shop';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
// A folder of its own: the program's page keeps its own document in
// "Merkabo VIZ Rari" and would write it meanwhile.
const APP_KEY = 'Merkabo Bench';
// A build whose bridge takes bytes only as arrays of numbers (as its saveFile
// made them, on the clock here too).
const BYTE_LIST = process.env.BENCH_BYTE_LIST === '1';

const ms = (x: number) => `${x.toFixed(0)} ms`;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function hostPid(session: HostSession): number {
  const driver = (session as unknown as { driver: { pid: number } }).driver.pid;
  const children = execFileSync('ps', ['-o', 'pid=', '--ppid', String(driver)], { encoding: 'utf8' })
    .split('\n')
    .map((line) => Number(line.trim()))
    .filter((pid) => pid > 0);
  if (children.length !== 1) throw new Error(`se esperaba un programa bajo el controlador, hay ${children.length}`);
  return children[0];
}

function peakKb(pid: number): number {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? NaN);
}

function dialogShown(): boolean {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return tree.includes('"Guardar como"');
}

// The longest gap between animation frames while `body` runs in the page.
const WITH_FRAME_GAPS = `
  const withFrameGaps = async (work) => {
    let longest = 0, last = performance.now(), running = true;
    const tick = (now) => { longest = Math.max(longest, now - last); last = now; if (running) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    const started = performance.now();
    const value = await work();
    const elapsed = performance.now() - started;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    running = false;
    return { elapsed, longest, value };
  };`;

async function session(root: string): Promise<HostSession> {
  const started = await HostSession.start({ PROGRAMDATA: join(root, 'programdata'), XDG_DATA_HOME: join(root, 'xdg') });
  await started.waitFor('return typeof window.merkaboHost === "object" && document.readyState === "complete"');
  await started.command('POST', '/timeouts', { script: 600_000 });
  return started;
}

async function documentRoundTrips(): Promise<void> {
  const root = mkdtempSync(join(tmpdir(), 'merkabo-bench-'));
  const folder = join(root, 'programdata', APP_KEY);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'data.json'), makeShopText({ preset: 'large' }));
  console.log(`Tienda grande: ${(statSync(join(folder, 'data.json')).size / 1e6).toFixed(1)} MB`);
  const host = await session(root);
  try {
    const reads: number[] = [];
    const readStalls: number[] = [];
    const writes: number[] = [];
    const writeStalls: number[] = [];
    for (let i = 0; i < ROUNDS; i++) {
      const read = await host.execute<{ elapsed: number; longest: number }>(
        `${WITH_FRAME_GAPS}
        const measured = await withFrameGaps(async () => {
          const reply = await window.merkaboHost.invoke('read_db_revision', { appKey: arguments[0] });
          window.benchRevision = reply.revision;
          window.benchDocument = JSON.parse(reply.data);
        });
        return { elapsed: measured.elapsed, longest: measured.longest };`,
        [APP_KEY],
      );
      reads.push(read.elapsed);
      readStalls.push(read.longest);
      // The text is made before the clock starts: what is measured is the bridge.
      const write = await host.execute<{ elapsed: number; longest: number; written: boolean }>(
        `${WITH_FRAME_GAPS}
        const text = JSON.stringify(window.benchDocument);
        const measured = await withFrameGaps(() =>
          window.merkaboHost.invoke('write_db_if_revision', { appKey: arguments[0], data: text, baseRevision: window.benchRevision }));
        return { elapsed: measured.elapsed, longest: measured.longest, written: measured.value.written };`,
        [APP_KEY],
      );
      if (!write.written) throw new Error('la escritura no se hizo');
      writes.push(write.elapsed);
      writeStalls.push(write.longest);
    }
    console.log(`Lectura (read_db_revision + JSON.parse en la página): mediana ${ms(median(reads))} [${reads.map(ms).join(', ')}], pausa más larga ${ms(median(readStalls))}`);
    console.log(`Escritura (write_db_if_revision del texto): mediana ${ms(median(writes))} [${writes.map(ms).join(', ')}], pausa más larga ${ms(median(writeStalls))}`);
  } finally {
    await host.close();
    rmSync(root, { recursive: true, force: true });
  }
}

async function saveFileOfBackup(): Promise<void> {
  const root = mkdtempSync(join(tmpdir(), 'merkabo-bench-'));
  const folder = join(root, 'programdata', APP_KEY);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'data.json'), makeShopText({ preset: 'medium' }));
  const host = await session(root);
  try {
    const size = await host.execute<number>(
      `const text = await window.merkaboHost.invoke('read_db', { appKey: arguments[0] });
      window.benchBackup = new TextEncoder().encode(JSON.stringify(JSON.parse(text), null, 2));
      return window.benchBackup.length;`,
      [APP_KEY],
    );
    const pid = hostPid(host);
    const saveOnce = async (label: string): Promise<void> => {
      await new Promise((r) => setTimeout(r, 1000));
      writeFileSync(`/proc/${pid}/clear_refs`, '5'); // the peak counts from here
      const before = peakKb(pid);
      const started = performance.now();
      await host.execute(FRAME_GAPS);
      await host.execute(WATCH_MAIN_THREAD);
      await host.execute(
        `const data = arguments[0] ? Array.from(window.benchBackup) : window.benchBackup;
        window.benchSave = window.merkaboHost.invoke('save_file', { data, filename: 'copia.json', filter: 'json' });
        return true;`,
        [BYTE_LIST],
      );
      while (!dialogShown()) {
        if (performance.now() - started > 120_000) throw new Error('el diálogo no apareció');
        await new Promise((r) => setTimeout(r, 20));
      }
      const toDialog = performance.now() - started;
      const atDialog = peakKb(pid);
      const chosen = join(root, `${label.replace(/\W+/g, '-')}.json`);
      await saveAs(chosen, 120_000);
      const chosenAt = performance.now();
      await host.execute('await window.benchSave; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true');
      const written = performance.now() - chosenAt;
      const stalls = { gap: await host.execute<number>(LONGEST_GAP), block: await host.execute<number>(LONGEST_BLOCK) };
      if (statSync(chosen).size !== size) throw new Error('el archivo guardado no tiene el tamaño de la copia');
      const peak = peakKb(pid);
      const over = (kb: number) => ((kb - before) / 1024 / (size / 1048576)).toFixed(1);
      console.log(
        `save_file de ${(size / 1e6).toFixed(1)} MB, ${label}: diálogo en pantalla a los ${ms(toDialog)} (memoria del programa ${over(atDialog)}× el archivo encima); ` +
          `archivo escrito ${ms(written)} después de elegirlo; memoria máxima del programa ${(peak / 1024).toFixed(0)} MB (${(before / 1024).toFixed(0)} MB antes, ${over(peak)}× el archivo encima); ` +
          `en la página, de la llamada al archivo escrito: pausa más larga entre cuadros ${ms(stalls.gap)}, bloqueo más largo ${ms(stalls.block)}`,
      );
    };
    await saveOnce('primer diálogo del programa');
    await saveOnce('el diálogo ya abierto una vez');
  } finally {
    await host.close();
    rmSync(root, { recursive: true, force: true });
  }
}

async function main(): Promise<void> {
  await documentRoundTrips();
  await saveFileOfBackup();
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
