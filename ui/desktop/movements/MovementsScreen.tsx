import { memo, useCallback, useDeferredValue, useMemo, useRef, useState, type FormEvent } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { ArrowLeftRight, Download, PackagePlus, SlidersHorizontal, Trash2 } from 'lucide-react';
import {
  appStore,
  errorText,
  formatDateTime,
  formatMoney,
  formatQty,
  movementKind,
  movementTypeLabel,
  readAmount,
  saveFile,
  type MovementRecord,
  type MovementType,
  type Product,
} from '../../core';
import { Alert, AmountInput, Badge, Button, Card, Dialog, EmptyState, Field, IconButton, PageHeader, Select, TextArea, TextInput, type BadgeTone } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';
import { ProductPicker } from '../common/ProductPicker';
import { movementsCsvFile } from '../documents/documents';
import {
  addProductLine,
  checkReceipt,
  emptyDraft,
  readLine,
  receiptFigures,
  type ReceiptDraft,
  type ReceiptLine,
} from './goodsReceipt';
import {
  DELETED_PRODUCT,
  narrowMovements,
  type MovementFilterResult,
  movementIndex,
  productNames,
  shownQuantity,
  supplierNames,
  TYPE_FILTERS,
  type TypeFilter,
} from './movementsList';
import './movements.css';

/** Height of one table row; every row has one line of text, so the visible rows follow from the scroll position. */
const rowHeight = 49;

const TONES: Record<MovementType, BadgeTone> = { in: 'positive', out: 'negative', adjust: 'neutral' };

export function MovementsScreen() {
  const products = useAppStore((s) => s.products);
  const movements = useAppStore((s) => s.movements);
  const hasProducts = products.length > 0;

  const [movementOpen, setMovementOpen] = useState(false);
  const [receiptOpen, setReceiptOpen] = useState(false);
  // The goods receipt being prepared lives as long as the screen: closing the
  // dialog without confirming loses nothing; a recorded receipt clears it.
  const [draft, setDraft] = useState<ReceiptDraft>(emptyDraft);
  const [exportError, setExportError] = useState('');

  // While the CSV is written: the share of records handed over, in percent.
  const [exporting, setExporting] = useState<number | null>(null);

  const exportCsv = async () => {
    setExportError('');
    setExporting(0);
    try {
      const state = appStore.getState();
      // Written on a worker: 63 000 movements take longer than a page may stall.
      const bytes = await movementsCsvFile(state.movements, state.products, ({ done, total }) =>
        setExporting(total ? Math.floor((done / total) * 100) : 0),
      );
      await saveFile(bytes, 'movimientos.csv', 'csv');
    } catch (reason) {
      setExportError(errorText(reason) || 'No se pudo exportar el archivo.');
    } finally {
      setExporting(null);
    }
  };

  const openMovement = useCallback(() => setMovementOpen(true), []);

  return (
    <div className="movements-screen">
      <PageHeader
        title="Movimientos"
        description="Historial de entradas, salidas y ajustes de stock."
        actions={
          <>
            <Button onClick={() => void exportCsv()} disabled={exporting !== null} aria-busy={exporting !== null || undefined}>
              <Download size={16} aria-hidden="true" />
              {exporting === null ? 'Exportar' : `Generando CSV… ${exporting} %`}
            </Button>
            <Button onClick={openMovement} disabled={!hasProducts}>
              <SlidersHorizontal size={16} aria-hidden="true" />
              Ajuste manual
            </Button>
            <Button variant="positive" onClick={() => setReceiptOpen(true)} disabled={!hasProducts}>
              <PackagePlus size={16} aria-hidden="true" />
              Ingreso de mercadería
            </Button>
          </>
        }
      />
      {exportError && <Alert className="movements-alert">{exportError}</Alert>}

      <MovementsList movements={movements} products={products} onRecord={openMovement} />

      {movementOpen && <MovementDialog products={products} onClose={() => setMovementOpen(false)} />}
      {receiptOpen && (
        <GoodsReceiptDialog
          products={products}
          draft={draft}
          onDraft={setDraft}
          onClose={() => setReceiptOpen(false)}
          onRecorded={() => {
            setDraft(emptyDraft);
            setReceiptOpen(false);
          }}
        />
      )}
    </div>
  );
}

