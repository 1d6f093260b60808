import { memo, useCallback, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Check, Minus, Plus, QrCode, ScanBarcode, ShoppingCart, Wallet, X } from 'lucide-react';
import {
  amountInputText,
  appStore,
  errorText,
  formatMoney,
  openCashSession,
  PAYMENT_METHODS,
  paymentLabel,
  type Product,
  type Sale,
} from '../../core';
import { CameraScanDialog } from '../../shared/CameraScanDialog';
import { AmountInput, Badge, Button, Card, EmptyState, IconButton, PageHeader } from '../../shared/elements';
import { printReceipt, saveReceiptPdf } from '../receipts';
import { useAppStore } from '../../shared/useAppStore';
import { useTodayKey } from '../useTodayKey';
import { ProductGrid } from './ProductGrid';
import {
  addToCart,
  canAdd,
  cartFigures,
  cartLines,
  countOnDay,
  catalogueIndex,
  changeQuantity,
  productByCode,
  readDiscount,
  removeFromCart,
  setQuantity,
  visibleProducts,
  withoutMissingProducts,
  type CartEntry,
  type CatalogueIndex,
  type CartLine,
} from './saleCart';
import './sale.css';

/** Delay between a confirmed sale and the automatic print of its receipt. */
const autoPrintDelayMs = 150;

export function SaleScreen() {
  const products = useAppStore((s) => s.products);
  const sales = useAppStore((s) => s.sales);
  const settings = useAppStore((s) => s.settings);
  const session = useAppStore(openCashSession);
  const registerOpen = session !== null;

  const [cart, setCart] = useState<readonly CartEntry[]>([]);
  const [payment, setPayment] = useState<string>('efectivo');
  const [discountText, setDiscountText] = useState('');
  // The discount's reading error shows once the cashier leaves the field or charges.
  const [discountChecked, setDiscountChecked] = useState(false);
  const [error, setError] = useState('');
  const [lastSale, setLastSale] = useState<Sale | null>(null);
  const [scannerOpen, setScannerOpen] = useState(false);
  const [scanMessage, setScanMessage] = useState('');

  const index = useMemo(() => catalogueIndex(products), [products]);
  const lines = useMemo(() => cartLines(cart, index.byId), [cart, index]);
  const figures = useMemo(() => cartFigures(lines, discountText), [lines, discountText]);
  const today = useTodayKey();
  const salesToday = useMemo(() => countOnDay(sales, today), [sales, today]);

  // The latest cart and register state for the stable callbacks below.
  const live = useRef({ cart, registerOpen });
  live.current = { cart, registerOpen };

  /** Adds one unit; true when the cart changed. */
  const add = useCallback((product: Product): boolean => {
    if (!live.current.registerOpen) return false;
    setLastSale(null);
    setError('');
    setScanMessage('');
    const next = addToCart(live.current.cart, product);
    if (next === live.current.cart) return false;
    live.current.cart = next;
    setCart(next);
    return true;
  }, []);

  const onGridAdd = useCallback((product: Product) => void add(product), [add]);

  /** A quantity typed on a cart line; the refusal's message, or '' when taken. */
  const onQuantity = useCallback((product: Product, text: string): string => {
    const result = setQuantity(live.current.cart, product, text);
    if (!result.ok) return result.message;
    if (result.cart !== live.current.cart) {
      live.current.cart = result.cart;
      setCart(result.cart);
    }
    return '';
  }, []);

  const canAddProduct = useCallback((product: Product) => canAdd(product, cart, registerOpen), [cart, registerOpen]);

  /** A code read by the camera or typed by a barcode reader. */
  const handleCode = useCallback(
    (text: string) => {
      const code = text.trim();
      const product = productByCode(catalogueIndex(appStore.getState().products), code);
      if (!product) {
        setScanMessage(`No se encontró producto con SKU «${code}».`);
        return;
      }
      // Nothing added (register closed, no stock left): no message stays, not even an older one.
      setScanMessage(add(product) ? `«${product.name}» agregado al carrito.` : '');
    },
    [add],
  );

  const onScan = useCallback(
    (text: string) => {
      setScannerOpen(false);
      handleCode(text);
    },
    [handleCode],
  );

  const openScanner = useCallback(() => setScannerOpen(true), []);

  const charge = () => {
    setError('');
    const discount = readDiscount(discountText);
    if (discount.error) {
      // Unreadable text is never charged as no discount: the message stays under the field.
      setDiscountChecked(true);
      return;
    }
    try {
      const sale = appStore.getState().registerSale({
        items: cart.map((entry) => ({ productId: entry.productId, qty: entry.qty })),
        payment,
        discount: discount.value,
      });
      setLastSale(sale);
      setCart([]);
      setDiscountText('');
      setDiscountChecked(false);
      if (appStore.getState().settings.autoPrintOnSale === true) {
        setTimeout(() => printReceipt(sale, appStore.getState().settings), autoPrintDelayMs);
      }
    } catch (reason) {
      setError(errorText(reason) || 'No se pudo registrar la venta.');
      // A product deleted elsewhere has no line the cashier could remove, and
      // would have every charge refused: after this refusal it leaves the cart.
      const byId = catalogueIndex(appStore.getState().products).byId;
      setCart((current) => withoutMissingProducts(current, byId));
    }
  };

  const closeScanner = useCallback(() => setScannerOpen(false), []);

  return (
    <div className="sale-screen">
      <PageHeader
        title="Venta"
        description="Cobra rápido; el stock se descuenta al confirmar."
        actions={registerOpen ? <Badge tone="positive">Caja abierta</Badge> : <Badge tone="warning">Caja cerrada</Badge>}
      />

      {!registerOpen && (
        <div className="sale-closed">
          <Wallet size={20} aria-hidden="true" className="sale-closed__icon" />
          <span className="sale-closed__text">Abre la caja para registrar ventas del turno.</span>
          <a className="mk-btn mk-btn--primary mk-btn--sm" href="#/caja">
            Ir a Caja
          </a>
        </div>
      )}

      <div className="sale-columns">
        <Catalogue
          index={index}
          isEmpty={products.length === 0}
          canAdd={canAddProduct}
          onAdd={onGridAdd}
          onCode={handleCode}
          onOpenScanner={openScanner}
          scanMessage={scanMessage}
          salesToday={salesToday}
        />

        <div className="sale-side">
          {lastSale ? (
            <Confirmation sale={lastSale} onNew={() => setLastSale(null)} />
          ) : (
            <CartPanel
              lines={lines}
              figures={figures}
              registerOpen={registerOpen}
              payment={payment}
              discountText={discountText}
              discountError={discountChecked ? figures.discountError : ''}
              error={error}
              qrImage={typeof settings.paymentQrImage === 'string' ? settings.paymentQrImage : ''}
              qrText={typeof settings.paymentQrText === 'string' ? settings.paymentQrText : ''}
              onPayment={setPayment}
              onDiscount={(text) => {
                setDiscountText(text);
                setDiscountChecked(false);
              }}
              onDiscountDone={() => setDiscountChecked(true)}
              onQuantity={onQuantity}
              onChange={(product, delta) => setCart((current) => changeQuantity(current, product, delta))}
              onRemove={(product) => setCart((current) => removeFromCart(current, product.id))}
              onCharge={charge}
            />
          )}
        </div>
      </div>

      <CameraScanDialog open={scannerOpen} onClose={closeScanner} onScan={onScan} />
    </div>
  );
}

