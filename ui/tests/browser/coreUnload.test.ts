// In Chromium, with the document in local storage: leaving the page within
// the save delay still writes the change (the flush on unload).

import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openDesktop } from '../helpers/browser';
import { coreScript } from '../helpers/coreBundle';

const KEY = 'merkabo-core-unload-test';
let browser: Browser;
let script: string;

beforeAll(async () => {
  browser = await launchBrowser();
  script = await coreScript();
});
afterAll(async () => {
  await browser?.close();
});

test.each([
  ['a reload', 'reload'],
  ['navigating away', 'navigate'],
])('%s within 180 ms of a change still writes it', async (_label, how) => {
  const { context, page } = await openDesktop(browser);
  try {
    await page.addScriptTag({ content: script });
    const categories = await page.evaluate(async (key) => {
      const core = (window as unknown as { MerkaboCore: typeof import('../../core') }).MerkaboCore;
      // Its own key, so the page's own store does not interfere.
      const store = core.createAppStore({ backend: core.browserBackend(localStorage, key), lifecycle: window });
      await store.getState().hydrate();
      store.getState().addCategory('Antes de salir');
      // Looked at in the same task as the change: no save can have run yet.
      return { count: store.getState().categories.length, stored: localStorage.getItem(key) };
    }, KEY);
    expect(categories.stored).toBeNull();
    if (how === 'reload') await page.reload();
    else await page.goto('about:blank').then(() => page.goBack());
    const stored = await page.evaluate((key) => localStorage.getItem(key), KEY);
    expect(JSON.parse(stored ?? 'null')?.categories).toHaveLength(categories.count);
  } finally {
    await context.close();
  }
});
