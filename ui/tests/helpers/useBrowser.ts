// The browser of a test file, for Vitest (the helpers in browser.ts also
// serve the benchmarks, which run without it).

import type { Browser } from 'playwright-core';
import { afterAll, afterEach, beforeAll } from 'vitest';
import { launchBrowser } from './browser';

/**
 * One Chromium for the tests of a file (or describe block): launched before
 * them, closed after them, and every context a test opened closed after that
 * test. Call it at the top of the block; the returned function gives the browser.
 */
export function useBrowser(extraArgs: string[] = []): () => Browser {
  let browser: Browser | undefined;
  beforeAll(async () => {
    browser = await launchBrowser(extraArgs);
  });
  afterAll(async () => {
    await browser?.close();
  });
  afterEach(async () => {
    await Promise.all(browser?.contexts().map((context) => context.close()) ?? []);
  });
  return () => {
    if (!browser) throw new Error('El navegador de las pruebas no se abrió');
    return browser;
  };
}
