import { memo, startTransition, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useWindowVirtualizer } from '@tanstack/react-virtual';
import { ArrowUpDown, Barcode, PackageOpen, Plus, ScanLine, Search, ShoppingCart, X } from 'lucide-react';
import { formatQty } from '../core';
import { productPhotoPath, type Catalog, type PhoneProduct, type PhoneUser } from './api';
import { haptic } from './haptics';
import {
  can,
  canAddProducts,
  filtersActive,
  fixed2,
  looksLikeCode,
  matchesCode,
  searchRows,
  stockBadge,
  visibleProducts,
  type CartLine,
  type StockFilter,
} from './logic';

export interface InventoryProps {
  catalog: Catalog | null;
  user: PhoneUser;
  search: string;
  setSearch: (text: string) => void;
  category: string;
  setCategory: (id: string) => void;
  stockFilter: StockFilter;
  setStockFilter: (filter: StockFilter) => void;
  scanned: string | null;
  clearScanned: () => void;
  highlighted: string | null;
  onScan: () => void;
  onNewProduct: (code: string | null) => void;
  onAdjust: (product: PhoneProduct) => void;
  onAdd: (product: PhoneProduct) => boolean;
  cart: CartLine[];
}

const ROW_HEIGHT = 86; // 78 px card and 8 px gap

// Icons are drawn once and reused: a row or a bar that draws again keeps
// them as they are instead of rebuilding each SVG on every keystroke.
const ICON_SEARCH = <Search size={18} className="ph-search__glass" aria-hidden />;
const ICON_CLEAR = <X size={18} />;
const ICON_SCAN = <ScanLine size={22} />;
const ICON_SCANNED = <Barcode size={22} aria-hidden />;
const ICON_CLOSE = <X size={18} />;
const ICON_PLUS = <Plus size={18} />;
const ICON_ADJUST = <ArrowUpDown size={20} />;
const ICON_CART = <ShoppingCart size={20} />;

/**
 * The inventory. A keystroke in the search draws only the search field in
 * its own frame; the filtered list follows in the next frames (deferred),
 * and the bars around it draw again only when what they show changes.
 */
export function Inventory(props: InventoryProps) {
  const { catalog, user, search, setSearch, category, setCategory, stockFilter, setStockFilter, scanned, highlighted } = props;
  const products = catalog?.products;
  const rows = useMemo(() => searchRows(products ?? []), [products]);
  // Typing stays immediate; the list follows as soon as the phone has time.
  const deferredSearch = useDeferredValue(search);
  const visible = useMemo(
    () => visibleProducts(rows, { search: deferredSearch, category, stock: stockFilter }),
    [rows, deferredSearch, category, stockFilter],
  );
  const currency = catalog?.settings.currency ?? 'Bs';
  const mayAdd = canAddProducts(user);
  const mayAdjust = can(user, 'inventario');
  const maySell = can(user, 'venta');
  const inCart = useMemo(() => new Map(props.cart.map((line) => [line.product.id, line.qty])), [props.cart]);

  return (
    <section aria-label="Inventario">
      <SearchBar search={search} setSearch={setSearch} onScan={props.onScan} />

      {scanned !== null ? (
        <div className="ph-card ph-scanned">
          {ICON_SCANNED}
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ display: 'flex', gap: 6, alignItems: 'center', fontSize: 13, fontWeight: 600 }}>
              Código Escaneado <span className="ph-tag ph-tag--match">Reconocido</span>
            </div>
            <div className="ph-scanned__code">{scanned}</div>
          </div>
          <button type="button" className="ph-icon-btn" title="Quitar filtro de código" aria-label="Quitar filtro de código" onClick={props.clearScanned}>
            {ICON_CLOSE}
          </button>
        </div>
      ) : null}

      <CategoryChips categories={catalog?.categories} total={(products ?? []).length} category={category} setCategory={setCategory} />

      <ListBar mayAdd={mayAdd} count={visible.length} stockFilter={stockFilter} setStockFilter={setStockFilter} onNewProduct={props.onNewProduct} />

      {catalog === null ? (
        <p className="ph-empty">Cargando inventario...</p>
      ) : visible.length === 0 ? (
        <EmptyList {...props} mayAdd={mayAdd} />
      ) : (
        <ProductList
          products={visible}
          currency={currency}
          scanned={scanned}
          highlighted={highlighted}
          mayAdjust={mayAdjust}
          maySell={maySell}
          inCart={inCart}
          onAdjust={props.onAdjust}
          onAdd={props.onAdd}
        />
      )}
    </section>
  );
}

