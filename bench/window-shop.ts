// The real window (WebKitWebDriver, under Xvfb) on shops of real size, with
// the sale screen open:
//
//   - cold start to the sign-in form, against the tiny shop's in the same run,
//     and to the first screen for a user who signs in as soon as the form shows
//     (the form comes before the whole shop is loaded; the screen after it);
//   - a phone sale (through the window's own server on 127.0.0.1:5000) until
//     the sale screen shows the product's new stock, and the longest gap
//     between two animation frames of the page meanwhile;
//   - a desktop sale: "Cobrar" until data.json holds it, and the longest gap
//     between two frames meanwhile;
//   - the longest gap between two frames over 3 s with nothing happening, and
//     all of the above for the tiny shop too: the floors the gaps stand on.
//
//   bench/window-shop.sh [--presets medium,large] [--rounds 3]

import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { mediumShopWith } from '../ui/tests/helpers/counterLoop';
import { FRAME_GAPS, LONGEST_BLOCK, LONGEST_GAP, WATCH_MAIN_THREAD } from '../ui/tests/helpers/pageBlocks';
import { PhoneClient } from '../ui/tests/helpers/phoneClient';
import { lockPort } from '../ui/tests/helpers/portLock';
import type { ShopPreset } from '../ui/tests/helpers/shop';
import { until } from '../ui/tests/helpers/waiting';
import { HostSession } from '../ui/tests/helpers/webdriver';

const { values } = parseArgs({
  options: {
    presets: { type: 'string', default: 'medium,large' },
    rounds: { type: 'string', default: '3' },
  },
  allowPositionals: true,
});
const presets = values.presets.split(',') as ShopPreset[];
const rounds = Number(values.rounds);
const appKey = 'Merkabo VIZ Rari';
const PRODUCT = { id: 'prod-banco', name: '0000 Producto del banco de pruebas', stock: 1_000_000 };

const median = (list: number[]) => [...list].sort((a, b) => a - b)[Math.floor((list.length - 1) / 2)];
const seconds = (ms: number) => `${(ms / 1000).toFixed(2)} s`;

interface Figures {
  /** The median of `rounds` cold starts. */
  start: number;
  firstScreen: number;
  idleStall: number;
  idleLag: number;
  phoneLag: number[];
  saleLag: number[];
  phoneShown: number[];
  phoneStall: number[];
  saleStored: number[];
  saleStall: number[];
}


/**
 * When the sign-in form came into the page (ms since the epoch, the clock
 * Date.now() reads here too), or null while it has not. An observer put in
 * the page at the first look catches the moment the form is added, so the
 * figure does not depend on how often the bench looks; a form already there
 * at the first look counts from that look (-1).
 */
const SIGN_IN_SHOWN_AT = `
  const shown = () => document.querySelector('input[name="username"]') !== null;
  if (window.__signInAt === undefined) {
    window.__signInAt = shown() ? -1 : null;
    if (window.__signInAt === null) {
      new MutationObserver((_, observer) => {
        if (!shown()) return;
        window.__signInAt = performance.timeOrigin + performance.now();
        observer.disconnect();
      }).observe(document, { childList: true, subtree: true });
    }
  }
  return window.__signInAt;`;

/** How long after `begun` the sign-in form came into the page. */
async function signInShown(session: HostSession, begun: number): Promise<number> {
  const at = await until('the sign-in form', () => session.execute<number | null>(SIGN_IN_SHOWN_AT), 180_000, 50);
  return (at === -1 ? Date.now() : at) - begun;
}

/** The stock the sale screen shows for the product (null until its button is there). */
const SHOWN_STOCK = `const b = [...document.querySelectorAll('[data-sale-grid] button')].find((x) => x.textContent.includes(${JSON.stringify(PRODUCT.name)}));
  const s = b && b.querySelector('.sale-product__stock');
  return s ? s.textContent.trim() : null;`;

interface Version {
  text: string;
  /** When the file took this version (its modification time). */
  writtenAt: number;
}

/**
 * Every version the file takes from now on, looked at every few milliseconds
 * while the bench waits for the page: when a version was written is its
 * modification time, not the moment the bench got round to reading it.
 */