interface CatalogueProps {
  index: CatalogueIndex;
  isEmpty: boolean;
  canAdd: (product: Product) => boolean;
  onAdd: (product: Product) => void;
  /** A code typed by a barcode reader that names a product. */
  onCode: (code: string) => void;
  onOpenScanner: () => void;
  scanMessage: string;
  salesToday: number;
}

/**
 * The searchable grid. It holds the search text itself, so a keystroke renders
 * the catalogue again and nothing else of the screen.
 */
const Catalogue = memo(function Catalogue({ index, isEmpty, canAdd, onAdd, onCode, onOpenScanner, scanMessage, salesToday }: CatalogueProps) {
  const [search, setSearch] = useState('');
  const visible = useMemo(() => visibleProducts(index, search), [index, search]);

  // Barcode readers type the code and press Enter into the focused field.
  const onSearchKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
    const field = event.currentTarget;
    const text = field.value;
    if (productByCode(index, text)) {
      event.preventDefault();
      setSearch('');
      onCode(text);
      return;
    }
    // A search by name that shows products stays as it is.
    if (text.trim() === '' || visible.length > 0) return;
    // An unknown code says so and is selected, so the reader's next code
    // replaces it instead of being appended to it.
    event.preventDefault();
    onCode(text);
    field.select();
  };

  return (
    <Card className="sale-catalogue">
      <div className="sale-search">
        <input
          className="mk-input sale-search__field"
          type="search"
          placeholder="Buscar producto"
          aria-label="Buscar producto"
          autoComplete="off"
          spellCheck={false}
          autoFocus
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          onKeyDown={onSearchKeyDown}
        />
        <Button aria-label="Escanear código" onClick={onOpenScanner}>
          <ScanBarcode size={16} aria-hidden="true" />
          Escanear
        </Button>
      </div>

      {scanMessage && (
        <div className="sale-scan-message" role="status">
          {scanMessage}
        </div>
      )}

      {isEmpty ? (
        <EmptyState
          icon={ShoppingCart}
          title="No hay productos en el catálogo."
          action={
            <a className="sale-link" href="#/productos">
              Crear producto
            </a>
          }
        />
      ) : visible.length === 0 ? (
        <p className="sale-no-results">Sin resultados.</p>
      ) : (
        <ProductGrid products={visible} canAdd={canAdd} onAdd={onAdd} />
      )}

      <div className="sale-today">
        {salesToday} {salesToday === 1 ? 'venta registrada' : 'ventas registradas'} hoy
      </div>
    </Card>
  );
});

