// The business core inside the real window: its es-BO formats come out as in
// Node, and closing the window writes a change that was still waiting for its
// save delay (the host awaits window.merkaboBeforeClose before it goes).

import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import * as core from '../../core';
import { HostSession } from '../helpers/webdriver';
import { loadCoreInto, runInPage } from '../helpers/coreBundle';
import { makeShopText } from '../helpers/shop';
import { hostPid } from '../helpers/windowProcess';

async function waitUntil(condition: () => boolean, timeoutMs: number): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error('tiempo agotado');
    await new Promise((r) => setTimeout(r, 50));
  }
}

let root: string;
let session: HostSession;
const programData = () => join(root, 'programdata');
const dataJson = () => join(programData(), 'Merkabo VIZ Rari', 'data.json');

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'merkabo-close-'));
  mkdirSync(join(programData(), 'Merkabo VIZ Rari'), { recursive: true });
  writeFileSync(dataJson(), makeShopText({ preset: 'tiny' }));
  session = await HostSession.start({ PROGRAMDATA: programData(), XDG_DATA_HOME: join(root, 'xdg') });
  await session.waitFor('return typeof window.merkaboHost === "object" && document.readyState === "complete"');
  await loadCoreInto(session);
});

afterAll(async () => {
  await session?.close().catch(() => undefined);
  rmSync(root, { recursive: true, force: true });
});

test('money, quantities, dates and times format in the web view exactly as in Node', async () => {
  const moment = new Date(2024, 2, 5, 14, 3, 22).getTime();
  const inNode = [
    core.formatMoney(1234.5), core.formatMoney(-0.001), core.formatMoney(12.5), core.formatQty(1234), core.formatQty(2.5),
    core.formatShortDate(moment), core.formatLongDate(moment), core.formatTime(moment), core.formatDateTime(moment),
    core.localDateKey(moment), core.dayMonthLabel(moment),
  ];
  const inView = await session.execute<string[]>(
    `const c = window.MerkaboCore; const m = arguments[0];
    return [c.formatMoney(1234.5), c.formatMoney(-0.001), c.formatMoney(12.5), c.formatQty(1234), c.formatQty(2.5),
      c.formatShortDate(m), c.formatLongDate(m), c.formatTime(m), c.formatDateTime(m), c.localDateKey(m), c.dayMonthLabel(m)];`,
    [moment],
  );
  expect(inView).toEqual(inNode);
});

test('a change still waiting when the window is asked to close is written before it goes', async () => {
  const categories = await runInPage<number>(
    session,
    `const core = window.MerkaboCore;
    // A save delay far longer than the test: only the closing can write it.
    window.closeStore = core.createAppStore({ backend: core.hostBackend(window.merkaboHost.invoke), closeHook: true, saveDelayMs: 600000 });
    await window.closeStore.getState().hydrate();
    await window.closeStore.getState().flushPendingSave();
    window.closeStore.getState().addCategory('Guardada al cerrar');
    return window.closeStore.getState().categories.length;`,
  );
  expect(JSON.parse(readFileSync(dataJson(), 'utf8')).categories).toHaveLength(categories - 1);

  const pid = hostPid(programData());
  expect(pid).not.toBeNull();
  process.kill(pid as number, 'SIGTERM'); // the window's close: beforeClose, then the window goes
  await waitUntil(() => hostPid(programData()) === null, 10_000);

  const stored = JSON.parse(readFileSync(dataJson(), 'utf8'));
  expect(stored.categories.map((c: { name: string }) => c.name)).toContain('Guardada al cerrar');
  expect(stored.categories).toHaveLength(categories);
});
