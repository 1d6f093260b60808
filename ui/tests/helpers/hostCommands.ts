import { execFile } from 'node:child_process';
import type { BrowserContext } from 'playwright-core';
import { hostBinary } from './paths';

/**
 * Gives pages of a Chromium context the desktop host's command bridge, with
 * every command run by the real host program (`merkabo-viz invoke`) in the
 * given environment (set PROGRAMDATA to a temporary folder). The interface then
 * runs as it does inside the desktop window, on the real data file, which also
 * lifts the browser's few-megabyte local-storage limit for large shops.
 *
 * Arguments travel on the program's standard input, so whole documents fit.
 */
export async function useRealHostCommands(
  context: BrowserContext,
  env: Record<string, string>,
  options: { before?: (name: string) => Promise<void> | undefined } = {},
): Promise<void> {
  await context.exposeBinding('__merkaboInvoke', async (_source, name: string, argsText: string) => {
    // A test may hold a command back, as a slow host would.
    await options.before?.(name);
    return new Promise<{ ok: boolean; text: string }>((resolve) => {
      const child = execFile(
        hostBinary,
        ['invoke', name, '-'],
        { env: { ...process.env, ...env }, maxBuffer: 1024 * 1024 * 1024, encoding: 'utf8' },
        (error, stdout, stderr) => {
          if (error) resolve({ ok: false, text: stderr.trim() || error.message });
          else resolve({ ok: true, text: stdout });
        },
      );
      child.stdin!.end(argsText);
    });
  });
  await context.addInitScript(() => {
    type Reply = { ok: boolean; text: string };
    const call = (window as unknown as { __merkaboInvoke: (name: string, args: string) => Promise<Reply> }).__merkaboInvoke;
    (window as unknown as { merkaboHost: unknown }).merkaboHost = {
      invoke: async (name: string, args: unknown) => {
        // Bytes as arrays of numbers: the form the command line takes.
        const text = JSON.stringify(args ?? {}, (_key, value: unknown) =>
          ArrayBuffer.isView(value) ? Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength)) : value,
        );
        const reply = await call(name, text);
        if (!reply.ok) throw reply.text;
        return JSON.parse(reply.text);
      },
      setZoom: () => {},
    };
  });
}
