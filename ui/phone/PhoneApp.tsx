import { lazy, memo, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ArrowLeftRight, CheckCircle2, LogOut, Package, RefreshCw, ShoppingCart, Store, TriangleAlert, X } from 'lucide-react';
import {
  clearStoredSession,
  decodeProduct,
  decodeUser,
  failureText,
  isUnauthorized,
  MobileApiClient,
  readStoredSession,
  storeSession,
  type Catalog,
  type PhoneMovement,
  type PhoneProduct,
  type PhoneUser,
} from './api';
import { haptic } from './haptics';
import {
  addToCart,
  can,
  canAddProducts,
  cartUnits,
  catalogChanged,
  emptyProductForm,
  formFromCode,
  handoffFragment,
  httpsAddress,
  productForCode,
  readHandoff,
  type CartLine,
  type MovementFilter,
  type ProductForm,
  type StockFilter,
  type Tab,
} from './logic';
import { SignIn } from './SignIn';
import { Inventory } from './Inventory';
import { Movements } from './Movements';
import { SaleTab } from './SaleTab';
import { StockSheet } from './StockSheet';
import { ProductSheet } from './ProductSheet';
import { formatQty } from '../core';
import './phone.css';

// The scanner brings the barcode decoder and its WebAssembly: loaded only
// when the camera opens.
const PhoneScanner = lazy(() => import('./PhoneScanner'));

export const POLL_INTERVAL_MS = 2500;
const BANNER_MS = 4000;
const HIGHLIGHT_MS = 8000;

export interface Banner {
  kind: 'ok' | 'err';
  text: string;
  at: number;
}

interface Session {
  token: string | null;
  user: PhoneUser | null;
}

/** What a handoff from the other address (HTTP ↔ HTTPS) brought, read once. */
function takeHandoff(): { session: Session; cart: CartLine[]; payment: 'efectivo' | 'qr' } | null {
  if (typeof window === 'undefined') return null;
  const handoff = readHandoff(window.location.hash, decodeUser, decodeProduct);
  if (window.location.hash.startsWith('#handoff=')) {
    // The fragment holds the sign-in: out of the address at once.
    history.replaceState(null, '', window.location.pathname + window.location.search);
  }
  if (!handoff) return null;
  storeSession(handoff.token, handoff.user);
  return { session: { token: handoff.token, user: handoff.user }, cart: handoff.cart, payment: handoff.payment };
}

/**
 * The phone interface: sign-in, then inventory, movements and sale over the
 * computer's API. Only the session survives a reload.
 */
export function PhoneApp() {
  const client = useMemo(() => new MobileApiClient(), []);
  const [handoff] = useState(takeHandoff);
  const [session, setSession] = useState<Session>(() => handoff?.session ?? readStoredSession());
  const [cart, setCart] = useState<CartLine[]>(() => handoff?.cart ?? []);
  const [payment, setPayment] = useState<'efectivo' | 'qr'>(() => handoff?.payment ?? 'efectivo');
  // Why the phone was sent back to the sign-in (a session the computer no longer knows).
  const [signInNote, setSignInNote] = useState<string | null>(null);

  const signedIn = session.token !== null && session.user !== null;
  if (!signedIn) {
    return (
      <SignIn
        client={client}
        note={signInNote}
        onSignedIn={(token, user) => {
          setSignInNote(null);
          setSession({ token, user });
        }}
      />
    );
  }
  return (
    <Workspace
      client={client}
      token={session.token!}
      user={session.user!}
      cart={cart}
      setCart={setCart}
      payment={payment}
      setPayment={setPayment}
      onSignedOut={(message) => {
        setSignInNote(message ?? null);
        // The next person on this phone does not charge someone else's sale.
        setCart([]);
        setPayment('efectivo');
        setSession({ token: null, user: null });
      }}
    />
  );
}

interface WorkspaceProps {
  client: MobileApiClient;
  token: string;
  user: PhoneUser;
  cart: CartLine[];
  setCart: (cart: CartLine[]) => void;
  payment: 'efectivo' | 'qr';
  setPayment: (payment: 'efectivo' | 'qr') => void;
  onSignedOut: (message?: string) => void;
}