/** Runs `task` once the browser has drawn its next frame. */
function afterNextFrame(task: () => void): void {
  if (typeof requestAnimationFrame !== 'function') {
    setTimeout(task, 0);
    return;
  }
  requestAnimationFrame(() => setTimeout(task, 0));
}

/** What typing in the search field sends; the screen needs none of it but the text. */
const FIELD_EVENTS = ['keydown', 'keypress', 'keyup', 'beforeinput', 'textInput', 'input', 'compositionstart', 'compositionupdate', 'compositionend'];

/**
 * The search field holds what is typed itself (React does not draw it on a
 * keystroke): the key costs the phone only its own frame, and only after
 * that frame does the screen hear of the new text, as a transition (the list
 * follows in the next frames). Keys typed meanwhile go over together, as the
 * last text. A search set from outside (a scan, "Limpiar filtros") replaces
 * the field's text.
 */
export const SearchBar = memo(function SearchBar({ search, setSearch, onScan }: { search: string; setSearch: (text: string) => void; onScan: () => void }) {
  const field = useRef<HTMLInputElement>(null);
  // Only whether there is text is drawn (the clear button).
  const [hasText, setHasText] = useState(search !== '');
  // The texts typed that the screen has not yet echoed back, in order.
  const typed = useRef<string[]>([]);
  // The text waiting for the next frame to be told, if any.
  const waiting = useRef<string | null>(null);
  const seen = useRef(search);

  useLayoutEffect(() => {
    if (search === seen.current) return;
    seen.current = search;
    const echoed = typed.current.lastIndexOf(search);
    if (echoed >= 0) {
      // The screen caught up with this keystroke (those before it are behind it too).
      typed.current = typed.current.slice(echoed + 1);
      return;
    }
    // Set from outside.
    typed.current = [];
    waiting.current = null;
    if (field.current) field.current.value = search;
    setHasText(search !== '');
  }, [search]);

  const type = (next: string) => {
    setHasText(next !== '');
    typed.current = [...typed.current, next];
    const scheduled = waiting.current !== null;
    waiting.current = next;
    if (scheduled) return;
    afterNextFrame(() => {
      const latest = waiting.current;
      waiting.current = null;
      if (latest !== null) startTransition(() => setSearch(latest));
    });
  };
  const clear = () => {
    if (field.current) field.current.value = '';
    type('');
  };
  const typeLatest = useRef(type);
  typeLatest.current = type;

  // The field's keystrokes are its own: they stop at the window, before
  // React's root would walk the screen's tree for each of the five or six
  // events a key makes, and the text is read here. On a slow phone that walk
  // is a third of a keystroke.
  useEffect(() => {
    const input = field.current;
    const view = input?.ownerDocument.defaultView;
    if (!input || !view) return;
    const keep = (event: Event) => {
      if (event.target !== input) return;
      event.stopPropagation();
      if (event.type === 'input') typeLatest.current(input.value);
    };
    for (const kind of FIELD_EVENTS) view.addEventListener(kind, keep, true);
    return () => {
      for (const kind of FIELD_EVENTS) view.removeEventListener(kind, keep, true);
    };
  }, []);
  return (
    <div className="ph-search">
      <div className="ph-search__field">
        {ICON_SEARCH}
        <input
          ref={field}
          className="mk-input"
          type="search"
          enterKeyHint="search"
          aria-label="Buscar producto"
          placeholder="Buscar por nombre o código..."
          defaultValue={search}
        />
        {hasText ? (
          <button type="button" className="ph-search__clear" aria-label="Borrar búsqueda" onClick={clear}>
            {ICON_CLEAR}
          </button>
        ) : null}
      </div>
      <button type="button" className="ph-icon-btn ph-icon-btn--positive" title="Abrir escáner" aria-label="Abrir escáner" onClick={onScan} style={{ width: 46, height: 46 }}>
        {ICON_SCAN}
      </button>
    </div>
  );
});

