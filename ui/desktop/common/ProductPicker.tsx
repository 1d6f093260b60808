import { useId, useMemo, useRef, useState, type KeyboardEvent, type UIEvent } from 'react';
import { Search } from 'lucide-react';
import { formatQty, type Product } from '../../core';
import { looksLikeBarcode, productByCode, productSearchIndex, searchProducts } from './productSearch';
import './common.css';

/** Height of one option: name line and detail line. */
const rowHeight = 48;
/** Options visible without scrolling. */
const visibleRows = 6;
/** Options kept in the page above and below the visible ones. */
const overscan = 4;

export interface ProductPickerProps {
  products: readonly Product[];
  /** Called with the product chosen by click, Enter on an option, or a barcode reader's code + Enter. */
  onPick: (product: Product) => void;
  /** Products not offered (already on the list being built). */
  excludeIds?: Iterable<string>;
  /** The product chosen so far, shown in the field while nobody types in it; none for a picker that adds. */
  selected?: Product | null;
  placeholder?: string;
  autoFocus?: boolean;
  /** Accessible name of the search field. */
  ariaLabel?: string;
  id?: string;
  disabled?: boolean;
  /** The second line of an option; the code and the stock by default. */
  detail?: (product: Product) => string;
}

function defaultDetail(product: Product): string {
  const code = typeof product.sku === 'string' && product.sku.trim() ? `${product.sku.trim()} · ` : '';
  return `${code}Stock: ${formatQty(product.stock)} ${product.unit ?? ''}`.trim();
}

/**
 * A search field over the catalogue with a list of matches under it: type part
 * of a name or a code and click or press Enter, or let a barcode reader type a
 * code and Enter. Only the options in view are in the page, so thousands of
 * products type as fast as ten. Nothing is chosen until the user chooses.
 */
