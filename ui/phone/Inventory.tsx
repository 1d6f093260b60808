import { memo, useDeferredValue, useLayoutEffect, useMemo, useRef, useState } from 'react';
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

  const toggle = (filter: StockFilter) => {
    haptic(10);
    setStockFilter(stockFilter === filter ? 'all' : filter);
  };

  return (
    <section aria-label="Inventario">
      <div className="ph-search">
        <div className="ph-search__field">
          <Search size={18} className="ph-search__glass" aria-hidden />
          <input
            className="mk-input"
            type="search"
            enterKeyHint="search"
            aria-label="Buscar producto"
            placeholder="Buscar por nombre o código..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          {search !== '' ? (
            <button type="button" className="ph-search__clear" aria-label="Borrar búsqueda" onClick={() => setSearch('')}>
              <X size={18} />
            </button>
          ) : null}
        </div>
        <button type="button" className="ph-icon-btn ph-icon-btn--positive" title="Abrir escáner" aria-label="Abrir escáner" onClick={props.onScan} style={{ width: 46, height: 46 }}>
          <ScanLine size={22} />
        </button>
      </div>

      {scanned !== null ? (
        <div className="ph-card ph-scanned">
          <Barcode size={22} aria-hidden />
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ display: 'flex', gap: 6, alignItems: 'center', fontSize: 13, fontWeight: 600 }}>
              Código Escaneado <span className="ph-tag ph-tag--match">Reconocido</span>
            </div>
            <div className="ph-scanned__code">{scanned}</div>
          </div>
          <button type="button" className="ph-icon-btn" title="Quitar filtro de código" aria-label="Quitar filtro de código" onClick={props.clearScanned}>
            <X size={18} />
          </button>
        </div>
      ) : null}

      <div className="ph-chips" role="group" aria-label="Categorías">
        <button
          type="button"
          className="ph-chip"
          aria-pressed={category === 'all'}
          onClick={() => {
            haptic(10);
            setCategory('all');
          }}
        >
          Todos ({(products ?? []).length})
        </button>
        {(catalog?.categories ?? []).map((c) => (
          <button
            key={c.id}
            type="button"
            className="ph-chip"
            aria-pressed={category === c.id}
            onClick={() => {
              haptic(10);
              setCategory(c.id);
            }}
          >
            {c.name}
          </button>
        ))}
      </div>

      <div className="ph-row-bar">
        {mayAdd ? (
          <button type="button" className="ph-btn ph-btn--primary" onClick={() => props.onNewProduct(null)}>
            <Plus size={18} /> Nuevo Producto
          </button>
        ) : (
          <span className="ph-count">{visible.length} productos</span>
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

/** The products, drawn only around what is on screen (3 000 rows stay light). */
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
    getItemKey: (index) => products[index].id,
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
      {photo ? <img className="ph-product__photo" src={photo} alt="" loading="lazy" decoding="async" /> : null}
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
          <ArrowUpDown size={20} />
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
          <ShoppingCart size={20} />
        </button>
      ) : null}
    </div>
  );
});