const CategoryChips = memo(function CategoryChips({
  categories,
  total,
  category,
  setCategory,
}: {
  categories: Catalog['categories'] | undefined;
  total: number;
  category: string;
  setCategory: (id: string) => void;
}) {
  const choose = (id: string) => {
    haptic(10);
    setCategory(id);
  };
  return (
    <div className="ph-chips" role="group" aria-label="Categorías">
      <button type="button" className="ph-chip" aria-pressed={category === 'all'} onClick={() => choose('all')}>
        Todos ({total})
      </button>
      {(categories ?? []).map((c) => (
        <button key={c.id} type="button" className="ph-chip" aria-pressed={category === c.id} onClick={() => choose(c.id)}>
          {c.name}
        </button>
      ))}
    </div>
  );
});

const ListBar = memo(function ListBar({
  mayAdd,
  count,
  stockFilter,
  setStockFilter,
  onNewProduct,
}: {
  mayAdd: boolean;
  count: number;
  stockFilter: StockFilter;
  setStockFilter: (filter: StockFilter) => void;
  onNewProduct: (code: string | null) => void;
}) {
  const toggle = (filter: StockFilter) => {
    haptic(10);
    setStockFilter(stockFilter === filter ? 'all' : filter);
  };
  return (
    <div className="ph-row-bar">
      {mayAdd ? (
        <button type="button" className="ph-btn ph-btn--primary" onClick={() => onNewProduct(null)}>
          {ICON_PLUS} Nuevo Producto
        </button>
      ) : (
        <span className="ph-count">{count} productos</span>
      )}
      <div className="ph-toggles">
        <button type="button" className="ph-chip ph-chip--small" aria-pressed={stockFilter === 'low'} onClick={() => toggle('low')}>
          Bajo
        </button>
        <button type="button" className="ph-chip ph-chip--small" aria-pressed={stockFilter === 'out'} onClick={() => toggle('out')}>
          Agotados
        </button>
      </div>
    </div>
  );
});

function EmptyList(props: InventoryProps & { mayAdd: boolean }) {
  const { scanned, search, category, stockFilter } = props;
  const typed = search.trim();
  const codeLike = scanned !== null || (typed !== '' && looksLikeCode(typed));
  return (
    <div className="ph-card ph-empty">
      {codeLike ? <Barcode size={40} aria-hidden /> : <PackageOpen size={40} aria-hidden />}
      <div className="ph-empty__title">{scanned !== null ? `Código «${scanned}» no registrado` : 'No se encontraron productos'}</div>
      <p>
        {scanned !== null
          ? 'Este código de barras no coincide con ningún producto actual. ¿Deseas agregarlo al inventario?'
          : 'Prueba cambiando el término de búsqueda o agrega un nuevo producto.'}
      </p>
      {props.mayAdd && (scanned !== null || typed !== '') ? (
        <button type="button" className="ph-btn ph-btn--positive ph-btn--block" onClick={() => props.onNewProduct(scanned ?? typed)}>
          + Crear Producto con este Código
        </button>
      ) : null}
      {filtersActive({ search, category, stock: stockFilter }, scanned) ? (
        <button
          type="button"
          className="ph-btn ph-btn--outline ph-btn--block"
          onClick={() => {
            props.setSearch('');
            if (scanned !== null) props.clearScanned();
            props.setCategory('all');
            props.setStockFilter('all');
          }}
        >
          Restablecer filtros
        </button>
      ) : null}
    </div>
  );
}

