import { execSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { prepareZXingModule, readBarcodes } from 'zxing-wasm/reader';
import { lockPort } from '../helpers/portLock';
import { saveScreenshot } from '../helpers/screenshots';
import { makeShopText } from '../helpers/shop';
import { HostSession } from '../helpers/webdriver';

const appKey = 'Merkabo VIZ Rari';
const require = createRequire(import.meta.url);

beforeAll(() => {
  const bytes = readFileSync(require.resolve('zxing-wasm/reader/zxing_reader.wasm'));
  prepareZXingModule({
    overrides: {
      instantiateWasm(imports: WebAssembly.Imports, done: (instance: WebAssembly.Instance) => void) {
        void WebAssembly.instantiate(bytes, imports).then(({ instance }) => done(instance));
        return {};
      },
    },
  });
});

describe('mobile access panel in the real window', () => {
  let session: HostSession | undefined;
  let root: string | undefined;
  const releases: (() => void)[] = [];

  afterEach(async () => {
    await session?.close();
    session = undefined;
    while (releases.length > 0) releases.pop()!();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  test('the QR Code decodes to the shown address, whose server answers /api/status', async () => {
    // The program listens on 5000 and 5001: other checkouts' runs wait for these locks.
    releases.push(await lockPort(5000), await lockPort(5001));
    root = mkdtempSync(join(tmpdir(), 'merkabo-panel-'));
    const folder = join(root, 'programdata', appKey);
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'data.json'), makeShopText({ preset: 'tiny' }));
    session = await HostSession.start({ PROGRAMDATA: join(root, 'programdata'), XDG_DATA_HOME: join(root, 'xdg') });
    await session.signIn('admin', 'admin1234');

    await session.click('button[aria-label="Control Remoto Móvil"]');
    const shown = await session.waitFor<string>(
      `const img = document.querySelector('[aria-label="Control remoto móvil"] img[data-qr-text]');
       return img ? document.querySelector('[data-testid="panel-address"]').textContent : null;`,
      20_000,
    );
    // The picture is decoded and painted a moment after it is added.
    await session.waitFor(`const img = document.querySelector('[aria-label="Control remoto móvil"] img[data-qr-text]'); return img.complete && img.naturalWidth > 0;`);
    await new Promise((r) => setTimeout(r, 300));
    await saveScreenshot('panel-running-window.png', await session.screenshot());
    const source = await session.execute<string>(`return document.querySelector('[aria-label="Control remoto móvil"] img[data-qr-text]').src`);
    const png = Buffer.from(source.split(',')[1], 'base64');
    const [code] = await readBarcodes(new Uint8Array(png), { formats: ['QRCode'], tryHarder: true });
    expect(code?.text).toBe(shown);
    const address = new URL(shown);
    expect(['https:', 'http:']).toContain(address.protocol);

    // The fingerprint shown is the one a TLS client sees on the HTTPS port (asked on loopback).
    const fingerprint = await session.execute<string>(`return document.querySelector('[data-testid="panel-fingerprint"]')?.textContent ?? ''`);
    expect(fingerprint).toMatch(/^([0-9A-F]{2}:){31}[0-9A-F]{2}$/);
    const seen = execSync(
      `openssl s_client -connect 127.0.0.1:${address.port || 5001} -servername localhost </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256`,
      { encoding: 'utf8' },
    );
    expect(seen.trim().split('=')[1]).toBe(fingerprint);

    // The plain address of the same server, asked on loopback only.
    await session.click('[aria-label="Control remoto móvil"] [role="radio"]:nth-child(2)');
    const plain = new URL(await session.waitFor<string>(`const t = document.querySelector('[data-testid="panel-address"]').textContent; return t.startsWith('http:') ? t : null;`));
    expect(plain.hostname).toBe(address.hostname);
    const reply = await fetch(`http://127.0.0.1:${plain.port}/api/status`);
    expect(reply.status).toBe(200);
  });
});