function Workspace({ client, token, user, cart, setCart, payment, setPayment, onSignedOut }: WorkspaceProps) {
  const [catalog, setCatalog] = useState<Catalog | null>(null);
  const [loading, setLoading] = useState(false);
  const [tab, setTab] = useState<Tab>('products');
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState('all');
  const [stockFilter, setStockFilter] = useState<StockFilter>('all');
  const [scannerFor, setScannerFor] = useState<'search' | 'form' | null>(null);
  const [scanned, setScanned] = useState<string | null>(null);
  const [banner, setBannerState] = useState<Banner | null>(null);
  const [movements, setMovements] = useState<PhoneMovement[]>([]);
  const [movementFilter, setMovementFilter] = useState<MovementFilter>('all');
  const [highlighted, setHighlighted] = useState<string | null>(null);
  const [adjusting, setAdjusting] = useState<PhoneProduct | null>(null);
  const [movementType, setMovementType] = useState<'entrada' | 'salida'>('entrada');
  const [productOpen, setProductOpen] = useState(false);
  const [productForm, setProductForm] = useState<ProductForm>(() => emptyProductForm(null));

  // The newest catalogue the server sent, also when the poll kept the one shown.
  const latestReceived = useRef<Catalog | null>(null);
  const catalogRef = useRef<Catalog | null>(null);
  catalogRef.current = catalog;
  const tabRef = useRef(tab);
  tabRef.current = tab;
  const cartRef = useRef(cart);
  cartRef.current = cart;

  const setBanner = useCallback((kind: 'ok' | 'err', text: string) => setBannerState({ kind, text, at: Date.now() }), []);

  useEffect(() => {
    if (!banner) return;
    const timer = setTimeout(() => setBannerState(null), BANNER_MS);
    return () => clearTimeout(timer);
  }, [banner]);

  useEffect(() => {
    if (!highlighted) return;
    const timer = setTimeout(() => setHighlighted(null), HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [highlighted]);

  const signOutRefused = useCallback(
    (message: string) => {
      clearStoredSession();
      client.forgetCatalog();
      onSignedOut(message);
    },
    [client, onSignedOut],
  );

  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      const received = await client.getCatalog();
      if (received) latestReceived.current = received;
      const next = received ?? latestReceived.current;
      if (next && next !== catalogRef.current) setCatalog(next);
      if (tabRef.current === 'movements') setMovements(await client.getMovements());
    } catch (failure) {
      if (isUnauthorized(failure)) {
        signOutRefused(failureText(failure, 'Error de conexión'));
        return;
      }
      setBanner('err', failureText(failure, 'Error de conexión'));
    } finally {
      setLoading(false);
    }
  }, [client, setBanner, signOutRefused]);

  const refreshRef = useRef(refresh);
  refreshRef.current = refresh;

  // A refresh on sign-in and on every change of tab.
  useEffect(() => {
    void refreshRef.current();
  }, [token, tab]);

  // The silent poll: one request at a time, the next one 2.5 s after the last answer.
  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      try {
        const received = await client.getCatalog();
        if (stopped || !received) return;
        latestReceived.current = received;
        if (catalogChanged(catalogRef.current, received)) setCatalog(received);
      } catch {
        // A failed poll is silent; the next one tries again.
      } finally {
        if (!stopped) timer = setTimeout(() => void poll(), POLL_INTERVAL_MS);
      }
    };
    timer = setTimeout(() => void poll(), POLL_INTERVAL_MS);
    return () => {
      stopped = true;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [client, token]);

  const signOut = async () => {
    haptic(25);
    await client.logout();
    onSignedOut();
  };

  const currency = catalog?.settings.currency ?? 'Bs';

  const addProductToCart = useCallback(
    (product: PhoneProduct): boolean => {
      const result = addToCart(cartRef.current, product);
      if (!result.ok) {
        haptic(product.stock <= 0 ? [50, 50] : 15);
        setBanner('err', result.message);
        return false;
      }
      haptic(15);
      cartRef.current = result.cart;
      setCart(result.cart);
      setBanner('ok', result.message);
      return true;
    },
    [setBanner, setCart],
  );

  // Stable, so the product rows (memoised) stay as they are while typing.
  const openAdjustment = useCallback((product: PhoneProduct) => {
    haptic(15);
    setAdjusting(product);
  }, []);

  const openScanner = (target: 'search' | 'form') => {
    setScannerFor(target);
  };

  const onScan = (raw: string) => {
    const code = raw.trim();
    if (code === '') return;
    const target = scannerFor;
    setScannerFor(null);
    haptic([40, 60, 40]);
    if (target === 'form') {
      setProductForm((form) => ({ ...form, sku: code.toUpperCase() }));
      setBanner('ok', `✓ Código «${code}» asignado al formulario de producto.`);
      return;
    }
    setScanned(code);
    const products = catalogRef.current?.products ?? [];
    const found = productForCode(products, code);
    if (tabRef.current === 'sale') {
      if (!found) {
        setBanner('err', `Código «${code}» no encontrado en el inventario.`);
        return;
      }
      if (addProductToCart(found)) setBanner('ok', `✓ Código ${code}: ${found.name} agregado al carrito.`);
      return;
    }
    setSearch(code);
    setBanner('ok', found ? `✓ Código escaneado: ${code} • ${found.name}` : `✓ Código escaneado: ${code} (Listo para crear o asignar)`);
  };

  const openNewProduct = useCallback((code: string | null) => {
    haptic(15);
    let form = emptyProductForm(catalogRef.current);
    if (code !== null) form = formFromCode(form, code);
    setProductForm(form);
    setProductOpen(true);
  }, []);

  const openSearchScanner = useCallback(() => {
    haptic(20);
    setScannerFor('search');
  }, []);

  const productCreated = (product: PhoneProduct) => {
    setCatalog((current) => {
      if (!current || current.products.some((p) => p.id === product.id)) return current;
      return { ...current, products: [product, ...current.products] };
    });
    setHighlighted(product.id);
    setSearch('');
    setScanned(null);
    setCategory('all');
    setStockFilter('all');
    setProductOpen(false);
    setProductForm(emptyProductForm(catalogRef.current));
    haptic([40, 80, 40]);
    setBanner('ok', `¡Producto «${product.name}» agregado con éxito al inventario!`);
    client.forgetCatalog();
    void refresh();
  };

  const switchToHttps = () => {
    const fragment = handoffFragment({
      token,
      user,
      cart: cartRef.current.map((line) => ({ product: { ...line.product, image: null }, qty: line.qty })),
      payment,
    });
    window.location.assign(httpsAddress(window.location, fragment));
  };

  const goTab = useCallback((next: Tab) => {
    haptic(10);
    setTab(next);
  }, []);

  const refreshNow = useCallback(() => {
    haptic(15);
    void refreshRef.current();
  }, []);
  const signOutRef = useRef(signOut);
  signOutRef.current = signOut;
  const signOutNow = useCallback(() => void signOutRef.current(), []);

  const units = cartUnits(cart);
  const businessName = catalog?.settings.businessName ?? 'Merkabo';

  return (
    <div className="ph-root ph-app">
      <PhoneHeader businessName={businessName} userName={user.name} loading={loading} onRefresh={refreshNow} onSignOut={signOutNow} />

      {banner ? (
        <button type="button" className={`ph-banner ph-banner--${banner.kind}`} role={banner.kind === 'err' ? 'alert' : 'status'} onClick={() => setBannerState(null)}>
          {banner.kind === 'ok' ? <CheckCircle2 size={20} /> : <TriangleAlert size={20} />}
          <span className="ph-banner__text">{banner.text}</span>
          <X size={18} aria-hidden />
        </button>
      ) : null}

      <div className="ph-content">
        {tab === 'products' ? (
          <Inventory
            catalog={catalog}
            user={user}
            search={search}
            setSearch={setSearch}
            category={category}
            setCategory={setCategory}
            stockFilter={stockFilter}
            setStockFilter={setStockFilter}
            scanned={scanned}
            clearScanned={() => {
              haptic(10);
              if (search === scanned) setSearch('');
              setScanned(null);
            }}
            highlighted={highlighted}
            onScan={openSearchScanner}
            onNewProduct={openNewProduct}
            onAdjust={openAdjustment}
            onAdd={addProductToCart}
            cart={cart}
          />
        ) : null}
        {tab === 'movements' && can(user, 'inventario') ? (
          <Movements movements={movements} catalog={catalog} filter={movementFilter} setFilter={setMovementFilter} />
        ) : null}
        {tab === 'sale' && can(user, 'venta') ? (
          <SaleTab
            client={client}
            catalog={catalog}
            cart={cart}
            setCart={(next) => {
              cartRef.current = next;
              setCart(next);
            }}
            payment={payment}
            setPayment={setPayment}
            currency={currency}
            setBanner={setBanner}
            onScan={() => {
              haptic(20);
              openScanner('search');
            }}
            onBrowse={() => {
              haptic(15);
              setTab('products');
            }}
            onUnauthorized={signOutRefused}
            refresh={refresh}
          />
        ) : null}
      </div>

      <PhoneNav tab={tab} units={units} mayMove={can(user, 'inventario')} maySell={can(user, 'venta')} goTab={goTab} />

      {adjusting ? (
        <StockSheet
          client={client}
          product={adjusting}
          type={movementType}
          setType={setMovementType}
          setBanner={setBanner}
          onClose={() => setAdjusting(null)}
          onSaved={() => {
            setAdjusting(null);
            void refresh();
          }}
          onUnauthorized={signOutRefused}
        />
      ) : null}

      {productOpen && canAddProducts(user) ? (
        <ProductSheet
          client={client}
          catalog={catalog}
          form={productForm}
          setForm={setProductForm}
          currency={currency}
          setBanner={setBanner}
          onClose={() => setProductOpen(false)}
          onScan={() => {
            haptic(15);
            openScanner('form');
          }}
          onCreated={productCreated}
          onUnauthorized={signOutRefused}
        />
      ) : null}

      {scannerFor !== null ? (
        <Suspense fallback={null}>
          <PhoneScanner onScan={onScan} onClose={() => setScannerFor(null)} onSwitchToHttps={switchToHttps} />
        </Suspense>
      ) : null}
    </div>
  );
}

