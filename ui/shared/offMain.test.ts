import { describe, expect, test } from 'vitest';
import { runJob, type JobBuilder, type JobProgress } from './offMain';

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
