import { useEffect, useLayoutEffect, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';

/**
 * The column the list scrolls in: the application's content column, else (a
 * list shown outside the shell) the nearest ancestor that scrolls vertically.
 * The content column is asked for by name because a table's wrapper that
 * scrolls sideways computes as scrolling vertically too.
 */
function scrollParent(element: HTMLElement | null): HTMLElement | null {
  const column = element?.closest<HTMLElement>('.mk-content');
  if (column) return column;
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return document.scrollingElement instanceof HTMLElement ? document.scrollingElement : null;
}

interface ScrollView {
  top: number;
  height: number;
}

/**
 * The rows of a list of equal-height rows that are in or near the visible
 * part of the scrolling column that holds it (the application's content
 * column). The list's position in the column is measured after every render,
 * since a line above it may come or go. Every row has the same height, so the visible ones
 * follow from the scroll position by division: nothing is measured or kept per
 * row. Returns the first and last row to draw, with `overscan` rows kept in
 * the page above and below the visible ones.
 */
export function useWindowedRows(
  listRef: RefObject<HTMLElement | null>,
  rowCount: number,
  rowHeight: number,
  overscan = 4,
): { first: number; last: number } {
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [offset, setOffset] = useState(0);
  const [view, setView] = useState<ScrollView>(() => ({ top: 0, height: typeof window === 'undefined' ? 900 : window.innerHeight }));

  useLayoutEffect(() => {
    setScroller(scrollParent(listRef.current));
  }, [listRef]);

  // Measured after every render (rows above may have changed height), in the
  // next frame: the browser lays the page out for that frame anyway, whereas
  // measuring here would lay it out inside the click or key that caused the
  // render, on a large shop a good part of its time. The offset is set only
  // when the list moved (before that frame is drawn), so it settles at once;
  // meanwhile the rows kept above and below cover the difference.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || !scroller) return;
    const frame = requestAnimationFrame(() => {
      const top = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      if (Math.abs(top - offset) >= 1) flushSync(() => setOffset(top));
    });
    return () => cancelAnimationFrame(frame);
  });

  useEffect(() => {
    if (!scroller) return;
    const update = () =>
      setView((current) =>
        current.top === scroller.scrollTop && current.height === scroller.clientHeight
          ? current
          : { top: scroller.scrollTop, height: scroller.clientHeight },
      );
    update();
    scroller.addEventListener('scroll', update, { passive: true });
    const resize = new ResizeObserver(update);
    resize.observe(scroller);
    return () => {
      scroller.removeEventListener('scroll', update);
      resize.disconnect();
    };
  }, [scroller]);

  const first = Math.max(0, Math.floor((view.top - offset) / rowHeight) - overscan);
  const last = Math.min(rowCount - 1, Math.ceil((view.top - offset + view.height) / rowHeight) + overscan);
  return { first, last };
}