// ------------------------------------------------------------------ the list

const MovementsList = memo(function MovementsList({
  movements,
  products,
  onRecord,
}: {
  movements: readonly MovementRecord[];
  products: readonly Product[];
  onRecord: () => void;
}) {
  const suppliers = useAppStore((s) => s.suppliers);
  const [search, setSearch] = useState('');
  const [type, setType] = useState<TypeFilter>('all');

  const names = useMemo(() => productNames(products), [products]);
  const supplierById = useMemo(() => supplierNames(suppliers), [suppliers]);
  const index = useMemo(() => movementIndex(movements, names), [movements, names]);
  // The field shows each key at once; the list follows in a render React may
  // interrupt for the next key, so typing never waits for 63 000 rows.
  const deferredSearch = useDeferredValue(search);
  const lastFilter = useRef<MovementFilterResult | null>(null);
  const shown = useMemo(() => {
    lastFilter.current = narrowMovements(index, type, deferredSearch, lastFilter.current);
    return lastFilter.current.rows;
  }, [index, type, deferredSearch]);

  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => rowHeight,
    overscan: 10,
    initialRect: { width: 900, height: 600 },
  });
  const items = virtualizer.getVirtualItems();
  const before = items.length > 0 ? items[0].start : 0;
  const after = items.length > 0 ? virtualizer.getTotalSize() - items[items.length - 1].end : 0;

  if (movements.length === 0) {
    return (
      <Card>
        <EmptyState
          icon={ArrowLeftRight}
          title="Sin movimientos"
          description="Cada entrada, salida o ajuste de stock quedará registrado aquí."
          action={
            products.length > 0 ? (
              <Button variant="primary" onClick={onRecord}>
                Registrar movimiento
              </Button>
            ) : undefined
          }
        />
      </Card>
    );
  }

  return (
    <Card className="movements-card" padded={false}>
      <div className="movements-filters">
        <TextInput
          className="movements-search"
          type="search"
          placeholder="Buscar producto o nota"
          aria-label="Buscar movimientos"
          autoComplete="off"
          spellCheck={false}
          value={search}
          onChange={(event) => {
            setSearch(event.target.value);
            if (scrollRef.current) scrollRef.current.scrollTop = 0;
          }}
        />
        <div className="movements-type">
          <Select
            aria-label="Filtrar por tipo"
            value={type}
            onChange={(event) => {
              setType(event.target.value as TypeFilter);
              if (scrollRef.current) scrollRef.current.scrollTop = 0;
            }}
          >
            {TYPE_FILTERS.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </Select>
        </div>
        <span className="movements-count mk-num" data-testid="movements-count">
          {shown.length} de {movements.length}
        </span>
      </div>

      {shown.length === 0 ? (
        <p className="movements-none">No hay movimientos que coincidan con el filtro.</p>
      ) : (
        <div ref={scrollRef} className="movements-scroll">
          <table className="mk-table movements-table">
            <thead>
              <tr>
                <th className="movements-col-date">Fecha</th>
                <th className="movements-col-product">Producto</th>
                <th className="movements-col-type">Tipo</th>
                <th className="movements-col-qty">Cantidad</th>
                <th>Nota</th>
              </tr>
            </thead>
            <tbody>
              {before > 0 && <tr aria-hidden="true" style={{ height: before }} />}
              {items.map((item) => (
                <MovementRow
                  key={item.index - (items[0]?.index ?? 0)}
                  record={shown[item.index]}
                  productName={names.get(shown[item.index].productId)}
                  supplierName={supplierById}
                />
              ))}
              {after > 0 && <tr aria-hidden="true" style={{ height: after }} />}
            </tbody>
          </table>
        </div>
      )}
    </Card>
  );
});

