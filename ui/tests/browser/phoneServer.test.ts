import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { useBrowser } from '../helpers/useBrowser';
import { startServe, type ServeProcess } from '../helpers/serveProcess';

const expectedType: Record<string, string> = {
  html: 'text/html; charset=utf-8',
  js: 'application/javascript; charset=utf-8',
  css: 'text/css; charset=utf-8',
  wasm: 'application/wasm',
  png: 'image/png',
  svg: 'image/svg+xml',
};

describe('a phone browser loads the interface from the server', () => {
  const browser = useBrowser();
  let server: ServeProcess | undefined;

  beforeAll(async () => {
    server = await startServe();
  });
  afterAll(async () => {
    await server?.stop();
  });

  test.each([
    ['http', () => server!.origin],
    ['https', () => server!.secureOrigin],
  ])('over %s, with every file of the right type', async (_scheme, origin) => {
    const context = await browser().newContext({ ignoreHTTPSErrors: true, viewport: { width: 390, height: 844 }, locale: 'es-BO' });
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
        // Every request of this page answered (the icon comes after the load
        // event: the next navigation would cut it short).
        await page.waitForLoadState('networkidle');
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
