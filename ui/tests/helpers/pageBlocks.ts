// How long a page's main thread was blocked, for the benchmarks that drive the
// real window: a timer asked for every 10 ms, and the longest it came late.
// Under Xvfb the window draws a frame only every 150-200 ms even when the page
// does nothing, so the gap between frames cannot show a shorter stall; the
// timer's lateness can (a few milliseconds when idle).

/** Script for WebDriver's execute: starts the timer once, and starts counting again from now. */
export const WATCH_MAIN_THREAD = `
  if (!window.__blocks) {
    window.__blocks = { last: performance.now(), longest: 0 };
    const beat = () => {
      const now = performance.now();
      window.__blocks.longest = Math.max(window.__blocks.longest, now - window.__blocks.last - 10);
      window.__blocks.last = now;
      setTimeout(beat, 10);
    };
    setTimeout(beat, 10);
  }
  window.__blocks.longest = 0;
  window.__blocks.last = performance.now();
  return true;`;

/** Script for WebDriver's execute: the longest block in milliseconds since WATCH_MAIN_THREAD. */
export const LONGEST_BLOCK = 'return Math.max(0, window.__blocks.longest)';
