// The desktop's heavy work measured in a real page (Chromium through
// playwright-core, the interface's own sources served by Vite), on a shop made
// by make-shop.py. The page is tests/harness/documents.html; it fetches the
// shop (browser storage cannot hold the large one) and puts it in the store.
//
//   - each document written on the page (as before) and through the
//     documents' worker: its time, the longest gap between two animation
//     frames while it ran, and the longest task Chromium reported;
//   - the movements screen: a key typed in its search until the frame that
//     shows the filtered list;
//   - the dashboard: a key in its search field, and a new list of sales (as a
//     re-read brings) until the frame that shows its figures again.

import { parseArgs } from 'node:util';
import { launchBrowser } from '../ui/tests/helpers/browser';
import { startHarnessServer } from '../ui/tests/helpers/harnessServer';
import { makeShopText, type ShopPreset } from '../ui/tests/helpers/shop';

const { values } = parseArgs({
  options: {
    preset: { type: 'string', default: 'large' },
    rounds: { type: 'string', default: '2' },
    only: { type: 'string', default: '' },
  },
  allowPositionals: true,
});
const rounds = Number(values.rounds);
// Parts of the names, comma-separated: "30 days,backup".
const only = values.only ? values.only.split(',') : [];
const wanted = (name: string) => only.length === 0 || only.some((part) => name.includes(part));

function percentile(samples: number[], p: number): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}
const f = (x: number) => `${x.toFixed(0).padStart(5)} ms`;
const line = (label: string, samples: number[]) =>
  `${label}: p50 ${f(percentile(samples, 50))}  p95 ${f(percentile(samples, 95))}  max ${f(Math.max(...samples))}  (${samples.length} samples)`;

interface Stall {
  ms: number;
  longestFrameGap: number;
  longestTask: number;
  bytes: number;
}

const shopText = makeShopText({ preset: values.preset as ShopPreset });
const server = await startHarnessServer();
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1360, height: 860 }, locale: 'es-BO', timezoneId: 'America/La_Paz' });
  await context.route('**/shop.json', (route) => route.fulfill({ body: shopText, contentType: 'application/json' }));
  const page = await context.newPage();
  page.setDefaultTimeout(600_000);
  await page.goto(`${server.origin}/tests/harness/documents.html`);
  await page.waitForFunction(() => 'bench' in window);
  console.log(`Shop "${values.preset}" (${(shopText.length / 1e6).toFixed(1)} MB): ${await page.evaluate(() => (window as any).bench.load())}`);

  const jobs = (await page.evaluate(() => (window as any).bench.jobs())) as string[];
  for (const job of jobs) {
    if (!wanted(job)) continue;
    const runs: Stall[] = [];
    for (let r = 0; r < rounds; r++) runs.push((await page.evaluate((name) => (window as any).bench.run(name), job)) as Stall);
    const worst = (key: keyof Stall) => Math.max(...runs.map((run) => run[key]));
    console.log(
      `  ${job.padEnd(36)} time ${f(percentile(runs.map((x) => x.ms), 50))}  longest frame gap ${f(worst('longestFrameGap'))}  longest task ${f(worst('longestTask'))}  ${(runs[0].bytes / 1e6).toFixed(1)} MB`,
    );
  }

  /** Types `text` key by key: key → frame, and with `watched`, key → the frame showing that element's new text. */
  const typeAndMeasure = async (selector: string, text: string, watched?: string): Promise<{ frame: number[]; shown: number[] }> => {
    const field = page.locator(selector);
    const frame: number[] = [];
    const shown: number[] = [];
    for (let r = 0; r < rounds; r++) {
      await field.fill('');
      await page.waitForTimeout(500);
      for (const char of text) {
        await page.evaluate((w) => (window as any).bench.armKey(w), watched);
        await field.press(char === ' ' ? 'Space' : char);
        frame.push((await page.evaluate(() => (window as any).keyFrame)) as number);
        const listed = (await page.evaluate(() => (window as any).keyShown)) as number;
        if (Number.isFinite(listed)) shown.push(listed);
      }
    }
    return { frame, shown };
  };

  if (only.length === 0 || only.includes('search')) {
    console.log(`  movements screen shown: ${f((await page.evaluate(() => (window as any).bench.show('movements'))) as number)}`);
    const typed = await typeAndMeasure('input[aria-label="Buscar movimientos"]', 'arroz 5 kg', '[data-testid="movements-count"]');
    console.log(`  ${line('movements search, key → frame', typed.frame)}`);
    console.log(`  ${line('movements search, key → list filtered', typed.shown)}`);
  }
  if (only.length === 0 || only.includes('dashboard')) {
    await page.evaluate(() => (window as any).bench.show('none'));
    console.log(`  dashboard shown: ${f((await page.evaluate(() => (window as any).bench.show('dashboard'))) as number)}`);
    console.log(`  ${line('dashboard search, key → frame', (await typeAndMeasure('input[aria-label="Buscar producto"]', 'arroz')).frame)}`);
    const changes: number[] = [];
    for (let r = 0; r < Math.max(5, rounds * 5); r++) changes.push((await page.evaluate(() => (window as any).bench.salesChanged())) as number);
    console.log(`  ${line('dashboard, a new list of sales → frame', changes)}`);
  }
} finally {
  await browser.close();
  await server.close();
}
