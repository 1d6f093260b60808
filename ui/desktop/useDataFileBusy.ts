import { useEffect, useState } from 'react';
import { askDataFileBusy } from '../core';

/** How often the start-up screen asks whether its read waits on another program. */
const askEveryMs = 500;

/**
 * True while the desktop host's read of the data file has been waiting for a
 * lock another program holds for long enough to say so; asked while mounted.
 */
export function useDataFileBusy(): boolean {
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    let timer: number | undefined;
    const ask = async () => {
      const now = await askDataFileBusy();
      if (!live) return;
      setBusy(now);
      timer = window.setTimeout(() => void ask(), askEveryMs);
    };
    void ask();
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, []);
  return busy;
}
