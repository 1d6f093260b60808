// Cost of the desktop's periodic re-read when the data file has not changed,
// measured in the real window on the large shop (46 MB): the business core is
// loaded into the page and its refreshFromDisk runs through the real bridge
// and the real store. Printed next to what a full re-read (read the text and
// parse it, as an unconditional re-read would) costs on the same file.
//
//   bench/refresh-unchanged.sh            (runs this under Xvfb)

import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { HostSession } from '../ui/tests/helpers/webdriver';
import { makeShopText } from '../ui/tests/helpers/shop';
import { loadCoreInto, runInPage as runIn } from '../ui/tests/helpers/coreBundle';

const TICKS = Number(process.env.BENCH_TICKS ?? 300);
const FULL_READS = Number(process.env.BENCH_FULL_READS ?? 5);
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS ?? 5000);

function stats(samples: number[]) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = samples.reduce((s, x) => s + x, 0) / samples.length;
  return { median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1], mean };
}

const ms = (x: number) => `${x.toFixed(3)} ms`;

async function main(): Promise<void> {
  const root = mkdtempSync(join(tmpdir(), 'merkabo-bench-'));
  const folder = join(root, 'programdata', 'Merkabo VIZ Rari');
  mkdirSync(folder, { recursive: true });
  const dataJson = join(folder, 'data.json');
  process.stdout.write('Generando la tienda grande… ');
  writeFileSync(dataJson, makeShopText({ preset: 'large' }));
  const size = statSync(dataJson).size;
  console.log(`${(size / 1e6).toFixed(1)} MB`);

  const session = await HostSession.start({ PROGRAMDATA: join(root, 'programdata'), XDG_DATA_HOME: join(root, 'xdg') });
  try {
    await session.waitFor('return typeof window.merkaboHost === "object" && document.readyState === "complete"');
    await loadCoreInto(session);
    const runInPage = <T>(body: string, timeoutMs: number) => runIn<T>(session, body, timeoutMs);

    const hydrate = await runInPage<{ ms: number; products: number; sales: number; error: string | null }>(
      `const core = window.MerkaboCore;
      window.benchStore = core.createAppStore({ backend: core.hostBackend(window.merkaboHost.invoke) });
      const started = performance.now();
      await window.benchStore.getState().hydrate();
      await window.benchStore.getState().flushPendingSave();
      const s = window.benchStore.getState();
      return { ms: performance.now() - started, products: s.products.length, sales: s.sales.length, error: s.persistenceError };`,
      300_000,
    );
    if (hydrate.error) throw new Error(hydrate.error);
    console.log(`Carga inicial en la ventana: ${ms(hydrate.ms)} (${hydrate.products} productos, ${hydrate.sales} ventas)`);

    // The page's clock is coarse (about 1 ms), so the mean comes from the
    // whole run; single ticks give the spread.
    const { samples: ticks, total } = await runInPage<{ samples: number[]; total: number }>(
      `const store = window.benchStore;
      const products = store.getState().products;
      const samples = [];
      // As in the program, where ticks come 1.5 s apart: the page has settled
      // after the load (its collector freed the loaded text) before they start.
      await new Promise((resolve) => setTimeout(resolve, ${SETTLE_MS}));
      const begin = performance.now();
      for (let i = 0; i < ${TICKS}; i++) {
        const t = performance.now();
        await store.getState().refreshFromDisk();
        samples.push(performance.now() - t);
      }
      const total = performance.now() - begin;
      if (store.getState().products !== products) throw new Error('el re-leído cambió el estado');
      return { samples, total };`,
      120_000,
    );

    const full = await runInPage<number[]>(
      `const samples = [];
      for (let i = 0; i < ${FULL_READS}; i++) {
        const t = performance.now();
        const read = await window.merkaboHost.invoke('read_db', { appKey: 'Merkabo VIZ Rari' });
        JSON.parse(read);
        samples.push(performance.now() - t);
      }
      return samples;`,
      300_000,
    );

    const tick = stats(ticks);
    const perTick = total / TICKS;
    const whole = stats(full);
    console.log(`Re-leído sin cambios (refreshFromDisk por el puente real, ${TICKS} veces): media ${ms(perTick)}; por tick: mediana ${ms(tick.median)}, p95 ${ms(tick.p95)}, máx ${ms(tick.max)}`);
    console.log(`Re-leído completo (read_db + JSON.parse, ${FULL_READS} veces): mediana ${ms(whole.median)}`);
    console.log(`Relación completo / sin cambios: ${(whole.median / perTick).toFixed(0)}×`);
    console.log(`Por minuto (un tick cada 1,5 s): ${ms(perTick * 40)} sin cambios frente a ${ms(whole.median * 40)} releyendo todo`);
  } finally {
    await session.close();
    rmSync(root, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
