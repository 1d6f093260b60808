import { gzipSync } from 'node:zlib';
import { describe, expect, test, vi } from 'vitest';
import { readJob, runJob, serveJobs, type JobBuilder, type JobProgress } from './offMain';

/** Joins the items it is fed with the slice boundaries marked: "a,b|c". */
function joiner(header: { prefix: string }): JobBuilder<string> {
  const slices: string[] = [];
  return {
    add: (items) => slices.push(items.join(',')),
    finish: () => new TextEncoder().encode(header.prefix + slices.join('|')),
  };
}

const table = {
  join: joiner,
  refuse: (): JobBuilder<string> => ({
    add: () => {
      throw new Error('Registro no válido.');
    },
    finish: () => new Uint8Array(),
  }),
};

const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

describe('a job run on the page (no worker here)', () => {
  test.each<[string, number, string]>([
    ['slices of 2', 2, '>a,b|c,d|e'],
    ['one slice', 10, '>a,b,c,d,e'],
    ['one item a slice', 1, '>a|b|c|d|e'],
  ])('%s: every item once, in order, with progress after each slice', async (_label, sliceSize, expected) => {
    const heard: JobProgress[] = [];
    const bytes = await runJob({ job: 'join', header: { prefix: '>' }, items: ['a', 'b', 'c', 'd', 'e'], startWorker: null, table, total: 5, sliceSize, onProgress: (p) => heard.push(p) });
    expect(text(bytes)).toBe(expected);
    expect(heard.at(-1)).toEqual({ done: 5, total: 5 });
    expect(heard).toHaveLength(Math.ceil(5 / sliceSize));
  });

  test('items from an async generator are read once', async () => {
    let made = 0;
    async function* items() {
      for (const item of ['x', 'y', 'z']) {
        made++;
        yield item;
      }
    }
    expect(text(await runJob({ job: 'join', header: { prefix: '' }, items: items(), startWorker: null, table, sliceSize: 2 }))).toBe('x,y|z');
    expect(made).toBe(3);
  });

  test.each([
    ['a job nobody knows', 'nada', 'Trabajo desconocido: nada'],
    ['a builder that refuses an item', 'refuse', 'Registro no válido.'],
  ])('%s is refused with its message', async (_label, job, message) => {
    await expect(runJob({ job, header: {}, items: ['a'], startWorker: null, table })).rejects.toThrow(message);
  });

  test('a worker that cannot start leaves the job to the page', async () => {
    // Node has no Worker: pretend there is one, whose start fails as a blocked script's would.
    const scope = globalThis as { Worker?: unknown };
    scope.Worker = class {};
    let tried = 0;
    const bytes = await runJob({
      job: 'join',
      header: { prefix: '#' },
      items: ['a', 'b'],
      startWorker: () => {
        tried++;
        throw new Error('no se puede cargar');
      },
      table,
    }).finally(() => delete scope.Worker);
    expect(text(bytes)).toBe('#a,b');
    expect(tried).toBe(1);
  });
});

const encode = (text: string) => new TextEncoder().encode(text);

describe('a reading job', () => {
  const readers = {
    // One item per word; a word "mal" is refused.
    words: function* (bytes: Uint8Array) {
      for (const word of new TextDecoder().decode(bytes).split(' ')) {
        if (word === 'mal') throw new Error('Palabra no válida.');
        yield word;
      }
    },
  };

  // The host may send a large file gzip-compressed; the reader gets the text either way.
  const gzip = (text: string) => new Uint8Array(gzipSync(text));

  test.each([
    ['as they are', encode('a b c')],
    ['gzip-compressed', gzip('a b c')],
  ])('on the page, bytes %s: every item once, in order', async (_label, bytes) => {
    expect(await readJob({ job: 'words', bytes, startWorker: null, readers })).toEqual(['a', 'b', 'c']);
  });

  test.each([
    ['a reader that refuses', 'words', encode('a mal'), 'Palabra no válida.'],
    ['a job nobody knows', 'nada', encode('a'), 'Trabajo desconocido: nada'],
    ['a damaged gzip', 'words', gzip('a b c').slice(0, 12), 'No se pudo leer el archivo.'],
  ])('on the page, %s is refused with its message', async (_label, job, bytes, message) => {
    await expect(readJob({ job, bytes, startWorker: null, readers })).rejects.toThrow(message);
  });

  const sliced = [{ kind: 'items', items: ['a', 'b'] }, { kind: 'items', items: ['c', 'd'] }, { kind: 'items', items: ['e'] }, { kind: 'done', bytes: new Uint8Array() }];
  test.each<[string, Uint8Array, unknown[]]>([
    ['slices of two, then done', encode('a b c d e'), sliced],
    ['the same from gzip-compressed bytes', gzip('a b c d e'), sliced],
    ['a refusal after a slice', encode('a b mal'), [{ kind: 'items', items: ['a', 'b'] }, { kind: 'failed', message: 'Palabra no válida.' }]],
    ['a damaged gzip refused', gzip('a b c d e').slice(0, 12), [{ kind: 'failed', message: 'No se pudo leer el archivo.' }]],
  ])('on the worker: %s', async (_label, bytes, expected) => {
    const posted: unknown[] = [];
    const scope = { onmessage: null as ((event: MessageEvent) => void) | null, postMessage: (message: unknown) => posted.push(message) };
    serveJobs({}, readers, scope);
    scope.onmessage?.({ data: { kind: 'open', job: 'words' } } as MessageEvent);
    scope.onmessage?.({ data: { kind: 'read', bytes, sliceSize: 2 } } as MessageEvent);
    await vi.waitFor(() => expect(posted).toEqual([{ kind: 'ready' }, ...expected]));
  });

  test('on the worker, a reading job nobody knows is refused before the bytes are sent', () => {
    const posted: unknown[] = [];
    const scope = { onmessage: null as ((event: MessageEvent) => void) | null, postMessage: (message: unknown) => posted.push(message) };
    serveJobs({}, readers, scope);
    scope.onmessage?.({ data: { kind: 'open', job: 'nada' } } as MessageEvent);
    expect(posted).toEqual([{ kind: 'failed', message: 'Trabajo desconocido: nada' }]);
  });
});

test('a long text result goes back to the page in pieces that join to the whole text', () => {
  const long = 'ñ'.repeat(2_500_000);
  const posted: { kind: string; part?: string; bytes?: unknown }[] = [];
  const scope = { onmessage: null as ((event: MessageEvent) => void) | null, postMessage: (message: never) => posted.push(message) };
  serveJobs({ long: () => ({ add: () => {}, finish: () => long }) }, {}, scope);
  for (const data of [{ kind: 'begin', job: 'long', header: {} }, { kind: 'add', items: [1] }, { kind: 'finish' }]) {
    scope.onmessage?.({ data } as MessageEvent);
  }
  expect(posted.map((message) => message.kind)).toEqual(['ready', 'text', 'text', 'done']);
  expect(posted.map((message) => message.part ?? message.bytes ?? '').join('')).toBe(long);
});
