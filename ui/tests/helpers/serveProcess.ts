import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { hostBinary } from './paths';

/** True when nothing listens on 127.0.0.1:port. */
function portFree(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const probe = createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

/** A port P on 127.0.0.1 with P and P + 1 free. */
export async function freePortPair(): Promise<number> {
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

export interface ServeProcess {
  port: number;
  /** http://127.0.0.1:port */
  origin: string;
  /** https://127.0.0.1:port+1 */
  secureOrigin: string;
  dataFile: string;
  readDocument: () => Record<string, unknown>;
  stop: () => Promise<void>;
}

/**
 * `merkabo-viz serve` on 127.0.0.1 with the document given as its data file
 * (none: the server starts the shop's first document), in a temporary
 * PROGRAMDATA folder removed by stop().
 */
export async function startServe(documentText?: string): Promise<ServeProcess> {
  const port = await freePortPair();
  const programData = mkdtempSync(join(tmpdir(), 'merkabo-phone-'));
  const folder = join(programData, 'Merkabo VIZ Rari');
  const dataFile = join(folder, 'data.json');
  if (documentText !== undefined) {
    mkdirSync(folder, { recursive: true });
    writeFileSync(dataFile, documentText);
  }
  const server: ChildProcess = spawn(hostBinary, ['serve', '--port', String(port), '--address', '127.0.0.1'], {
    env: { ...process.env, PROGRAMDATA: programData, GSETTINGS_BACKEND: 'memory' },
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
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    secureOrigin: `https://127.0.0.1:${port + 1}`,
    dataFile,
    readDocument: () => JSON.parse(readFileSync(dataFile, 'utf8')) as Record<string, unknown>,
    stop: async () => {
      if (server.exitCode === null) {
        const exited = new Promise((resolve) => server.once('exit', resolve));
        server.kill('SIGTERM');
        await exited;
      }
      rmSync(programData, { recursive: true, force: true });
    },
  };
}

export const phoneUserAgent =
  'Mozilla/5.0 (Linux; Android 14; SM-A546E) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Mobile Safari/537.36';

/** A fresh phone: touch, a phone's user agent and screen, es-BO, La Paz time. */
export async function openPhone(
  browser: Browser,
  url: string,
  size: { width: number; height: number } = { width: 390, height: 844 },
): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({
    viewport: size,
    isMobile: true,
    hasTouch: true,
    deviceScaleFactor: 2,
    userAgent: phoneUserAgent,
    locale: 'es-BO',
    timezoneId: 'America/La_Paz',
    ignoreHTTPSErrors: true,
  });
  const page = await context.newPage();
  await page.goto(url);
  return { context, page };
}

/** Signs in on the phone's sign-in screen and waits for the inventory. */
export async function signInOnPhone(page: Page, username = 'admin', password = 'admin1234'): Promise<void> {
  await page.getByLabel('Usuario').fill(username);
  await page.getByLabel('Contraseña', { exact: true }).fill(password);
  await page.getByRole('button', { name: 'Ingresar al Sistema' }).click();
  await page.getByRole('navigation', { name: 'Secciones' }).waitFor();
}
