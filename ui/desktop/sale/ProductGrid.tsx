import { memo, useRef, useState, useSyncExternalStore } from 'react';
import { formatMoney, formatQty, type Product } from '../../core';
import { Tooltip } from '../../shared/elements';
import { useWindowedRows } from '../common/useWindowedRows';

/** Height of one grid row: the 66 px button and the 10 px gap under it. */
const rowHeight = 76;
/** Rows kept in the page above and below the visible ones. */
const overscan = 2;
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
  const rowCount = Math.ceil(products.length / columns);
  const { first: firstRow, last: lastRow } = useWindowedRows(gridRef, rowCount, rowHeight, overscan);
  const rows: number[] = [];
  for (let row = firstRow; row <= lastRow; row++) rows.push(row);

  return (
    <div ref={gridRef} data-sale-grid="" className="sale-grid" style={{ height: Math.max(0, rowCount * rowHeight - 10) }}>
      {rows.map((row) => {
        const first = row * columns;
        return (
          <div
            key={row}
            className="sale-grid__row"
            style={{ transform: `translateY(${row * rowHeight}px)`, gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
          >
            {/* Rows are keyed by their number and buttons by their column, not by product:
                while typing, the rows in view keep their numbers, so the buttons stay and only
                their contents change, which costs far less than building new ones. */}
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
  // The whole name shows on hover only when the button cuts it.
  const [cut, setCut] = useState(false);
  const measure = (button: HTMLElement) => {
    const name = button.querySelector<HTMLElement>('.sale-product__name');
    setCut(name !== null && name.scrollWidth > name.clientWidth);
  };
  return (
    <Tooltip label={String(product.name)} disabled={!cut}>
      <button
        type="button"
        className="sale-product"
        disabled={disabled}
        onClick={() => onAdd(product)}
        onMouseEnter={(event) => measure(event.currentTarget)}
        onFocus={(event) => measure(event.currentTarget)}
      >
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
    </Tooltip>
  );
});
