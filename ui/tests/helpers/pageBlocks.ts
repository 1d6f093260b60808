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

/**
 * Script for WebDriver's execute: the page records the longest gap between two
 * animation frames from now on (the watch starts once, the count again each time).
 */
export const FRAME_GAPS = `
  if (!window.__gaps) {
    window.__gaps = { last: performance.now(), longest: 0 };
    const tick = (now) => { window.__gaps.longest = Math.max(window.__gaps.longest, now - window.__gaps.last); window.__gaps.last = now; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  }
  window.__gaps.longest = 0;
  window.__gaps.last = performance.now();
  return true;`;

/** Script for WebDriver's execute: the longest gap between frames in milliseconds since FRAME_GAPS. */
export const LONGEST_GAP = 'return window.__gaps.longest';
