// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { applyStoredTextSize, textSizeKey } from './textSize';

type HostWindow = { merkaboHost?: { setZoom: (factor: number) => Promise<void> } };

/** A host whose zoom answers when the test says so. */
function slowHost() {
  const factors: number[] = [];
  let answer: (() => void) | undefined;
  let fail: ((reason: unknown) => void) | undefined;
  (window as HostWindow).merkaboHost = {
    setZoom: (factor) => {
      factors.push(factor);
      return new Promise<void>((resolve, reject) => {
        answer = resolve;
        fail = reject;
      });
    },
  };
  return { factors, answer: () => answer?.(), fail: (reason: unknown) => fail?.(reason) };
}

/** Whether the promise has settled once the pending callbacks have run. */
async function settled(promise: Promise<void>): Promise<boolean> {
  let done = false;
  void promise.then(() => {
    done = true;
  });
  await vi.advanceTimersByTimeAsync(0);
  return done;
}

describe('text size before the first screen', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    window.localStorage.setItem(textSizeKey, 'grande');
  });
  afterEach(() => {
    vi.useRealTimers();
    delete (window as HostWindow).merkaboHost;
    window.localStorage.clear();
  });

  test('waits until the host has zoomed the view to the stored level', async () => {
    const host = slowHost();
    const applied = applyStoredTextSize(1000);
    expect(host.factors).toEqual([1.3]);
    expect(await settled(applied)).toBe(false);
    await vi.advanceTimersByTimeAsync(500);
    expect(await settled(applied)).toBe(false);
    host.answer();
    expect(await settled(applied)).toBe(true);
  });

  test('a host that fails to zoom does not hold the start back', async () => {
    const host = slowHost();
    const applied = applyStoredTextSize(1000);
    host.fail('Sin vista');
    expect(await settled(applied)).toBe(true);
  });

  test('a host that never answers is waited for only up to the time limit', async () => {
    slowHost();
    const applied = applyStoredTextSize(1000);
    await vi.advanceTimersByTimeAsync(999);
    expect(await settled(applied)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await settled(applied)).toBe(true);
  });

  test('in a browser, without the host, there is nothing to wait for', async () => {
    expect(await settled(applyStoredTextSize(1000))).toBe(true);
  });
});
