import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { previewOrigin } from './previewServer';

export const documentKey = 'merkabo-pro-plus-db';
export const sessionKey = 'merkabo-pro-plus-session';

export async function launchBrowser(extraArgs: string[] = []): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
}

export interface OpenOptions {
  /** Document text stored under the browser's document key before the page loads. */
  documentText?: string;
  /** User id stored as the signed-in user before the page loads. */
  signedInUserId?: string;
  /** Extra local-storage entries. */
  storage?: Record<string, string>;
  /** Route in the fragment, e.g. "/venta". */
  route?: string;
  viewport?: { width: number; height: number };
  /** Runs on the new context before its page opens (init scripts, routes). */
  prepare?: (context: BrowserContext) => Promise<void>;
}

/** A fresh context and page on the desktop interface, with storage preloaded. */
export async function openDesktop(browser: Browser, options: OpenOptions = {}): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({ viewport: options.viewport ?? { width: 1360, height: 860 }, locale: 'es-BO' });
  const entries: Record<string, string> = { ...(options.storage ?? {}) };
  if (options.documentText !== undefined) entries[documentKey] = options.documentText;
  if (options.signedInUserId !== undefined) entries[sessionKey] = options.signedInUserId;
  await context.addInitScript((items: Record<string, string>) => {
    // Only the first load of this context is preloaded: reloads keep what the page wrote.
    if (sessionStorage.getItem('__preloaded')) return;
    sessionStorage.setItem('__preloaded', '1');
    for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
  }, entries);
  await options.prepare?.(context);
  const page = await context.newPage();
  await page.goto(`${previewOrigin}/#${options.route ?? '/'}`);
  return { context, page };
}

/** Chromium options for a fake camera that plays the given Y4M file, granted without asking. */
export function fakeCameraArgs(videoFile: string): string[] {
  return ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', `--use-file-for-fake-video-capture=${videoFile}`];
}
