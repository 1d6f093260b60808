import { memo, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { formatMoney, formatQty, type Product } from '../../core';

/** Height of one grid row: the 66 px button and the 10 px gap under it. */
const rowHeight = 76;
const extraWide = '(min-width: 1536px)';

function subscribeWide(onChange: () => void): () => void {
  const query = window.matchMedia(extraWide);
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

/** Two columns, three on extra-wide windows. */
function useColumnCount(): number {
  return useSyncExternalStore(
    subscribeWide,
    () => (window.matchMedia(extraWide).matches ? 3 : 2),
    () => 2,
  );
}

/** The nearest ancestor that scrolls vertically (the application's content column). */
function scrollParent(element: HTMLElement | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return document.scrollingElement instanceof HTMLElement ? document.scrollingElement : null;
}

export interface ProductGridProps {
  products: readonly Product[];
  /** Whether a product's button may add it (register open, stock left, not all of it in the cart). */
  canAdd: (product: Product) => boolean;
  onAdd: (product: Product) => void;
}

/**
 * The catalogue as a grid of buttons. Only the rows in and near the visible
 * part of the scrolling column are in the page, so a catalogue of tens of
 * thousands of products types and scrolls as fast as one of twenty. The
 * placeholder picture is a CSS background rather than an icon component, to
 * keep each button a handful of elements.
 */
export function ProductGrid({ products, canAdd, onAdd }: ProductGridProps) {
  const columns = useColumnCount();
  const gridRef = useRef<HTMLDivElement>(null);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [offset, setOffset] = useState(0);

  useLayoutEffect(() => {
    setScroller(scrollParent(gridRef.current));
  }, []);

  // Where the grid starts inside the scrolling column; it moves when a line
  // above it (the register warning, the scan message) comes or goes.
  useLayoutEffect(() => {
    const grid = gridRef.current;
    if (!grid || !scroller) return;
    const top = grid.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    if (Math.abs(top - offset) >= 1) setOffset(top);
  });

  const rowCount = Math.ceil(products.length / columns);
  const virtualizer = useVirtualizer({
    count: rowCount,
    getScrollElement: () => scroller,
    estimateSize: () => rowHeight,
    overscan: 2,
    scrollMargin: offset,
    initialRect: { width: 800, height: 900 },
  });

  const rows = virtualizer.getVirtualItems();
  return (
    <div ref={gridRef} data-sale-grid="" className="sale-grid" style={{ height: Math.max(0, rowCount * rowHeight - 10) }}>
      {rows.map((row) => {
        const first = row.index * columns;
        return (
          <div
            key={row.key}
            className="sale-grid__row"
            style={{ transform: `translateY(${row.start - offset}px)`, gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
          >
            {/* Keyed by place, not by product: while typing, the buttons stay and only their
                contents change, which costs far less than building new ones. */}
            {products.slice(first, first + columns).map((product, column) => (
              <ProductButton key={column} product={product} disabled={!canAdd(product)} onAdd={onAdd} />
            ))}
          </div>
        );
      })}
    </div>
  );
}

const ProductButton = memo(function ProductButton({
  product,
  disabled,
  onAdd,
}: {
  product: Product;
  disabled: boolean;
  onAdd: (product: Product) => void;
}) {
  return (
    <button type="button" className="sale-product" disabled={disabled} onClick={() => onAdd(product)}>
      {product.image ? (
        <img className="sale-product__picture" src={product.image} alt="" width={44} height={44} decoding="async" />
      ) : (
        <span className="sale-product__picture sale-product__picture--none" aria-hidden="true" />
      )}
      <span className="sale-product__main">
        <span className="sale-product__name">{product.name}</span>
        <span className="sale-product__price mk-num">{formatMoney(product.price)}</span>
      </span>
      <span className="sale-product__stock mk-num">
        {formatQty(product.stock)}
        <span className="sale-product__unit">{product.unit}</span>
      </span>
    </button>
  );
});