const ICON_STORE = <Store size={20} />;
const ICON_LOGOUT = <LogOut size={20} />;
const ICON_INVENTORY = <Package size={22} />;
const ICON_MOVEMENTS = <ArrowLeftRight size={22} />;
const ICON_SALE = <ShoppingCart size={22} />;

/** The dark bar on top; drawn again only when what it shows changes. */
const PhoneHeader = memo(function PhoneHeader({
  businessName,
  userName,
  loading,
  onRefresh,
  onSignOut,
}: {
  businessName: string;
  userName: string;
  loading: boolean;
  onRefresh: () => void;
  onSignOut: () => void;
}) {
  return (
    <header className="ph-header">
      <div className="ph-header__icon">{ICON_STORE}</div>
      <div className="ph-header__text">
        <div className="ph-header__name">{businessName}</div>
        <div className="ph-header__user">
          <span style={{ overflow: 'hidden', textOverflow: 'ellipsis' }}>{userName}</span>
          <span>•</span>
          <span className="ph-wifi">
            <span className="ph-wifi__dot" />
            Wi-Fi
          </span>
        </div>
      </div>
      <button type="button" className="ph-icon-btn ph-icon-btn--dark" title="Actualizar datos" aria-label="Actualizar datos" onClick={onRefresh}>
        <RefreshCw size={20} className={loading ? 'ph-spin' : undefined} />
      </button>
      <button type="button" className="ph-icon-btn ph-icon-btn--dark" title="Cerrar sesión" aria-label="Cerrar sesión" onClick={onSignOut}>
        {ICON_LOGOUT}
      </button>
    </header>
  );
});

/** The sections at the bottom. */
const PhoneNav = memo(function PhoneNav({
  tab,
  units,
  mayMove,
  maySell,
  goTab,
}: {
  tab: Tab;
  units: number;
  mayMove: boolean;
  maySell: boolean;
  goTab: (tab: Tab) => void;
}) {
  return (
    <nav className="ph-nav" aria-label="Secciones">
      <button type="button" className="ph-nav__item" aria-current={tab === 'products' ? 'page' : undefined} onClick={() => goTab('products')}>
        {ICON_INVENTORY}
        Inventario
      </button>
      {mayMove ? (
        <button type="button" className="ph-nav__item" aria-current={tab === 'movements' ? 'page' : undefined} onClick={() => goTab('movements')}>
          {ICON_MOVEMENTS}
          Movimientos
        </button>
      ) : null}
      {maySell ? (
        <button type="button" className="ph-nav__item" aria-current={tab === 'sale' ? 'page' : undefined} onClick={() => goTab('sale')}>
          {ICON_SALE}
          Venta POS
          {units > 0 ? <span className="ph-nav__badge">{formatQty(units)}</span> : null}
        </button>
      ) : null}
    </nav>
  );
});
