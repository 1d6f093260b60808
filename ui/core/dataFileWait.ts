// What the start-up screen says while the data file is held by another
// program: the host tells how long its read has been waiting for the lock.

import { hostInvoke, type HostInvoke } from './host';

/** How long a read may wait for the data file before the start-up screen says why. */
export const DATA_FILE_WAIT_NOTICE_MS = 2000;
export const DATA_FILE_BUSY_MESSAGE = 'Esperando el archivo de datos; otro programa lo está usando…';

/**
 * The host's answer to get_data_file_wait read as the milliseconds waited so
 * far, or null when nothing waits (or the answer is not one it gives).
 */
export function dataFileWaitMs(answer: unknown): number | null {
  if (!answer || typeof answer !== 'object') return null;
  const { waiting, waited_ms: waited } = answer as { waiting?: unknown; waited_ms?: unknown };
  if (waiting !== true || typeof waited !== 'number' || !Number.isFinite(waited) || waited < 0) return null;
  return waited;
}

/** True when a read has waited long enough on another program's lock to say so. */
export function dataFileBusy(answer: unknown): boolean {
  const waited = dataFileWaitMs(answer);
  return waited !== null && waited >= DATA_FILE_WAIT_NOTICE_MS;
}

/** Asks the desktop host; false in a browser or when it cannot answer. */
export async function askDataFileBusy(invoke: HostInvoke | null = hostInvoke()): Promise<boolean> {
  if (!invoke) return false;
  try {
    return dataFileBusy(await invoke('get_data_file_wait', {}));
  } catch {
    return false;
  }
}