function MovementRow({
  record,
  productName,
  supplierName,
}: {
  record: MovementRecord;
  productName: string | undefined;
  supplierName: ReadonlyMap<string, string>;
}) {
  const kind = movementKind(record.type);
  const supplierId = 'supplierId' in record && typeof record.supplierId === 'string' ? record.supplierId : '';
  const supplier = supplierId ? supplierName.get(supplierId) : undefined;
  const note = typeof record.note === 'string' && record.note !== '' ? record.note : '—';
  return (
    <tr style={{ height: rowHeight }}>
      <td className="movements-date mk-num">{formatDateTime(record.createdAt)}</td>
      <td className="movements-product">{productName ?? <span className="movements-deleted">{DELETED_PRODUCT}</span>}</td>
      <td>
        <Badge tone={kind ? TONES[kind] : 'neutral'}>{movementTypeLabel(record.type)}</Badge>
      </td>
      <td className={`movements-qty mk-num movements-qty--${kind ?? 'adjust'}`}>{shownQuantity(record)}</td>
      <td className="movements-note">
        <span className="movements-note__text" title={note}>
          {note}
        </span>
        {supplier !== undefined && <span className="movements-chip">{supplier}</span>}
      </td>
    </tr>
  );
}

// ---------------------------------------------------------- single movement

const TYPES: readonly { value: MovementType; label: string }[] = [
  { value: 'in', label: 'Entrada' },
  { value: 'out', label: 'Salida' },
  { value: 'adjust', label: 'Ajuste' },
];

function MovementDialog({ products, onClose }: { products: readonly Product[]; onClose: () => void }) {
  const [productId, setProductId] = useState('');
  const [type, setType] = useState<MovementType>('in');
  const [qtyText, setQtyText] = useState('1');
  const [note, setNote] = useState('');
  const [qtyError, setQtyError] = useState('');
  const [error, setError] = useState('');
  const byId = useMemo(() => new Map(products.map((p) => [p.id, p])), [products]);
  const product = byId.get(productId) ?? null;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    setError('');
    setQtyError('');
    if (!product) {
      setError('Selecciona un producto.');
      return;
    }
    const reading = readAmount(qtyText, 'quantity');
    if (!reading.ok) return setQtyError(reading.message);
    if (reading.value === null) return setQtyError('Escribe la cantidad.');
    if (reading.value < 0) return setQtyError('La cantidad no puede ser negativa.');
    if (Math.abs(reading.value * 100 - Math.round(reading.value * 100)) > 1e-6) {
      return setQtyError('La cantidad admite hasta dos decimales.');
    }
    try {
      appStore.getState().recordMovement({ productId: product.id, type, qty: reading.value, note });
      onClose();
    } catch (reason) {
      setError(errorText(reason) || 'No se pudo registrar el movimiento.');
    }
  };

  return (
    <Dialog
      open
      onClose={onClose}
      title="Registrar movimiento"
      description="El historial no se edita: corrige con un movimiento inverso."
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          <Button type="submit" variant="positive" form="movement-form">
            Registrar
          </Button>
        </>
      }
    >
      <form id="movement-form" className="movements-form" onSubmit={submit} noValidate>
        <Field label="Producto">
          {(id) => (
            <ProductPicker
              id={id}
              ariaLabel="Producto"
              products={products}
              selected={product}
              autoFocus
              onPick={(picked) => {
                setProductId(picked.id);
                setError('');
              }}
            />
          )}
        </Field>
        <div className="movements-form__row">
          <Field label="Tipo">
            {(id) => (
              <Select id={id} value={type} onChange={(event) => setType(event.target.value as MovementType)}>
                {TYPES.map((option) => (
                  <option key={option.value} value={option.value}>
                    {option.label}
                  </option>
                ))}
              </Select>
            )}
          </Field>
          <Field label={type === 'adjust' ? 'Stock final' : 'Cantidad'}>
            {(id) => (
              <AmountInput
                id={id}
                value={qtyText}
                error={qtyError}
                onChange={(event) => {
                  setQtyText(event.target.value);
                  setQtyError('');
                }}
              />
            )}
          </Field>
        </div>
        <p className="movements-muted" data-testid="movement-stock">
          {product ? `Stock actual: ${formatQty(product.stock)} ${product.unit ?? ''}`.trim() : 'Elige un producto para ver su stock.'}
        </p>
        <Field label="Nota">
          {(id) => (
            <TextArea
              id={id}
              rows={2}
              placeholder="Compra a proveedor, merma, corrección…"
              value={note}
              onChange={(event) => setNote(event.target.value)}
            />
          )}
        </Field>
        {error && <Alert>{error}</Alert>}
      </form>
    </Dialog>
  );
}

