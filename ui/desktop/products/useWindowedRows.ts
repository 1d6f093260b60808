import { useEffect, useLayoutEffect, useState, type RefObject } from 'react';

/** Rows kept in the page above and below the visible ones. */
const overscan = 4;

interface ScrollView {
  top: number;
  height: number;
}

/**
 * The rows of a list of equal-height rows that are in or near the visible
 * part of the application's scrolling content column: the list's element is
 * found inside it, and its position is measured after every render (a line
 * above it may come or go). Returns the first and last row to draw.
 */
export function useWindowedRows(listRef: RefObject<HTMLElement | null>, rowCount: number, rowHeight: number): { first: number; last: number } {
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [offset, setOffset] = useState(0);
  const [view, setView] = useState<ScrollView>(() => ({ top: 0, height: typeof window === 'undefined' ? 900 : window.innerHeight }));

  useLayoutEffect(() => {
    const element = listRef.current;
    const column = element?.closest<HTMLElement>('.mk-content') ?? (document.scrollingElement as HTMLElement | null);
    setScroller(column);
  }, [listRef]);

  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || !scroller) return;
    const top = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    if (Math.abs(top - offset) >= 1) setOffset(top);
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
