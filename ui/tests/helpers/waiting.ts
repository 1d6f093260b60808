/**
 * Polls `probe` until it gives a value (anything but null, undefined, false or
 * ""), every `everyMs`; fails naming `what` after `timeoutMs`.
 */
export async function until<T>(what: string, probe: () => T | null | undefined | false, timeoutMs = 30_000, everyMs = 200): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`Tiempo agotado esperando ${what}`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}