// ------------------------------------------------------------- goods receipt

function GoodsReceiptDialog({
  products,
  draft,
  onDraft,
  onClose,
  onRecorded,
}: {
  products: readonly Product[];
  draft: ReceiptDraft;
  onDraft: (update: (draft: ReceiptDraft) => ReceiptDraft) => void;
  onClose: () => void;
  onRecorded: () => void;
}) {
  const suppliers = useAppStore((s) => s.suppliers);
  const [creating, setCreating] = useState(false);
  const [newName, setNewName] = useState('');
  const [newPhone, setNewPhone] = useState('');
  const [supplierError, setSupplierError] = useState('');
  const [error, setError] = useState('');
  const [checked, setChecked] = useState(false);

  const byId = useMemo(() => new Map(products.map((p) => [p.id, p])), [products]);
  const figures = useMemo(() => receiptFigures(draft.lines, byId), [draft.lines, byId]);

  const setLines = (update: (lines: readonly ReceiptLine[]) => readonly ReceiptLine[]) =>
    onDraft((current) => ({ ...current, lines: update(current.lines) }));
  const changeLine = (key: string, change: Partial<ReceiptLine>) =>
    setLines((lines) => lines.map((line) => (line.key === key ? { ...line, ...change } : line)));

  const createSupplier = () => {
    setSupplierError('');
    try {
      const phone = newPhone.trim();
      const supplier = appStore.getState().addSupplier({ name: newName.trim(), ...(phone ? { phone } : {}) });
      onDraft((current) => ({ ...current, supplierId: supplier.id }));
      setNewName('');
      setNewPhone('');
      setCreating(false);
    } catch (reason) {
      setSupplierError(errorText(reason) || 'Error creando proveedor');
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    setError('');
    setChecked(true);
    const check = checkReceipt(draft, byId);
    if (!check.ok) {
      setError(check.message);
      return;
    }
    try {
      appStore.getState().recordGoodsReceipt(check.input);
      onRecorded();
    } catch (reason) {
      setError(errorText(reason) || 'Error al registrar el ingreso.');
    }
  };

  return (
    <Dialog
      open
      onClose={onClose}
      size="lg"
      title="Ingreso de mercadería (Compras)"
      description="Registra la recepción de productos de proveedores y actualiza el stock automáticamente."
    >
      <form className="receipt-form" onSubmit={submit} noValidate>
        <div className="receipt-head">
          <div className="receipt-supplier">
            <div className="receipt-supplier__label">
              <span className="mk-label">Proveedor</span>
              <button
                type="button"
                className="receipt-toggle"
                onClick={() => {
                  setCreating((open) => !open);
                  setSupplierError('');
                }}
              >
                {creating ? 'Cancelar' : '+ Crear nuevo'}
              </button>
            </div>
            {creating ? (
              <div className="receipt-new-supplier">
                <TextInput
                  aria-label="Nombre de la distribuidora"
                  placeholder="Nombre de la distribuidora"
                  autoFocus
                  value={newName}
                  onChange={(event) => setNewName(event.target.value)}
                  onKeyDown={(event) => {
                    if (event.key === 'Enter') {
                      event.preventDefault();
                      if (newName.trim()) createSupplier();
                    }
                  }}
                />
                <TextInput
                  aria-label="Teléfono / WhatsApp (opcional)"
                  placeholder="Teléfono / WhatsApp (opcional)"
                  value={newPhone}
                  onChange={(event) => setNewPhone(event.target.value)}
                />
                <Button variant="positive" size="sm" disabled={newName.trim() === ''} onClick={createSupplier}>
                  Guardar y seleccionar
                </Button>
                {supplierError && <Alert>{supplierError}</Alert>}
              </div>
            ) : (
              <Select
                aria-label="Seleccionar proveedor"
                value={draft.supplierId}
                onChange={(event) => {
                  const supplierId = event.target.value;
                  onDraft((current) => ({ ...current, supplierId }));
                }}
              >
                <option value="">(Sin proveedor / Compra directa)</option>
                {suppliers.map((supplier) => (
                  <option key={supplier.id} value={supplier.id}>
                    {supplier.name}
                    {supplier.contactName ? ` (${supplier.contactName})` : ''}
                  </option>
                ))}
              </Select>
            )}
          </div>
          <Field label="N.º Factura / Nota" className="receipt-note">
            {(id) => (
              <TextInput
                id={id}
                placeholder="Ej. Factura 1084"
                value={draft.note}
                onChange={(event) => {
                  const note = event.target.value;
                  onDraft((current) => ({ ...current, note }));
                }}
              />
            )}
          </Field>
        </div>

        <div className="receipt-lines-head">
          <h3 className="receipt-lines-title">Productos recibidos</h3>
        </div>
        <ProductPicker
          products={products}
          ariaLabel="Agregar producto"
          placeholder="Agregar producto: nombre, código o lector de barras"
          autoFocus={!creating}
          onPick={(product) => setLines((lines) => addProductLine(lines, product))}
        />

        {draft.lines.length === 0 ? (
          <p className="receipt-empty">Busca o escanea los productos recibidos para agregarlos.</p>
        ) : (
          <ul className="line-editor">
            <li className="line-editor__row line-editor__row--head receipt-line" aria-hidden="true">
              <span>Producto</span>
              <span>Cant.</span>
              <span>Costo u.</span>
              <span className="receipt-line__amount-head">Total</span>
              <span />
            </li>
            {draft.lines.map((line, i) => {
              const product = byId.get(line.productId);
              const reading = checked ? readLine(line) : null;
              return (
                <li key={line.key} className="line-editor__row receipt-line">
                  <div>
                    <div className="line-editor__name">{product ? product.name : DELETED_PRODUCT}</div>
                    {product && (
                      <div className="line-editor__detail mk-num">
                        Stock act.: {formatQty(product.stock)} {product.unit} · Costo act.: {formatMoney(product.cost)}
                      </div>
                    )}
                  </div>
                  <div className="line-editor__field">
                    <AmountInput
                      aria-label={`Cantidad recibida de ${product?.name ?? DELETED_PRODUCT}`}
                      title="Cantidad recibida"
                      placeholder="Cant."
                      value={line.qtyText}
                      error={reading?.qtyError}
                      onChange={(event) => changeLine(line.key, { qtyText: event.target.value })}
                    />
                  </div>
                  <div className="line-editor__field">
                    <AmountInput
                      aria-label={`Costo unitario de ${product?.name ?? DELETED_PRODUCT}`}
                      title="Costo unitario (vacío: conserva el costo actual)"
                      placeholder={product ? formatMoney(product.cost) : 'Costo u.'}
                      value={line.costText}
                      error={reading?.costError}
                      onChange={(event) => changeLine(line.key, { costText: event.target.value })}
                    />
                  </div>
                  <div className="line-editor__amount mk-num">{formatMoney(figures.lineTotals[i])}</div>
                  <IconButton
                    icon={Trash2}
                    danger
                    className="line-editor__remove"
                    label="Quitar fila"
                    title="Quitar fila"
                    onClick={() => setLines((lines) => lines.filter((l) => l.key !== line.key))}
                  />
                </li>
              );
            })}
          </ul>
        )}

        <div className="line-editor__totals receipt-totals">
          <span>
            Total unidades: <strong className="mk-num" data-testid="receipt-units">{formatQty(figures.units)}</strong>
          </span>
          <span>
            Inversión estimada: <strong className="mk-num" data-testid="receipt-investment">{formatMoney(figures.investment)}</strong>
          </span>
        </div>

        {error && <Alert>{error}</Alert>}

        <div className="form-actions">
          <Button onClick={onClose}>Cancelar</Button>
          <Button type="submit" variant="positive" disabled={products.length === 0}>
            Confirmar ingreso de mercadería
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
