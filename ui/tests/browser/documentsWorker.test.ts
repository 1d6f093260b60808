// The documents' worker served by the program's phone server, over http and
// https, in Chromium: it loads (the PDF library's chunks included) and writes
// the same bytes as the same code in Node.

import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { MovementsCsvWriter } from '../../desktop/movements/movementsList';
import { launchBrowser } from '../helpers/browser';
import { makeShopText } from '../helpers/shop';
import { startServe, type ServeProcess } from '../helpers/serveProcess';
import { documentsWorkerPath, sampleMovements, sampleNames, withoutDates, workerJobBody } from '../helpers/workerJob';

describe('the documents worker from the phone server', () => {
  let browser: Browser;
  let serve: ServeProcess;

  beforeAll(async () => {
    browser = await launchBrowser();
    serve = await startServe(makeShopText({ preset: 'tiny' }));
  });
  afterAll(async () => {
    await browser?.close();
    await serve?.stop();
  });

  const origins: [string, () => string][] = [
    ['http', () => serve.origin],
    ['https', () => serve.secureOrigin],
  ];

  test.each(origins)('over %s it writes the movements CSV and the report PDF', async (_scheme, origin) => {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    try {
      const page = await context.newPage();
      await page.goto(`${origin()}/`);
      const run = (job: string, header: unknown, items: unknown[], binary: boolean) =>
        page.evaluate(`(async () => { ${workerJobBody(documentsWorkerPath(), job, header, items, binary)} })()`) as Promise<{ replies: string[]; text: string }>;

      const writer = new MovementsCsvWriter({ names: sampleNames });
      writer.add(sampleMovements as never);
      const csv = await run('movementsCsv', { names: sampleNames }, sampleMovements, false);
      expect(csv.replies).toEqual(['ready', 'done']);
      const expected = new TextDecoder('utf-8', { ignoreBOM: true }).decode(writer.finish());
      expect(withoutDates(csv.text)).toBe(withoutDates(expected));
      expect(withoutDates(csv.text).match(/<fecha>/g)).toHaveLength(sampleMovements.length);

      const sales = [{ id: 's1', number: 'V-0042', items: [], total: 20, discount: 0, payment: 'qr', createdAt: '2026-03-02T14:00:00.000Z' }];
      const pdf = await run('reportPdf', { businessName: 'Tienda', label: 'Marzo', currency: 'Bs' }, sales, true);
      expect(pdf.replies).toEqual(['ready', 'done']);
      expect(pdf.text.startsWith('%PDF-')).toBe(true);
      expect(pdf.text).toContain('V-0042');
    } finally {
      await context.close();
    }
  });

  test('a job the worker does not know is refused, not answered with an empty file', async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.goto(`${serve.origin}/`);
      const result = (await page.evaluate(`(async () => { ${workerJobBody(documentsWorkerPath(), 'nada', {}, [], false)} })()`)) as { replies: string[]; text: string };
      expect(result).toEqual({ replies: ['failed', 'failed'], text: 'Trabajo no iniciado.' });
    } finally {
      await context.close();
    }
  });

  test('it reads a backup: the counts, then the document in slices; a backup nobody could manage is refused', async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.goto(`${serve.origin}/`);
      const read = (text: string) =>
        page.evaluate(
          async ({ path, text }) => {
            const worker = new Worker(path, { type: 'module' });
            try {
              const replies: { kind: string; items?: unknown[]; message?: string }[] = [];
              const done = new Promise<void>((resolve) => {
                worker.onmessage = (event) => {
                  replies.push(event.data);
                  if (event.data.kind === 'done' || event.data.kind === 'failed') resolve();
                };
              });
              worker.postMessage({ kind: 'open', job: 'backup' });
              const bytes = new TextEncoder().encode(text);
              worker.postMessage({ kind: 'read', bytes, sliceSize: 2 }, [bytes.buffer]);
              await done;
              return replies;
            } finally {
              worker.terminate();
            }
          },
          { path: documentsWorkerPath(), text },
        );

      const shop = JSON.parse(makeShopText({ preset: 'tiny' })) as { products: unknown[]; users: unknown[] };
      const replies = await read(`\ufeff${JSON.stringify(shop, null, 2)}`);
      expect(replies[0]).toEqual({ kind: 'ready' });
      expect(replies.at(-1)?.kind).toBe('done');
      const pieces = replies.filter((reply) => reply.kind === 'items').flatMap((reply) => reply.items ?? []) as Record<string, unknown>[];
      expect(pieces[0]).toMatchObject({ counts: { products: shop.products.length, users: shop.users.length } });
      expect(pieces.filter((piece) => piece.key === 'products')).toHaveLength(shop.products.length);

      expect((await read('{"products":[]}')).at(-1)).toEqual({
        kind: 'failed',
        message: 'El respaldo no tiene ningún usuario administrador; no se puede restaurar.',
      });
    } finally {
      await context.close();
    }
  });
});
