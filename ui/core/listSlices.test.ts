import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { listSlices } from './listSlices';

let clock = 0;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

test('queued lists are worked on in turn, each resumed until done; older ones beyond the kept are dropped', async () => {
  const calls: string[] = [];
  const left = new Map<readonly unknown[], number>();
  const names = new Map<readonly unknown[], string>();
  const list = (name: string, slices: number) => {
    const made: unknown[] = [];
    names.set(made, name);
    left.set(made, slices);
    return made;
  };
  // Each call takes the whole slice: one call per slice.
  const slices = listSlices((worked) => {
    clock += 5;
    calls.push(names.get(worked)!);
    const rest = left.get(worked)! - 1;
    left.set(worked, rest);
    return rest === 0;
  });
  const a = list('a', 2);
  const b = list('b', 1);
  const c = list('c', 1);
  slices.queue([a, b], 3);
  slices.queue([b, c], 2); // b once; a is dropped before it is done
  expect(calls).toEqual([]);
  vi.advanceTimersToNextTimer();
  expect(calls).toEqual(['b']); // b took its slice whole: c waits for the next
  await vi.runAllTimersAsync();
  expect(calls).toEqual(['b', 'c']);

  const d = list('d', 3);
  slices.queue([d], 1);
  vi.advanceTimersToNextTimer();
  expect(calls).toEqual(['b', 'c', 'd']); // one slice, then the page gets its turn
  await vi.runAllTimersAsync();
  expect(calls).toEqual(['b', 'c', 'd', 'd', 'd']);
});
