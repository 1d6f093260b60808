/**
 * Polls `probe` until it gives a value (anything but null, undefined, false or
 * ""), every `everyMs`; fails naming `what` after `timeoutMs`. A probe may be
 * asynchronous; one that throws counts as no value yet.
 */
export async function until<T>(
  what: string,
  probe: () => T | null | undefined | false | Promise<T | null | undefined | false>,
  timeoutMs = 30_000,
  everyMs = 200,
): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await Promise.resolve()
      .then(probe)
      .catch(() => undefined);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`Tiempo agotado esperando ${what}`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}
