import { useCallback, useRef, useState } from 'react';
import { appStore } from '../../core';

/** Runs the store's retry of the failed read; tells whether the last attempt still failed. */
export function useRetryLoad(): { retry: () => Promise<void>; busy: boolean; stillFailing: boolean } {
  const [busy, setBusy] = useState(false);
  const [stillFailing, setStillFailing] = useState(false);
  const running = useRef(false);
  const retry = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setStillFailing(false);
    try {
      await appStore.getState().retryLoad();
    } catch {
      // the store keeps its message; the check below reports it
    } finally {
      running.current = false;
      setBusy(false);
      setStillFailing(appStore.getState().persistenceError !== null);
    }
  }, []);
  return { retry, busy, stillFailing };
}
