// Runs one of the desktop's document jobs on the built worker, in a page: the
// worker as the window and the servers serve it, spoken to as the page does.

import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { uiDist } from './paths';

/** The built worker's address on the interface's own origin ("/assets/documents.worker-….js"). */
export function documentsWorkerPath(): string {
  const name = readdirSync(join(uiDist, 'assets')).find((file) => /^documents\.worker-.*\.js$/.test(file));
  if (!name) throw new Error('ui/dist no tiene el worker de documentos: compile primero');
  return `/assets/${name}`;
}

/**
 * The body of an async page function that runs `job` on a new worker from
 * `path` and gives the file as text (Latin-1 for a PDF, UTF-8 otherwise),
 * with how many messages it took.
 */
export function workerJobBody(path: string, job: string, header: unknown, items: unknown[], binary: boolean): string {
  return `
    const worker = new Worker(${JSON.stringify(path)}, { type: 'module' });
    try {
      const replies = [];
      const next = () => new Promise((resolve, reject) => {
        worker.onmessage = (event) => resolve(event.data);
        worker.onerror = (event) => reject(new Error('el worker falló: ' + (event.message || 'sin mensaje')));
      });
      let reply = next();
      worker.postMessage({ kind: 'begin', job: ${JSON.stringify(job)}, header: ${JSON.stringify(header)} });
      replies.push((await reply).kind);
      const items = ${JSON.stringify(items)};
      for (let i = 0; i < items.length; i += 2) worker.postMessage({ kind: 'add', items: items.slice(i, i + 2) });
      reply = next();
      worker.postMessage({ kind: 'finish' });
      const done = await reply;
      replies.push(done.kind);
      if (done.kind !== 'done') return { replies, text: done.message };
      const text = new TextDecoder(${binary ? "'latin1'" : "'utf-8'"}, { ignoreBOM: true }).decode(done.bytes);
      return { replies, text };
    } finally {
      worker.terminate();
    }`;
}

export const sampleMovements = [
  { id: 'm1', productId: 'p1', type: 'in', qty: 5, note: 'Compra', createdAt: '2026-03-02T14:00:00.000Z' },
  { id: 'm2', productId: 'p2', type: 'out', qty: 2, note: '=SUM(A1)', createdAt: '2026-03-03T14:00:00.000Z' },
  // As a phone writes it, at the end of the list.
  { id: 'm3', productId: 'p1', tipo: 'salida', type: 'salida', cantidad: 1, qty: 1, createdAt: '2026-03-04T14:00:00.000Z' },
  { id: 'm4', productId: 'gone', type: 'adjust', qty: -1.5, note: 'Conteo', createdAt: '2026-03-01T14:00:00.000Z' },
];
export const sampleNames: [string, string][] = [
  ['p1', 'Café «Alto» ñandú'],
  ['p2', '+Pan, de "casa"'],
];

/**
 * The CSV with each row's date field (quoted: "4/3/2026, 14:00:00") replaced:
 * the web view and Node may word a time differently for es-BO (14:00:00 or
 * 2:00:00 p. m.), which is the engine's, not the worker's doing.
 */
export function withoutDates(csv: string): string {
  return csv.replace(/^(\ufeff?)"\d{1,2}\/\d{1,2}\/\d{4}, [^"]+"/gm, '$1<fecha>');
}
