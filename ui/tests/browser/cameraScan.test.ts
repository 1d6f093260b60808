import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { writeY4m } from '../helpers/barcodeImage';
import { fakeCameraArgs, launchBrowser } from '../helpers/browser';
import { startHarnessServer } from '../helpers/harnessServer';

const code = '7501234567893';

describe('camera scan dialog with a camera showing a product code', () => {
  let browser: Browser;
  let harness: Awaited<ReturnType<typeof startHarnessServer>>;
  let folder: string;
  let context: BrowserContext;
  let page: Page;
  const outsideRequests: string[] = [];

  beforeAll(async () => {
    folder = mkdtempSync(join(tmpdir(), 'merkabo-camera-'));
    const video = join(folder, 'camera.y4m');
    writeY4m(video, code);
    harness = await startHarnessServer();
    browser = await launchBrowser(fakeCameraArgs(video));
  });

  afterAll(async () => {
    await browser?.close();
    await harness?.close();
    rmSync(folder, { recursive: true, force: true });
  });

  afterEach(async () => {
    await context?.close();
  });

  async function openHarness(query = ''): Promise<void> {
    context = await browser.newContext();
    // Everything the dialog needs comes from the page's own server.
    await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.hostname === '127.0.0.1') return route.continue();
      outsideRequests.push(url.href);
      return route.abort();
    });
    page = await context.newPage();
    await page.goto(`${harness.origin}/tests/harness/scan.html${query}`);
    await page.getByRole('button', { name: 'Abrir escáner' }).click();
    await page.getByRole('dialog', { name: 'Escanear código de barras' }).waitFor();
  }

  const scans = () => page.evaluate(() => (window as unknown as { probe: { scans: string[] } }).probe.scans);
  const trackStates = () =>
    page.evaluate(() =>
      (window as unknown as { probe: { streams: MediaStream[] } }).probe.streams.flatMap((stream) => stream.getTracks().map((track) => track.readyState)),
    );

  test('hands over the first code once, releases the camera on close and starts afresh when reopened', async () => {
    await openHarness();
    await page.waitForFunction(() => (window as unknown as { probe: { scans: string[] } }).probe.scans.length > 0, null, { timeout: 20_000 });
    // The code stays in front of the camera; a dozen more frames bring no second call.
    await page.evaluate(
      () =>
        new Promise<void>((resolve) => {
          const video = document.querySelector('video')!;
          let frames = 0;
          const next = () => (++frames >= 12 ? resolve() : video.requestVideoFrameCallback(next));
          video.requestVideoFrameCallback(next);
        }),
    );
    expect(await scans()).toEqual([code]);
    expect(await trackStates()).toEqual(['live']);

    await page.getByRole('dialog').getByRole('button', { name: 'Cancelar' }).click();
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
    expect(await trackStates()).toEqual(['ended']);

    await page.getByRole('button', { name: 'Abrir escáner' }).click();
    await page.waitForFunction(() => (window as unknown as { probe: { scans: string[] } }).probe.scans.length > 1, null, { timeout: 20_000 });
    expect(await scans()).toEqual([code, code]);

    // The decoder's WebAssembly came from the page's own server.
    const wasm = await page.evaluate(() => performance.getEntriesByType('resource').map((entry) => entry.name).filter((name) => name.endsWith('.wasm')));
    expect(wasm.length).toBeGreaterThan(0);
    expect(wasm.every((name) => name.startsWith('http://127.0.0.1:'))).toBe(true);
    expect(outsideRequests).toEqual([]);
  });

  test('closing while the camera is still opening releases it once it arrives', async () => {
    await openHarness('?delay=800');
    await page.getByRole('dialog').getByRole('button', { name: 'Cerrar' }).click();
    await page.waitForFunction(() => (window as unknown as { probe: { streams: MediaStream[] } }).probe.streams.length === 1);
    await expect.poll(trackStates, { timeout: 5_000 }).toEqual(['ended']);
    expect(await scans()).toEqual([]);
  });

  test.each([
    ['passed to the dialog', '?device=no-such-camera'],
    ['chosen in the settings', '?selected=no-such-camera'],
  ])('a camera %s that cannot be opened shows the camera message', async (_label, query) => {
    await openHarness(query);
    const alert = page.getByRole('dialog').getByRole('alert');
    await alert.waitFor();
    expect(await alert.textContent()).toBe('No se pudo acceder a la cámara. Verifica los permisos del sistema.');
  });
});
