import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { launchBrowser } from '../helpers/browser';
import { hostBinary } from '../helpers/paths';

/** True when nothing listens on 127.0.0.1:port. */
function portFree(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const probe = createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

/** A port P on 127.0.0.1 with P and P + 1 free. */
async function freePortPair(): Promise<number> {
  for (let attempt = 0; attempt < 100; attempt++) {
    const port = await new Promise<number>((resolve, reject) => {
      const probe = createServer();
      probe.once('error', reject);
      probe.listen(0, '127.0.0.1', () => {
        const address = probe.address();
        const chosen = typeof address === 'object' && address ? address.port : 0;
        probe.close(() => resolve(chosen));
      });
    });
    if (port > 0 && port < 65535 && (await portFree(port + 1))) return port;
  }
  throw new Error('No hay dos puertos libres seguidos');
}

const expectedType: Record<string, string> = {
  html: 'text/html; charset=utf-8',
  js: 'application/javascript; charset=utf-8',
  css: 'text/css; charset=utf-8',
  wasm: 'application/wasm',
  png: 'image/png',
  svg: 'image/svg+xml',
};

describe('a phone browser loads the interface from the server', () => {
  let server: ChildProcess;
  let browser: Browser;
  let port = 0;
  let dataRoot = '';

  beforeAll(async () => {
    port = await freePortPair();
    dataRoot = mkdtempSync(join(tmpdir(), 'merkabo-serve-'));
    server = spawn(hostBinary, ['serve', '--port', String(port), '--address', '127.0.0.1'], {
      env: { ...process.env, PROGRAMDATA: dataRoot, GSETTINGS_BACKEND: 'memory' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    await new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`serve no arrancó: ${output}`)), 20_000);
      const take = (chunk: Buffer) => {
        output += chunk.toString();
        if (output.includes('Ctrl+C')) {
          clearTimeout(timer);
          resolve();
        }
      };
      server.stdout!.on('data', take);
      server.stderr!.on('data', take);
      server.once('exit', (code) => reject(new Error(`serve terminó con ${code}: ${output}`)));
    });
    browser = await launchBrowser();
  });

  afterAll(async () => {
    await browser?.close();
    if (server && server.exitCode === null) {
      const exited = new Promise((resolve) => server.once('exit', resolve));
      server.kill('SIGTERM');
      await exited;
    }
    if (dataRoot) rmSync(dataRoot, { recursive: true, force: true });
  });

  test.each([
    ['http', () => `http://127.0.0.1:${port}`],
    ['https', () => `https://127.0.0.1:${port + 1}`],
  ])('over %s, with every file of the right type', async (_scheme, origin) => {
    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 390, height: 844 }, locale: 'es-BO' });
    try {
      const page = await context.newPage();
      const served: { url: string; status: number; type: string }[] = [];
      page.on('response', (response) => {
        served.push({ url: response.url(), status: response.status(), type: response.headers()['content-type'] ?? '' });
      });
      const failures: string[] = [];
      page.on('requestfailed', (request) => failures.push(request.url()));
      page.on('pageerror', (error) => failures.push(error.message));

      // A client-side route also loads the interface.
      for (const path of ['/', '/inventario']) {
        served.length = 0;
        await page.goto(`${origin()}${path}`);
        // The interface drew itself (whichever screen the build shows phones).
        await page.waitForFunction(() => (document.getElementById('root')?.childElementCount ?? 0) > 0);
        await page.getByText('Merkabo VIZ Móvil').first().waitFor({ state: 'visible' });
        expect(failures).toEqual([]);
        const own = served.filter((entry) => entry.url.startsWith(origin()));
        expect(own.length).toBeGreaterThan(1); // the page and its script at least
        for (const entry of own) {
          expect(entry.status, entry.url).toBe(200);
          const ending = new URL(entry.url).pathname.split('.').pop() ?? '';
          expect(entry.type, entry.url).toBe(expectedType[ending] ?? expectedType.html);
        }
      }
    } finally {
      await context.close();
    }
  });
});
