import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { BookOpen, Download, Package, Pencil, Plus, Trash2 } from 'lucide-react';
import {
  appStore,
  currentRole,
  errorText,
  formatMoney,
  formatQty,
  hasPermission,
  startOfToday,
  writeCsv,
  type Product,
} from '../../core';
import { Alert, Badge, Button, Card, Dialog, EmptyState, IconButton, PageHeader, Select, TextInput } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';
import { useRouteParam } from '../shell/router';
import { useTodayKey } from '../useTodayKey';
import { ProductForm } from './ProductForm';
import { categoryLabel, categoryNames, expiryBadge, filterProducts, productCsvRows, stockTone } from './productList';
import { useWindowedRows } from '../common/useWindowedRows';
import './products.css';

/** Height of one table row, in pixels (the 40 px picture and its padding). */
const rowHeight = 61;

export function ProductsScreen() {
  const products = useAppStore((s) => s.products);
  const categories = useAppStore((s) => s.categories);
  const canManage = useAppStore((s) => hasPermission(currentRole(s), 'inventario'));

  // The search starts from the address's q, and follows it when it changes
  // while the screen is open (the dashboard's search sends it).
  const routeSearch = useRouteParam('q');
  const [search, setSearch] = useState(routeSearch);
  useEffect(() => setSearch(routeSearch), [routeSearch]);
  const [category, setCategory] = useState('all');
  const [lowStockOnly, setLowStockOnly] = useState(false);
  const [editing, setEditing] = useState<Product | 'new' | null>(null);
  const [deleting, setDeleting] = useState<Product | null>(null);
  const [exportError, setExportError] = useState('');

  // A category deleted while it is the filter lets every product through again.
  const categoryFilter = category === 'all' || categories.some((c) => c.id === category) ? category : 'all';
  const visible = useMemo(
    () => filterProducts(products, { search, category: categoryFilter, lowStockOnly }),
    [products, search, categoryFilter, lowStockOnly],
  );
  const names = useMemo(() => categoryNames(categories), [categories]);

  const exportCsv = () => {
    setExportError('');
    const state = appStore.getState();
    writeCsv('productos.csv', productCsvRows(state.products, state.categories)).catch((reason: unknown) =>
      setExportError(`No se pudo exportar: ${errorText(reason) || String(reason)}`),
    );
  };

  const onEdit = useCallback((product: Product) => setEditing(product), []);
  const onDelete = useCallback((product: Product) => setDeleting(product), []);

  return (
    <div className="products-screen">
      <PageHeader
        title="Productos"
        description="Catálogo con precios, costos y existencias."
        actions={
          <>
            <a className="mk-btn mk-btn--secondary mk-btn--md" href="#/catalogo">
              <BookOpen size={16} aria-hidden="true" />
              Catálogo
            </a>
            {canManage && (
              <>
                <Button onClick={exportCsv}>
                  <Download size={16} aria-hidden="true" />
                  Exportar
                </Button>
                <Button variant="positive" onClick={() => setEditing('new')}>
                  <Plus size={16} aria-hidden="true" />
                  Nuevo producto
                </Button>
              </>
            )}
          </>
        }
      />

      {exportError && <Alert className="products-alert">{exportError}</Alert>}

      <Card padded={false} className="products-card">
        <div className="products-toolbar">
          <TextInput
            type="search"
            className="products-toolbar__search"
            placeholder="Buscar por nombre o SKU"
            aria-label="Buscar productos"
            autoComplete="off"
            spellCheck={false}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
          <Select aria-label="Filtrar por categoría" value={categoryFilter} onChange={(event) => setCategory(event.target.value)}>
            <option value="all">Todas las categorías</option>
            {categories.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </Select>
          <button
            type="button"
            className={`products-toggle${lowStockOnly ? ' is-on' : ''}`}
            aria-pressed={lowStockOnly}
            onClick={() => setLowStockOnly((on) => !on)}
          >
            Stock bajo
          </button>
          <span className="products-toolbar__count mk-num" data-testid="products-count">
            {visible.length} de {products.length}
          </span>
        </div>

        {products.length === 0 ? (
          <EmptyState
            icon={Package}
            title="Aún no hay productos"
            description={canManage ? 'Crea tu primer producto para empezar a vender y controlar stock.' : 'El catálogo está vacío.'}
            action={
              canManage ? (
                <Button variant="positive" onClick={() => setEditing('new')}>
                  <Plus size={16} aria-hidden="true" />
                  Nuevo producto
                </Button>
              ) : undefined
            }
          />
        ) : visible.length === 0 ? (
          <p className="products-none">Ningún producto coincide con el filtro.</p>
        ) : (
          <ProductTable products={visible} names={names} canManage={canManage} onEdit={onEdit} onDelete={onDelete} />
        )}
      </Card>

      {editing !== null && <ProductForm key={editing === 'new' ? 'new' : editing.id} product={editing} onClose={() => setEditing(null)} />}
      {deleting !== null && <DeleteDialog product={deleting} onClose={() => setDeleting(null)} />}
    </div>
  );
}

interface ProductTableProps {
  products: readonly Product[];
  names: ReadonlyMap<string, string>;
  canManage: boolean;
  onEdit: (product: Product) => void;
  onDelete: (product: Product) => void;
}

/**
 * The table. Only the rows in and near the visible part of the content column
 * are in the page; spacer rows above and below keep the scroll height.
 */
function ProductTable({ products, names, canManage, onEdit, onDelete }: ProductTableProps) {
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const { first, last } = useWindowedRows(bodyRef, products.length, rowHeight);
  const todayKey = useTodayKey();
  // Midnight of the day the key names: the badges change when the day does.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const today = useMemo(() => startOfToday(), [todayKey]);
  const rows: Product[] = [];
  for (let i = first; i <= last; i++) rows.push(products[i]);
  const above = first * rowHeight;
  const below = Math.max(0, (products.length - 1 - last) * rowHeight);
  return (
    <div className="products-table-wrap">
      <table className="mk-table products-table">
        <thead>
          <tr>
            <th>Producto</th>
            <th>Categoría</th>
            <th className="is-right">Precio</th>
            <th className="is-right">Costo</th>
            <th className="is-right">Stock</th>
            <th className="is-right">Acciones</th>
          </tr>
        </thead>
        <tbody ref={bodyRef} data-products-rows="">
          {above > 0 && (
            <tr aria-hidden="true" className="products-spacer">
              <td colSpan={6} style={{ height: above }} />
            </tr>
          )}
          {rows.map((product) => (
            <ProductRow
              key={product.id}
              product={product}
              category={categoryLabel(product, names)}
              today={today}
              canManage={canManage}
              onEdit={onEdit}
              onDelete={onDelete}
            />
          ))}
          {below > 0 && (
            <tr aria-hidden="true" className="products-spacer">
              <td colSpan={6} style={{ height: below }} />
            </tr>
          )}
        </tbody>
      </table>
    </div>
  );
}

interface ProductRowProps {
  product: Product;
  category: string;
  today: Date;
  canManage: boolean;
  onEdit: (product: Product) => void;
  onDelete: (product: Product) => void;
}

/** One row; drawn again only when its product record, its category name or the day changes. */
const ProductRow = memo(function ProductRow({ product, category, today, canManage, onEdit, onDelete }: ProductRowProps) {
  const expiry = expiryBadge(product.expiresAt, today);
  return (
    <tr className="products-row">
      <td>
        <div className="products-row__main">
          {product.image ? (
            <img className="products-row__picture" src={product.image} alt="" width={40} height={40} decoding="async" />
          ) : (
            <span className="products-row__picture products-row__picture--none" aria-hidden="true">
              <Package size={16} />
            </span>
          )}
          <div className="products-row__text">
            <div className="products-row__name">{product.name}</div>
            <div className="products-row__sku">
              <span>{product.sku || 'Sin SKU'}</span>
              {expiry && (
                <span title={expiry.title}>
                  <Badge tone={expiry.tone} className="products-row__expiry">
                    {expiry.text}
                  </Badge>
                </span>
              )}
            </div>
          </div>
        </div>
      </td>
      <td className="products-row__category">{category}</td>
      <td className="is-right mk-num">{formatMoney(product.price)}</td>
      <td className="is-right mk-num products-row__cost">{formatMoney(product.cost)}</td>
      <td className="is-right">
        <Badge tone={stockTone(product)} className="mk-num">
          {formatQty(product.stock)} {product.unit}
        </Badge>
      </td>
      <td className="is-right">
        {canManage && (
          <div className="products-row__actions">
            <IconButton icon={Pencil} title="Editar" label={`Editar ${product.name}`} onClick={() => onEdit(product)} />
            <IconButton icon={Trash2} danger title="Eliminar" label={`Eliminar ${product.name}`} onClick={() => onDelete(product)} />
          </div>
        )}
      </td>
    </tr>
  );
});

function DeleteDialog({ product, onClose }: { product: Product; onClose: () => void }) {
  const [error, setError] = useState('');
  const remove = () => {
    try {
      appStore.getState().deleteProduct(product.id);
      onClose();
    } catch (reason) {
      setError(errorText(reason) || 'No se pudo eliminar el producto.');
    }
  };
  return (
    <Dialog
      open
      onClose={onClose}
      size="sm"
      title="Eliminar producto"
      description={`«${product.name}» se quitará del catálogo.`}
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          <Button variant="danger" onClick={remove}>
            Eliminar
          </Button>
        </>
      }
    >
      <p className="products-dialog-text">
        Esta acción no se puede deshacer. Los productos con movimientos o ventas registradas no pueden eliminarse para conservar el historial.
      </p>
      {error && <Alert>{error}</Alert>}
    </Dialog>
  );
}
