import { useEffect, useState } from 'react';
import { localDateKey } from '../core';

/**
 * Longest wait between two looks at the clock. Timers do not run while the
 * computer sleeps and the clock can be set by hand, so the day is checked
 * again at least this often, besides at the coming local midnight.
 */
const recheckMs = 60_000;

function untilNextDay(now: Date): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime() - now.getTime();
}

/** Today's local date key (as 2024-03-05); it changes at local midnight while the screen stays open. */
export function useTodayKey(): string {
  const [today, setToday] = useState(() => localDateKey(new Date()));
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout>;
    const schedule = () => {
      timer = setTimeout(
        () => {
          setToday(localDateKey(new Date()));
          schedule();
        },
        Math.min(untilNextDay(new Date()), recheckMs),
      );
    };
    setToday(localDateKey(new Date()));
    schedule();
    return () => clearTimeout(timer);
  }, []);
  return today;
}