interface CartPanelProps {
  lines: CartLine[];
  figures: ReturnType<typeof cartFigures>;
  registerOpen: boolean;
  payment: string;
  discountText: string;
  discountError: string;
  error: string;
  qrImage: string;
  qrText: string;
  onPayment: (method: string) => void;
  onDiscount: (text: string) => void;
  onDiscountDone: () => void;
  onQuantity: (product: Product, text: string) => string;
  onChange: (product: Product, delta: 1 | -1) => void;
  onRemove: (product: Product) => void;
  onCharge: () => void;
}

function CartPanel(props: CartPanelProps) {
  const { lines, figures, registerOpen, payment, error, qrImage, qrText } = props;
  const articles = figures.articles;
  return (
    <Card className="sale-cart">
      <div className="sale-cart__head">
        <h2 className="sale-cart__title">Carrito</h2>
        <span className="sale-cart__count">
          {String(articles)} {articles === 1 ? 'artículo' : 'artículos'}
        </span>
      </div>

      {lines.length === 0 ? (
        <p className="sale-cart__empty">Elige productos del catálogo para comenzar.</p>
      ) : (
        <ul className="sale-lines">
          {lines.map(({ entry, product }) => (
            <CartLineRow
              key={entry.productId}
              entry={entry}
              product={product}
              onQuantity={props.onQuantity}
              onChange={props.onChange}
              onRemove={props.onRemove}
            />
          ))}
        </ul>
      )}

      <div className="sale-totals">
        <div className="sale-totals__row">
          <span>Subtotal</span>
          <span className="mk-num">{formatMoney(figures.subtotal)}</span>
        </div>
        {figures.discount > 0 && (
          <div className="sale-totals__row">
            <span>Descuento</span>
            <span className="mk-num">- {formatMoney(figures.discount)}</span>
          </div>
        )}
        <div className="sale-totals__row sale-totals__row--total">
          <span>Total</span>
          <span className="mk-num">{formatMoney(figures.total)}</span>
        </div>
      </div>

      <div className="mk-field">
        <label className="mk-label" htmlFor="sale-discount">
          Descuento
        </label>
        <AmountInput
          id="sale-discount"
          placeholder="0,00"
          value={props.discountText}
          error={props.discountError || null}
          onChange={(event) => props.onDiscount(event.target.value)}
          onBlur={props.onDiscountDone}
        />
      </div>

      <div className="mk-field">
        <span className="mk-label" id="sale-payment-label">
          Método de pago
        </span>
        <div className="sale-payment" role="radiogroup" aria-labelledby="sale-payment-label">
          {PAYMENT_METHODS.map(({ method, label }) => (
            <button
              key={method}
              type="button"
              role="radio"
              aria-checked={payment === method}
              className={`sale-payment__option${payment === method ? ' is-selected' : ''}`}
              onClick={() => props.onPayment(method)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>

      {(payment === 'qr' || payment === 'transferencia') && (
        <div className="sale-qr">
          {qrImage ? (
            <>
              <div className="sale-qr__caption">
                <QrCode size={16} aria-hidden="true" />
                <span>
                  Escanea para pagar <strong className="mk-num">{formatMoney(figures.total)}</strong>
                </span>
              </div>
              <img className="sale-qr__picture" src={qrImage} alt="QR de cobro" width={144} height={144} />
              {qrText && <div className="sale-qr__text">{qrText}</div>}
            </>
          ) : (
            <div className="sale-qr__hint">
              <QrCode size={20} aria-hidden="true" className="sale-qr__faint" />
              <span>
                Puedes configurar tu QR de cobro en <strong>Configuración</strong> para que aparezca aquí automáticamente.
              </span>
            </div>
          )}
        </div>
      )}

      <Button variant="positive" block disabled={!registerOpen || lines.length === 0} onClick={props.onCharge}>
        {lines.length > 0 ? `Cobrar ${formatMoney(figures.total)}` : 'Cobrar'}
      </Button>

      {error && (
        <p className="sale-error" role="alert">
          {error}
        </p>
      )}
    </Card>
  );
}

interface CartLineRowProps {
  entry: CartEntry;
  product: Product;
  onQuantity: (product: Product, text: string) => string;
  onChange: (product: Product, delta: 1 | -1) => void;
  onRemove: (product: Product) => void;
}

/**
 * One cart line. Its quantity is a field: what the cashier types is kept
 * while editing and taken on Enter or when leaving the field; a refusal
 * keeps the text with the message under the line. Escape goes back.
 */
function CartLineRow({ entry, product, onQuantity, onChange, onRemove }: CartLineRowProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const [error, setError] = useState('');
  const errorId = `sale-qty-error-${entry.productId}`;

  const commit = () => {
    if (draft === null) return;
    const message = onQuantity(product, draft);
    setError(message);
    if (!message) setDraft(null);
  };
  const step = (delta: 1 | -1) => {
    setDraft(null);
    setError('');
    onChange(product, delta);
  };

  return (
    <li className="sale-line">
      {product.image && <img className="sale-line__picture" src={product.image} alt="" width={32} height={32} />}
      <div className="sale-line__main">
        <div className="sale-line__name">{product.name}</div>
        <div className="sale-line__price mk-num">
          {formatMoney(product.price)} · {product.unit}
        </div>
      </div>
      <div className="sale-line__side">
        <div className="sale-line__amount-row">
          <span className="sale-line__amount mk-num">{formatMoney(entry.qty * product.price)}</span>
          <IconButton icon={X} size="sm" danger label={`Quitar ${product.name}`} onClick={() => onRemove(product)} />
        </div>
        <div className="sale-qty">
          <button type="button" className="sale-qty__btn" aria-label="Disminuir cantidad" onClick={() => step(-1)}>
            <Minus size={14} aria-hidden="true" />
          </button>
          <AmountInput
            className="sale-qty__value mk-num"
            aria-label={`Cantidad de ${product.name}`}
            aria-invalid={error ? true : undefined}
            aria-describedby={error ? errorId : undefined}
            value={draft ?? amountInputText(entry.qty, 'quantity')}
            onChange={(event) => {
              setDraft(event.target.value);
              setError('');
            }}
            onFocus={(event) => event.currentTarget.select()}
            onBlur={commit}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
                event.preventDefault();
                commit();
              } else if (event.key === 'Escape') {
                setDraft(null);
                setError('');
              }
            }}
          />
          <button
            type="button"
            className="sale-qty__btn"
            aria-label="Aumentar cantidad"
            disabled={entry.qty >= product.stock}
            onClick={() => step(1)}
          >
            <Plus size={14} aria-hidden="true" />
          </button>
        </div>
      </div>
      {error && (
        <p className="mk-field__error sale-line__error" id={errorId} role="alert">
          {error}
        </p>
      )}
    </li>
  );
}

function Confirmation({ sale, onNew }: { sale: Sale; onNew: () => void }) {
  const settings = useAppStore((s) => s.settings);
  return (
    <Card className="sale-done">
      <div className="sale-done__check" aria-hidden="true">
        <Check size={28} />
      </div>
      <h2 className="sale-done__title">Venta {sale.number} registrada</h2>
      <p className="sale-done__summary mk-num">
        {formatMoney(sale.total)} · {paymentLabel(sale.payment)}
      </p>
      <div className="sale-done__actions">
        <Button onClick={() => printReceipt(sale, settings)}>Imprimir comprobante</Button>
        <Button onClick={() => void saveReceiptPdf(sale, settings).catch(() => undefined)}>Descargar ticket (PDF)</Button>
        <Button variant="positive" block onClick={onNew}>
          Nueva venta
        </Button>
      </div>
    </Card>
  );
}