export function ProductPicker({
  products,
  onPick,
  excludeIds,
  selected,
  placeholder = 'Buscar producto por nombre o código',
  autoFocus,
  ariaLabel = 'Buscar producto',
  id,
  disabled,
  detail = defaultDetail,
}: ProductPickerProps) {
  const listId = useId();
  const optionPrefix = useId();
  const [query, setQuery] = useState('');
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const [scrollTop, setScrollTop] = useState(0);
  const [message, setMessage] = useState('');
  const listRef = useRef<HTMLDivElement>(null);

  const index = useMemo(() => productSearchIndex(products), [products]);
  const excludedKey = excludeIds ? Array.from(excludeIds).join('\n') : '';
  const excluded = useMemo(() => new Set(excludedKey ? excludedKey.split('\n') : []), [excludedKey]);
  const matches = useMemo(() => searchProducts(index, query, excluded), [index, query, excluded]);

  const showList = open && !disabled;
  const listHeight = Math.min(matches.length, visibleRows) * rowHeight;
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(matches.length - 1, Math.ceil((scrollTop + listHeight) / rowHeight) + overscan);

  const reset = () => {
    setQuery('');
    setActive(-1);
    setScrollTop(0);
    if (listRef.current) listRef.current.scrollTop = 0;
  };

  const pick = (product: Product) => {
    reset();
    setOpen(false);
    setMessage('');
    onPick(product);
  };

  /** Moves the highlight and scrolls the list so the highlighted option is in view. */
  const moveTo = (next: number) => {
    setActive(next);
    const list = listRef.current;
    if (!list || next < 0) return;
    const top = next * rowHeight;
    if (top < list.scrollTop) list.scrollTop = top;
    else if (top + rowHeight > list.scrollTop + listHeight) list.scrollTop = top + rowHeight - listHeight;
    setScrollTop(list.scrollTop);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    switch (event.key) {
      case 'ArrowDown':
        event.preventDefault();
        setOpen(true);
        if (matches.length > 0) moveTo(Math.min(matches.length - 1, active + 1));
        return;
      case 'ArrowUp':
        event.preventDefault();
        if (matches.length > 0) moveTo(Math.max(0, active - 1));
        return;
      case 'Home':
      case 'End':
        if (!showList || matches.length === 0) return;
        event.preventDefault();
        moveTo(event.key === 'Home' ? 0 : matches.length - 1);
        return;
      case 'Escape':
        if (!showList && query === '') return; // let the dialog close
        event.preventDefault();
        event.stopPropagation();
        event.nativeEvent.stopImmediatePropagation();
        reset();
        setOpen(false);
        return;
      case 'Enter': {
        // Enter never submits the form around the picker.
        event.preventDefault();
        const text = event.currentTarget.value;
        const byCode = productByCode(index, text);
        if (byCode && !excluded.has(byCode.id)) return pick(byCode);
        if (byCode) {
          setMessage(`«${byCode.name}» ya está en la lista.`);
          reset();
          return;
        }
        if (active >= 0 && active < matches.length) return pick(matches[active]);
        if (looksLikeBarcode(text)) {
          setMessage(`No se encontró producto con código «${text.trim()}».`);
          reset();
          return;
        }
        if (text.trim() && matches.length === 1) return pick(matches[0]);
        setOpen(true);
        return;
      }
      default:
    }
  };

  const shownValue = open || query !== '' || !selected ? query : String(selected.name ?? '');

  return (
    <div className="product-picker">
      <div className="mk-search">
        <Search className="mk-search__icon" size={16} aria-hidden="true" />
        <input
          id={id}
          className="mk-input mk-search__input product-picker__input"
          type="text"
          role="combobox"
          aria-label={ariaLabel}
          aria-expanded={showList}
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={showList && active >= 0 ? `${optionPrefix}-${active}` : undefined}
          autoComplete="off"
          spellCheck={false}
          autoFocus={autoFocus}
          disabled={disabled}
          placeholder={selected && open ? String(selected.name ?? '') : placeholder}
          value={shownValue}
          onChange={(event) => {
            setQuery(event.target.value);
            setOpen(true);
            setMessage('');
            setActive(-1);
            setScrollTop(0);
            if (listRef.current) listRef.current.scrollTop = 0;
          }}
          onClick={() => setOpen(true)}
          onBlur={() => {
            setOpen(false);
            setQuery('');
            setActive(-1);
          }}
          onKeyDown={onKeyDown}
        />
      </div>
      {showList && (
        <div
          ref={listRef}
          id={listId}
          role="listbox"
          aria-label={ariaLabel}
          className="product-picker__list"
          style={{ height: matches.length === 0 ? undefined : listHeight }}
          onScroll={(event: UIEvent<HTMLDivElement>) => setScrollTop(event.currentTarget.scrollTop)}
          // Keep the focus in the field while an option is pressed.
          onMouseDown={(event) => event.preventDefault()}
        >
          {matches.length === 0 ? (
            <div className="product-picker__none">Sin resultados.</div>
          ) : (
            <div style={{ height: matches.length * rowHeight, position: 'relative' }}>
              {matches.slice(first, last + 1).map((product, offset) => {
                const at = first + offset;
                return (
                  <div
                    key={at - first}
                    id={`${optionPrefix}-${at}`}
                    role="option"
                    aria-selected={at === active}
                    className={at === active ? 'product-picker__option product-picker__option--active' : 'product-picker__option'}
                    style={{ transform: `translateY(${at * rowHeight}px)`, height: rowHeight }}
                    onMouseMove={() => at !== active && setActive(at)}
                    onClick={() => pick(product)}
                  >
                    <span className="product-picker__name">{product.name}</span>
                    <span className="product-picker__detail mk-num">{detail(product)}</span>
                  </div>
                );
              })}
            </div>
          )}
        </div>
      )}
      {message && (
        <p className="product-picker__message" role="status">
          {message}
        </p>
      )}
    </div>
  );
}
