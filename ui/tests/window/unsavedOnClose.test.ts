// Sales confirmed while the data file cannot be read survive closing the
// window: the close asks first, the changes wait beside the file, and the next
// start merges them in once, without handing out their numbers again.

import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, test } from 'vitest';
import { counterShop } from '../helpers/counterShop';
import { hostBinary } from '../helpers/paths';
import { saveScreenshot } from '../helpers/screenshots';
import { HostSession } from '../helpers/webdriver';

const appKey = 'Merkabo VIZ Rari';
const root = mkdtempSync(join(tmpdir(), 'merkabo-unsaved-close-'));
const programData = join(root, 'programdata');
const dataFile = join(programData, appKey, 'data.json');
const journalFile = join(programData, appKey, 'data.journal.json');
const env = { PROGRAMDATA: programData, XDG_DATA_HOME: join(root, 'xdg') };
const sessions: HostSession[] = [];

afterAll(async () => {
  for (const session of sessions) await session.close().catch(() => undefined);
  rmSync(root, { recursive: true, force: true });
});

function hostPid(): number | null {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0] !== hostBinary) continue;
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`PROGRAMDATA=${programData}`)) return Number(entry);
    } catch {
      // gone or not ours
    }
  }
  return null;
}

async function waitUntil(condition: () => boolean, timeoutMs: number): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error('tiempo agotado');
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function openSaleScreen(adminId: string): Promise<HostSession> {
  const session = await HostSession.start(env);
  sessions.push(session);
  await session.waitFor('return typeof window.merkaboHost === "object" && document.readyState === "complete"');
  await session.execute('localStorage.setItem("merkabo-pro-plus-session", arguments[0]); location.hash = "#/venta"; window.__oldPage = true; setTimeout(() => location.reload(), 0); return true', [adminId]);
  await session.waitFor('return !window.__oldPage && document.querySelector("[data-sale-grid] button") !== null', 30_000);
  return session;
}

async function sell(session: HostSession): Promise<string> {
  await session.execute(`
    const again = [...document.querySelectorAll('.sale-done button')].find((b) => b.textContent.includes('Nueva venta'));
    if (again) again.click();
    return true;`);
  await session.waitFor('return document.querySelector("[data-sale-grid] button") !== null');
  await session.execute(`
    [...document.querySelectorAll('[data-sale-grid] button')].find((b) => b.textContent.includes('Aceite Fino')).click();
    return true;`);
  await session.waitFor('return document.querySelector(".sale-line") !== null');
  await session.execute('[...document.querySelectorAll(".sale-cart button")].find((b) => b.textContent.startsWith("Cobrar")).click(); return true');
  const heading = await session.waitFor<string>('const h = document.querySelector(".sale-done h2"); return h && h.textContent');
  return heading.replace(/^Venta (\S+) registrada$/, '$1');
}

test('three sales while the file is damaged: asked on closing, kept beside the file, merged once at the next start', async () => {
  const shop = counterShop({ products: [{ name: 'Aceite Fino 900 ml', price: 15.5, stock: 12 }], sessions: [{ openingAmount: 100 }] });
  mkdirSync(join(programData, appKey), { recursive: true });
  writeFileSync(dataFile, shop.text);
  const first = await openSaleScreen(shop.adminId);

  writeFileSync(dataFile, '{"products": [');
  await first.waitFor('const b = document.querySelector(".mk-banner[role=alert]"); return b && b.textContent.includes("dañado")', 15_000);
  const numbers = [await sell(first), await sell(first), await sell(first)];
  expect(numbers).toEqual(['V-0001', 'V-0002', 'V-0003']);

  // The window's close: the page keeps its changes beside the file and asks.
  process.kill(hostPid() as number, 'SIGTERM');
  const question = await first.waitFor<string>('const d = document.querySelector("[role=dialog]"); return d && d.textContent', 15_000);
  expect(question).toContain('Hay 7 cambios que aún no se guardaron en el archivo de datos.');
  await saveScreenshot('window-close-question.png', await first.screenshot());
  expect(existsSync(journalFile)).toBe(true);
  expect(hostPid()).not.toBeNull(); // the question keeps the window
  // Clicked after the script answered: the window may be gone before WebDriver reads an answer.
  await first.execute(
    'const b = [...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent === "Cerrar de todos modos"); setTimeout(() => b.click(), 50); return true',
  );
  await waitUntil(() => hostPid() === null, 15_000);
  expect(readFileSync(dataFile, 'utf8')).toBe('{"products": [');

  // Repaired, started again: the three sales are in the file once.
  writeFileSync(dataFile, shop.text);
  const second = await openSaleScreen(shop.adminId);
  await waitUntil(() => !existsSync(journalFile), 15_000);
  const stored = JSON.parse(readFileSync(dataFile, 'utf8'));
  expect(stored.sales.map((s: { number: string }) => s.number).sort()).toEqual(numbers);
  expect(stored.products.find((p: { name: string }) => p.name.startsWith('Aceite')).stock).toBe(9);
  expect(await sell(second)).toBe('V-0004');
}, 180_000);