interface ProductListProps {
  products: PhoneProduct[];
  currency: string;
  scanned: string | null;
  highlighted: string | null;
  mayAdjust: boolean;
  maySell: boolean;
  inCart: Map<string, number>;
  onAdjust: (product: PhoneProduct) => void;
  onAdd: (product: PhoneProduct) => boolean;
}

/**
 * The products, drawn only around what is on screen (3 000 rows stay light).
 * Rows are keyed by their place in the list, so a new search fills the rows
 * already on screen instead of building new ones.
 */
const ProductList = memo(function ProductList({ products, ...rowProps }: ProductListProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const [offset, setOffset] = useState(0);
  useLayoutEffect(() => {
    const element = listRef.current;
    if (element) setOffset(element.getBoundingClientRect().top + window.scrollY);
  }, []);
  const virtualizer = useWindowVirtualizer({
    count: products.length,
    estimateSize: () => ROW_HEIGHT,
    overscan: 6,
    scrollMargin: offset,
  });
  return (
    <div ref={listRef} style={{ position: 'relative', height: virtualizer.getTotalSize() }} role="list" aria-label="Productos">
      {virtualizer.getVirtualItems().map((item) => {
        const product = products[item.index];
        return (
          <div
            key={item.key}
            role="listitem"
            style={{ position: 'absolute', top: 0, left: 0, right: 0, height: ROW_HEIGHT - 8, transform: `translateY(${item.start - offset}px)` }}
          >
            <ProductRow product={product} {...rowProps} />
          </div>
        );
      })}
    </div>
  );
});

type RowProps = Omit<ProductListProps, 'products'> & { product: PhoneProduct };

const ProductRow = memo(function ProductRow({ product, currency, scanned, highlighted, mayAdjust, maySell, inCart, onAdjust, onAdd }: RowProps) {
  const badge = stockBadge(product);
  const photo = product.image ?? (product.imageHash ? productPhotoPath(product) : null);
  const qtyInCart = inCart.get(product.id) ?? 0;
  return (
    <div className={product.id === highlighted ? 'ph-card ph-product ph-product--new' : 'ph-card ph-product'}>
      {photo ? <img key={product.id} className="ph-product__photo" src={photo} alt="" loading="lazy" decoding="async" /> : null}
      <div className="ph-product__body">
        <div className="ph-product__name">
          <span className="ph-product__title">{product.name}</span>
          {matchesCode(product, scanned) ? (
            <span className="ph-tag ph-tag--match">✓ Coincide</span>
          ) : product.id === highlighted ? (
            <span className="ph-tag ph-tag--new">¡Nuevo!</span>
          ) : null}
          {badge === 'Agotado' ? <span className="ph-tag ph-tag--out">Agotado</span> : badge === 'Bajo' ? <span className="ph-tag ph-tag--low">Bajo</span> : null}
        </div>
        <div className="ph-product__meta">
          {product.sku ? `#${product.sku} • ` : ''}
          {fixed2(product.price)} {currency}
          {qtyInCart > 0 ? ` • ${formatQty(qtyInCart)} en carrito` : ''}
        </div>
      </div>
      <div className="ph-product__stock">
        <strong>{formatQty(product.stock)}</strong>
        {product.unit}
      </div>
      {mayAdjust ? (
        <button type="button" className="ph-icon-btn" title="Ajustar Stock" aria-label={`Ajustar stock de ${product.name}`} onClick={() => onAdjust(product)}>
          {ICON_ADJUST}
        </button>
      ) : null}
      {maySell ? (
        <button
          type="button"
          className="ph-icon-btn ph-icon-btn--positive"
          title="Agregar a venta"
          aria-label={`Agregar ${product.name} a venta`}
          disabled={product.stock <= 0}
          onClick={() => onAdd(product)}
        >
          {ICON_CART}
        </button>
      ) : null}
    </div>
  );
});
