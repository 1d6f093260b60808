// The documents' worker in the real window: it loads from the program's own
// scheme (module chunks of the PDF library included) and writes the same
// bytes as the same code in Node.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { MovementsCsvWriter } from '../../desktop/movements/movementsList';
import { runInPage } from '../helpers/coreBundle';
import { makeShopText } from '../helpers/shop';
import { HostSession } from '../helpers/webdriver';
import { documentsWorkerPath, sampleMovements, sampleNames, withoutDates, workerJobBody } from '../helpers/workerJob';

let root: string;
let session: HostSession;

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'merkabo-worker-'));
  const folder = join(root, 'programdata', 'Merkabo VIZ Rari');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'data.json'), makeShopText({ preset: 'tiny' }));
  session = await HostSession.start({ PROGRAMDATA: join(root, 'programdata'), XDG_DATA_HOME: join(root, 'xdg') });
  await session.waitFor('return typeof window.merkaboHost === "object" && document.readyState === "complete"');
});

afterAll(async () => {
  await session?.close().catch(() => undefined);
  rmSync(root, { recursive: true, force: true });
});

test('the page is on the program\'s own scheme', async () => {
  expect(await session.execute<string>('return location.protocol')).toBe('merkabo:');
});

test('the movements CSV written by the worker is the one Node writes', async () => {
  const writer = new MovementsCsvWriter({ names: sampleNames });
  writer.add(sampleMovements as never);
  const expected = new TextDecoder('utf-8', { ignoreBOM: true }).decode(writer.finish());
  const result = await runInPage<{ replies: string[]; text: string }>(
    session,
    workerJobBody(documentsWorkerPath(), 'movementsCsv', { names: sampleNames }, sampleMovements, false),
  );
  expect(result.replies).toEqual(['ready', 'done']);
  expect(withoutDates(result.text)).toBe(withoutDates(expected));
  expect(withoutDates(result.text).match(/<fecha>/g)).toHaveLength(sampleMovements.length);
  expect(result.text.startsWith('\ufeffFecha,Producto,Tipo,Cantidad,Nota')).toBe(true);
});

test('the report PDF, whose library loads in pieces, is written by the worker', async () => {
  const sales = [{ id: 's1', number: 'V-0042', items: [{ productId: 'p1', name: 'Café', qty: 2, unitPrice: 10 }], total: 20, discount: 0, payment: 'efectivo', createdAt: '2026-03-02T14:00:00.000Z' }];
  const result = await runInPage<{ replies: string[]; text: string }>(
    session,
    workerJobBody(documentsWorkerPath(), 'reportPdf', { businessName: 'Tienda', label: 'Marzo', currency: 'Bs' }, sales, true),
  );
  expect(result.replies).toEqual(['ready', 'done']);
  expect(result.text.startsWith('%PDF-')).toBe(true);
  expect(result.text).toContain('Reporte de ventas');
});
