import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { HostSession } from '../helpers/webdriver';

describe('the paper of the next print, told to the real window', () => {
  let session: HostSession;
  let root: string;

  beforeAll(async () => {
    root = mkdtempSync(join(tmpdir(), 'merkabo-print-window-'));
    mkdirSync(join(root, 'programdata'), { recursive: true });
    session = await HostSession.start({ PROGRAMDATA: join(root, 'programdata'), XDG_DATA_HOME: join(root, 'xdg') });
    await session.waitFor('return typeof window.merkaboHost === "object" && document.readyState === "complete"');
  });

  afterAll(async () => {
    await session?.close();
    rmSync(root, { recursive: true, force: true });
  });

  test.each([
    [{ widthMm: 80, heightMm: 143, marginMm: 0 }, 'aceptado'],
    [{ widthMm: 210, heightMm: 297, marginMm: 15 }, 'aceptado'],
    [{ widthMm: 80, heightMm: 0, marginMm: 0 }, 'Tamaño de papel no válido: 80 × 0 mm con márgenes de 0 mm.'],
    [{ widthMm: 80, heightMm: 100, marginMm: 45 }, 'Tamaño de papel no válido: 80 × 100 mm con márgenes de 45 mm.'],
  ])('%j: %s', async (paper, expected) => {
    const answer = await session.execute<string>(
      'return window.merkaboHost.invoke("set_print_paper", arguments[0]).then(() => "aceptado", (e) => String(e))',
      [paper],
    );
    expect(answer).toBe(expected);
  });
});