function watchVersions(path: string): Version[] & { stop(): void } {
  const versions = [] as unknown as Version[] & { stop(): void };
  const identity = () => {
    const seen = statSync(path, { bigint: true });
    return { key: `${seen.ino}:${seen.mtimeNs}:${seen.size}`, writtenAt: Number(seen.mtimeNs / 1_000_000n) };
  };
  let last = identity().key;
  const timer = setInterval(() => {
    const now = identity();
    if (now.key === last) return;
    last = now.key;
    versions.push({ text: readFileSync(path, 'utf8'), writtenAt: now.writtenAt });
  }, 5);
  versions.stop = () => clearInterval(timer);
  return versions;
}

async function measure(preset: ShopPreset): Promise<Figures> {
  const root = mkdtempSync(join(tmpdir(), `merkabo-bench-window-${preset}-`));
  const programData = join(root, 'programdata');
  const dataJson = join(programData, appKey, 'data.json');
  mkdirSync(join(programData, appKey), { recursive: true });
  const shop = mediumShopWith([PRODUCT], preset);
  writeFileSync(dataJson, shop.text);
  const env = { PROGRAMDATA: programData, XDG_DATA_HOME: join(root, 'xdg') };
  // Cold starts to the sign-in form: the others first, the last one stays for the rest.
  const starts: number[] = [];
  for (let round = 1; round < rounds; round++) {
    const begun = Date.now();
    const early = await HostSession.start(env);
    try {
      starts.push(await signInShown(early, begun));
    } finally {
      await early.close();
    }
    await new Promise((r) => setTimeout(r, 1000));
  }
  const started = Date.now();
  const session = await HostSession.start(env);
  const figures: Figures = { start: 0, firstScreen: 0, idleStall: 0, idleLag: 0, phoneLag: [], saleLag: [], phoneShown: [], phoneStall: [], saleStored: [], saleStall: [] };
  const phone = new PhoneClient('http://127.0.0.1:5000');
  try {
    starts.push(await signInShown(session, started));
    figures.start = median(starts);
    await session.type('input[name="username"]', 'admin');
    await session.type('input[name="password"]', 'admin1234');
    await session.click('button[type="submit"]');
    await session.waitFor('return document.querySelectorAll("nav a").length > 0', 180_000);
    figures.firstScreen = Date.now() - started;
    // Signed in already: the sale screen through its address, without a
    // reload (a page reloaded in the window keeps its earlier self's waits
    // on the host for a while, which a shopkeeper's window never has).
    await session.execute('location.hash = "#/venta"; return true');
    await session.waitFor('return document.querySelector("[data-sale-grid] button") !== null', 60_000);
    await session.waitFor(SHOWN_STOCK, 60_000);
    await new Promise((r) => setTimeout(r, 3000));
    await session.execute(FRAME_GAPS);
    await session.execute(WATCH_MAIN_THREAD);
    await new Promise((r) => setTimeout(r, 3000));
    figures.idleStall = await session.execute<number>(LONGEST_GAP);
    figures.idleLag = await session.execute<number>(LONGEST_BLOCK);
    await phone.waitUntilServing();
    await phone.signIn('admin', 'admin1234');
    for (let round = 0; round < rounds; round++) {
      // A phone sale, until the sale screen shows it.
      const before = await session.execute<string>(SHOWN_STOCK);
      await session.execute(FRAME_GAPS);
      await session.execute(WATCH_MAIN_THREAD);
      const reply = await phone.change('/api/sales', { items: [{ productId: PRODUCT.id, qty: 1 }], payment: 'efectivo', requestId: `banco-${round}` });
      if (reply.status !== 200 && reply.status !== 201) throw new Error(`venta del teléfono: ${reply.status}`);
      const answered = Date.now();
      await session.waitFor(`const shown = (() => { ${SHOWN_STOCK} })(); return shown !== null && shown !== ${JSON.stringify(before)}`, 30_000);
      figures.phoneShown.push(Date.now() - answered);
      figures.phoneStall.push(await session.execute<number>(LONGEST_GAP));
      figures.phoneLag.push(await session.execute<number>(LONGEST_BLOCK));
      await new Promise((r) => setTimeout(r, 1500));

      // A desktop sale, from "Cobrar" until data.json holds it.
      await session.execute(`[...document.querySelectorAll('[data-sale-grid] button')].find((b) => b.textContent.includes(${JSON.stringify(PRODUCT.name)})).click(); return true`);
      await session.waitFor('return document.querySelector(".sale-line") !== null');
      await session.execute(FRAME_GAPS);
      await session.execute(WATCH_MAIN_THREAD);
      const charged = Date.now();
      const versions = watchVersions(dataJson);
      await session.execute('[...document.querySelectorAll(".sale-cart button")].find((b) => b.textContent.startsWith("Cobrar")).click(); return true');
      const heading = await session.waitFor<string>('const h = document.querySelector(".sale-done h2"); return h && h.textContent');
      const number = /V-\d+/.exec(heading)![0];
      const stored = await until(`${number} en data.json`, () => versions.find((v) => v.text.includes(`"${number}"`)), 60_000, 20);
      versions.stop();
      figures.saleStored.push(stored.writtenAt - charged);
      figures.saleStall.push(await session.execute<number>(LONGEST_GAP));
      figures.saleLag.push(await session.execute<number>(LONGEST_BLOCK));
      await session.execute('[...document.querySelectorAll(".sale-done button")].find((b) => b.textContent === "Nueva venta").click(); return true');
      await new Promise((r) => setTimeout(r, 1500));
    }
    return figures;
  } finally {
    phone.close();
    await session.close();
    rmSync(root, { recursive: true, force: true });
  }
}

