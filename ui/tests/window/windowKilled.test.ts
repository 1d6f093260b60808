// The real window killed (SIGKILL) while it sells at the counter on the
// medium shop, again and again: data.json always parses to a whole document
// (never to a data.tmp), every sale the window confirmed before its last
// completed write is in it exactly once with the stock to match, every version
// of the file seen before the kill is contained in the one after it, and the
// next start reads it (its next sale number follows the file's). A dozen kills
// here; scripts/crash-window.sh repeats it for long runs.

import { existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, test } from 'vitest';
import { confirmedSales, mediumShopWith, openSaleScreen, startSelling } from '../helpers/counterLoop';
import { lockPort } from '../helpers/portLock';
import { HostSession } from '../helpers/webdriver';
import { hostPid } from '../helpers/windowProcess';

type Rec = Record<string, unknown>;

const KILLS = Number(process.env.MERKABO_CRASH_KILLS ?? 12);
const PRODUCT = { id: 'prod-caidas', name: '0000 Producto de caídas', stock: 1_000_000 };
const appKey = 'Merkabo VIZ Rari';

const root = mkdtempSync(join(tmpdir(), 'merkabo-window-killed-'));
const programData = join(root, 'programdata');
const folder = join(programData, appKey);
const dataJson = join(folder, 'data.json');
const dataTmp = join(folder, 'data.tmp');

afterAll(() => rmSync(root, { recursive: true, force: true }));

interface FileView {
  numbers: string[];
  lastNumber: number;
  stock: number;
  movements: number;
}

/** Our product's sales, stock and movements in a data file's text. */
function view(text: string): FileView {
  const document = JSON.parse(text) as Rec;
  const sales = (document.sales as Rec[]).filter((s) => (s.items as Rec[]).some((i) => i.productId === PRODUCT.id));
  const product = (document.products as Rec[]).find((p) => p.id === PRODUCT.id)!;
  const movements = (document.movements as Rec[]).filter((m) => m.productId === PRODUCT.id).length;
  const all = (document.sales as Rec[]).map((s) => (typeof s.number === 'string' ? Number(s.number.slice(2)) : 0));
  return { numbers: sales.map((s) => String(s.number)), lastNumber: Math.max(0, ...all), stock: Number(product.stock), movements };
}

const number = (text: string) => Number(text.slice(2));

test(`${KILLS} kills of the window while it sells`, { timeout: 300_000 + KILLS * 90_000 }, async () => {
  mkdirSync(folder, { recursive: true });
  const shop = mediumShopWith([PRODUCT]);
  writeFileSync(dataJson, shop.text);
  const figures = { confirmed: 0, stored: 0, leftTemp: 0, unconfirmedStored: 0 };
  // Each start opens the mobile server on 5000 and 5001: other checkouts' runs wait.
  const releases = [await lockPort(5000), await lockPort(5001)];
  try {
    for (let round = 0; round < KILLS; round++) {
      const before = view(readFileSync(dataJson, 'utf8'));
      const leftover = existsSync(dataTmp) || (() => { try { return lstatSync(dataTmp).isSymbolicLink(); } catch { return false; } })();
      figures.leftTemp += leftover ? 1 : 0;

      const session = await HostSession.start({ PROGRAMDATA: programData, XDG_DATA_HOME: join(root, 'xdg') });
      const seen: FileView[] = [];
      let killedAt = 0;
      try {
        await openSaleScreen(session, shop.adminId);
        // The start removed what a kill left behind and read data.json.
        expect(existsSync(dataTmp), `round ${round}: data.tmp left after the start`).toBe(false);
        await startSelling(session, PRODUCT.name);
        // Killed once a few sales are confirmed, at a moment that differs
        // from round to round (mid-sale, mid-save or between the two).
        const wanted = 1 + (round % 3);
        const extra = (round * 397) % 1500;
        let until = Date.now() + 120_000;
        for (let extraSet = false; Date.now() < until; ) {
          // Every version of the file read meanwhile is whole.
          seen.push(view(readFileSync(dataJson, 'utf8')));
          if (!extraSet && (await confirmedSales(session)).sold.length >= wanted) {
            until = Date.now() + extra;
            extraSet = true;
          }
          await new Promise((r) => setTimeout(r, 100));
        }
        const { sold, error } = await confirmedSales(session);
        expect(error, `round ${round}`).toBeNull();
        const pid = hostPid(programData);
        expect(pid, `round ${round}: no window process`).not.toBeNull();
        process.kill(pid!, 'SIGKILL');
        killedAt = Date.now();
        while (hostPid(programData) !== null && Date.now() - killedAt < 10_000) await new Promise((r) => setTimeout(r, 20));

        // Whole, and what it was before plus a run of this round's sales.
        const after = view(readFileSync(dataJson, 'utf8'));
        const lastWrite = statSync(dataJson).mtimeMs;
        const fresh = after.numbers.filter((n) => !before.numbers.includes(n));
        expect(new Set(after.numbers).size, `round ${round}: a sale twice`).toBe(after.numbers.length);
        for (const n of before.numbers) expect(after.numbers, `round ${round}`).toContain(n);
        // The numbers follow on from the file's: the start read the data file.
        const first = before.lastNumber + 1;
        const expected = sold.map(([n]) => n);
        if (expected.length > 0) expect(number(expected[0]), `round ${round}: first number`).toBe(first);
        // The stored sales are the first of those confirmed (the last may not
        // have been seen confirmed yet when the window was killed).
        const sorted = [...fresh].sort((a, b) => number(a) - number(b));
        expect(sorted.map(number), `round ${round}`).toEqual(Array.from({ length: sorted.length }, (_, i) => first + i));
        expect(sorted.length, `round ${round}: stored beyond the confirmed`).toBeLessThanOrEqual(expected.length + 1);
        // Confirmed well before the last completed write: stored.
        for (const [n, at] of sold) {
          if (at < lastWrite - 3000) expect(after.numbers, `round ${round}: ${n} confirmed ${lastWrite - at} ms before the last write`).toContain(n);
        }
        // No version seen before the kill holds a sale the file lost.
        for (const version of seen) for (const n of version.numbers) expect(after.numbers, `round ${round}`).toContain(n);
        // The stock and the movements agree with the stored sales.
        expect(after.stock, `round ${round}: stock`).toBe(PRODUCT.stock - after.numbers.length);
        expect(after.movements, `round ${round}: movements`).toBe(after.numbers.length);
        figures.confirmed += expected.length;
        figures.stored += fresh.length;
        figures.unconfirmedStored += Math.max(0, fresh.length - expected.length);
      } finally {
        if (killedAt === 0) await session.close().catch(() => undefined);
        else session.abandon();
      }
    }
    // The last start reads the file the last kill left.
    const session = await HostSession.start({ PROGRAMDATA: programData, XDG_DATA_HOME: join(root, 'xdg') });
    try {
      await openSaleScreen(session, shop.adminId);
      expect(existsSync(dataTmp)).toBe(false);
    } finally {
      await session.close().catch(() => undefined);
    }
    console.log(
      `${KILLS} kills: ${figures.confirmed} sales confirmed on screen, ${figures.stored} stored ` +
        `(${figures.unconfirmedStored} stored before their confirmation was seen), ` +
        `${figures.leftTemp} starts found a data.tmp left behind`,
    );
    expect(figures.stored).toBeGreaterThan(0);
  } finally {
    releases.forEach((release) => release());
  }
});
