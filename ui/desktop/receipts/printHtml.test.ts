// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setHostAccess } from '../../core';
import { frameRemovalDelayMs, printDelayMs, printFrameTitle, printHtml } from './printHtml';

const page = '<!DOCTYPE html><html lang="es"><head><meta charset="utf-8"><title>Ticket V-0001</title></head><body><p>Hola</p></body></html>';

function printFrame(): HTMLIFrameElement | null {
  return document.querySelector(`iframe[title="${printFrameTitle}"]`);
}

/** Waits, without moving the faked clock, until the written frame document has loaded. */
async function loaded(frame: HTMLIFrameElement) {
  for (let i = 0; i < 1000 && frame.contentDocument?.readyState !== 'complete'; i++) {
    await new Promise((resolve) => setImmediate(resolve));
  }
  expect(frame.contentDocument?.readyState).toBe('complete');
}

describe('printing from an invisible frame', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    document.body.innerHTML = '';
  });

  test('writes the page into a hidden frame, prints it 250 ms after loading and removes it 2000 ms later', async () => {
    const windowPrint = vi.spyOn(window, 'print').mockImplementation(() => {});
    const prepare = vi.fn();
    printHtml(page, { prepare });
    const frame = printFrame()!;
    expect(frame).not.toBeNull();
    expect(frame.style).toMatchObject({ position: 'fixed', right: '0px', bottom: '0px', width: '0px', height: '0px' });
    expect(frame.style.border === '0px' || frame.style.borderWidth === '0px' || frame.style.border.startsWith('0')).toBe(true);
    expect(frame.contentDocument!.title).toBe('Ticket V-0001');
    expect(frame.contentDocument!.body.textContent).toBe('Hola');

    const print = vi.fn();
    const focus = vi.fn();
    frame.contentWindow!.print = print;
    frame.contentWindow!.focus = focus;
    await loaded(frame);

    vi.advanceTimersByTime(printDelayMs - 1);
    expect(print).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(focus).toHaveBeenCalledTimes(1);
    expect(print).toHaveBeenCalledTimes(1);
    expect(prepare).toHaveBeenCalledWith(frame.contentDocument);
    expect(prepare.mock.invocationCallOrder[0]).toBeLessThan(print.mock.invocationCallOrder[0]);
    expect(focus.mock.invocationCallOrder[0]).toBeLessThan(print.mock.invocationCallOrder[0]);

    vi.advanceTimersByTime(frameRemovalDelayMs - 1);
    expect(printFrame()).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(printFrame()).toBeNull();
    expect(windowPrint).not.toHaveBeenCalled();
  });

  test('a print request that fails still removes the frame', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    printHtml(page);
    const frame = printFrame()!;
    frame.contentWindow!.focus = () => {};
    frame.contentWindow!.print = () => {
      throw new Error('sin impresora');
    };
    await loaded(frame);
    vi.advanceTimersByTime(printDelayMs + frameRemovalDelayMs);
    expect(printFrame()).toBeNull();
  });

  test('two prints in a row each get their own frame', async () => {
    printHtml(page);
    printHtml(page.replace('V-0001', 'V-0002'));
    const frames = [...document.querySelectorAll('iframe')];
    expect(frames.map((f) => f.contentDocument!.title)).toEqual(['Ticket V-0001', 'Ticket V-0002']);
    const prints = frames.map((f) => {
      f.contentWindow!.focus = () => {};
      return (f.contentWindow!.print = vi.fn());
    });
    await Promise.all(frames.map(loaded));
    vi.advanceTimersByTime(printDelayMs);
    prints.forEach((p) => expect(p).toHaveBeenCalledTimes(1));
    vi.advanceTimersByTime(frameRemovalDelayMs);
    expect(document.querySelectorAll('iframe')).toHaveLength(0);
  });

  test('without a frame document the whole window is printed and no frame stays behind', () => {
    const windowPrint = vi.spyOn(window, 'print').mockImplementation(() => {});
    // A document without a browsing context gives its frames no window.
    const detached = document.implementation.createHTMLDocument('sin ventana');
    printHtml(page, { host: detached });
    expect(detached.querySelector('iframe')).toBeNull();
    expect(windowPrint).toHaveBeenCalledTimes(1);
  });
});

describe('the paper told to the desktop host', () => {
  afterEach(() => {
    setHostAccess(null);
    document.body.innerHTML = '';
  });

  test.each([
    ['taken', async () => null],
    ['refused', async () => Promise.reject('Tamaño de papel no válido: 80 × 0 mm con márgenes de 0 mm.')],
  ])('the paper is told before printing; a paper the host %s still prints', async (_, answer) => {
    const calls: [string, unknown][] = [];
    setHostAccess((name, args) => {
      calls.push([name, args]);
      return answer();
    });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const paper = { widthMm: 80, heightMm: 120, marginMm: 0 };
    printHtml(page, { paper: () => paper });
    const frame = printFrame()!;
    const print = vi.fn();
    frame.contentWindow!.print = print;
    await loaded(frame);
    await vi.waitFor(() => expect(print).toHaveBeenCalledTimes(1), { timeout: 2000 });
    expect(calls).toEqual([['set_print_paper', paper]]);
    expect(logged.mock.calls.flat().join(' ').includes('Tamaño de papel no válido')).toBe(_ === 'refused');
    logged.mockRestore();
  });
});