async function main(): Promise<void> {
  const releases = [await lockPort(5000), await lockPort(5001)];
  try {
    const tiny = await measure('tiny');
    for (const preset of ['tiny' as ShopPreset, ...presets]) {
      const f = preset === 'tiny' ? tiny : await measure(preset);
      console.log(`\n${preset} shop (${rounds} rounds, medians; worst in brackets)`);
      console.log(`  cold start to the sign-in form      ${seconds(f.start)} = ${(f.start / tiny.start).toFixed(2)}× the tiny shop's (median of ${rounds})`);
      console.log(`  signed in at once, to the first screen ${seconds(f.firstScreen)} = ${(f.firstScreen / tiny.firstScreen).toFixed(2)}× the tiny shop's`);
      console.log(`  longest gap between frames, idle    ${f.idleStall.toFixed(0)} ms over 3 s`);
      console.log(`  longest main-thread block, idle     ${f.idleLag.toFixed(0)} ms over 3 s (a 10 ms timer's lateness)`);
      console.log(`  phone sale shown on the sale screen ${seconds(median(f.phoneShown))} after the phone's reply [${seconds(Math.max(...f.phoneShown))}]`);
      console.log(`  longest stall meanwhile             ${median(f.phoneStall).toFixed(0)} ms [${Math.max(...f.phoneStall).toFixed(0)} ms]`);
      console.log(`  longest main-thread block meanwhile ${median(f.phoneLag).toFixed(0)} ms [${Math.max(...f.phoneLag).toFixed(0)} ms]`);
      console.log(`  desktop sale: "Cobrar" to data.json ${seconds(median(f.saleStored))} [${seconds(Math.max(...f.saleStored))}]`);
      console.log(`  longest stall meanwhile             ${median(f.saleStall).toFixed(0)} ms [${Math.max(...f.saleStall).toFixed(0)} ms]`);
      console.log(`  longest main-thread block meanwhile ${median(f.saleLag).toFixed(0)} ms [${Math.max(...f.saleLag).toFixed(0)} ms]`);
      const byRound = (list: number[]) => list.map((ms) => ms.toFixed(0)).join(' ');
      console.log(`  by round (ms): phone ${byRound(f.phoneShown)} / ${byRound(f.phoneStall)}; desktop ${byRound(f.saleStored)} / ${byRound(f.saleStall)}; blocks phone ${byRound(f.phoneLag)}, desktop ${byRound(f.saleLag)}`);
    }
  } finally {
    for (const release of releases) release();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
