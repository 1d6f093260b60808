// Work on long lists done a slice at a time between other work, each slice
// short enough not to hold the page up.

/** How long one slice runs. */
const SLICE_MS = 4;

export interface ListSlices {
  /**
   * Queues the lists (those already queued stay once), keeps only the newest
   * `keep`, and starts the slices when they are not running.
   */
  queue(lists: Iterable<readonly unknown[]>, keep: number): void;
}

/**
 * Slices that run `work` on each queued list in turn: `work` goes on from
 * where it left that list, for at most the time it is given, and says whether
 * it finished.
 */
export function listSlices(work: (list: readonly unknown[], budgetMs: number) => boolean): ListSlices {
  const waiting: (readonly unknown[])[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  const slice = (): void => {
    timer = null;
    const started = performance.now();
    while (waiting.length > 0) {
      const left = SLICE_MS - (performance.now() - started);
      if (left <= 0 || !work(waiting[0], left)) break;
      waiting.shift();
    }
    if (waiting.length > 0) timer = setTimeout(slice, 0);
  };
  return {
    queue(lists, keep) {
      for (const list of lists) if (!waiting.includes(list)) waiting.push(list);
      // Lists of older documents that are not done yet are not needed any more.
      while (waiting.length > keep) waiting.shift();
      if (waiting.length > 0 && timer === null) timer = setTimeout(slice, 0);
    },
  };
}
