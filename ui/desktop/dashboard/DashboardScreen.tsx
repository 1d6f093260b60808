import { memo, useMemo, useState, type FormEvent } from 'react';
import { ArrowLeftRight, ChevronLeft, ChevronRight, Package, Search } from 'lucide-react';
import {
  expectedCashAmount,
  formatLongDate,
  formatMoney,
  formatQty,
  formatTime,
  lowStockProducts,
  movementTypeLabel,
  openCashSession,
  salesByDayOfMonth,
  salesToday,
  summarizeSales,
  type CashSession,
  type MovementRecord,
  type Product,
  type SaleRecord,
} from '../../core';
import { Card, EmptyState, PageHeader, StatCard } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';
import { navigate } from '../shell/router';
import { useTodayKey } from '../useTodayKey';
import {
  capitalize,
  daysInMonth,
  greeting,
  latestMovements,
  leadingBlanks,
  paymentMethodsInOrder,
  salesCountText,
  signedQuantity,
  stockBarPercent,
} from './dashboard';
import './dashboard.css';

const dotTones: Record<string, string> = {
  efectivo: 'dash-dot--positive',
  qr: 'dash-dot--accent',
  transferencia: 'dash-dot--steel',
};

// Each part below selects only the collections it reads and memoises its
// figures on them (and on the day): typing in the search field recomputes
// nothing, and a change of one collection recomputes only what reads it.

export function DashboardScreen() {
  const hasProducts = useAppStore((s) => s.products.length > 0);
  const now = new Date();
  return (
    <div className="dash-screen">
      <PageHeader
        title={
          <>
            {greeting(now.getHours())} <span aria-hidden="true">👋</span>
          </>
        }
        description={capitalize(formatLongDate(now))}
        actions={<SearchForm />}
      />
      {hasProducts ? (
        <div className="dash-grid">
          <div className="dash-left">
            <TodaySection />
            <LowStockSection />
          </div>
          <div className="dash-right">
            <SalesCalendar />
            <MovementsSection />
          </div>
        </div>
      ) : (
        <Card>
          <EmptyState
            icon={Package}
            title="Tu inventario está vacío"
            description="Crea tu primer producto para empezar a controlar stock, ventas y caja."
            action={
              <a className="mk-btn mk-btn--positive mk-btn--md" href="#/productos">
                Crear producto
              </a>
            }
          />
        </Card>
      )}
    </div>
  );
}

function SearchForm() {
  const [text, setText] = useState('');
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    navigate(`/productos?q=${encodeURIComponent(text.trim())}`);
  };
  return (
    <form className="mk-search dash-search" onSubmit={submit} role="search">
      <Search size={16} aria-hidden="true" className="mk-search__icon" />
      <input
        className="mk-input mk-search__input dash-search__field"
        type="search"
        placeholder="Buscar producto…"
        aria-label="Buscar producto"
        autoComplete="off"
        spellCheck={false}
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
    </form>
  );
}

function useTodaySales(): SaleRecord[] {
  const sales = useAppStore((s) => s.sales);
  const today = useTodayKey();
  // The day key is in the dependencies so that the figures turn over at midnight.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => salesToday(sales), [sales, today]);
}

const TodaySection = memo(function TodaySection() {
  const todaySales = useTodaySales();
  const summary = useMemo(() => summarizeSales(todaySales), [todaySales]);
  const methods = useMemo(() => paymentMethodsInOrder(todaySales), [todaySales]);
  const productCount = useAppStore((s) => s.products.length);
  return (
    <>
      <section className="dash-section">
        <h2 className="dash-section__title">
          Actividad de hoy <span className="dash-section__count">({summary.count})</span>
        </h2>
        <div className="dash-cards">
          <button type="button" className="mk-card mk-card--padded dash-action" onClick={() => navigate('/venta')}>
            <span className="dash-action__meta">
              <span className="dash-dots" aria-hidden="true">
                {methods.length === 0 ? (
                  <span className="dash-dot" />
                ) : (
                  methods.map((method) => <span key={method} className={`dash-dot ${dotTones[method] ?? ''}`} />)
                )}
              </span>
              {salesCountText(summary.count)}
            </span>
            <span className="dash-action__title">Registrar venta</span>
            <span className="dash-action__figure dash-positive mk-num">{formatMoney(summary.revenue)} hoy</span>
          </button>
          <CashCard />
        </div>
      </section>

      <section className="dash-section">
        <h2 className="dash-section__title">Resumen del día</h2>
        <div className="dash-stats">
          <StatCard label="Ventas" value={<span className="mk-num">{summary.count}</span>} />
          <StatCard label="Ganancia" tone="positive" value={<span className="mk-num">{formatMoney(summary.profit)}</span>} />
          <StatCard label="Productos activos" icon={Package} value={<span className="mk-num">{productCount}</span>} />
        </div>
      </section>
    </>
  );
});

function CashCard() {
  const session = useAppStore(openCashSession);
  return (
    <button type="button" className="mk-card mk-card--padded dash-action" onClick={() => navigate('/caja')}>
      <span className="dash-action__meta">
        <span className="dash-dots" aria-hidden="true">
          <span className={`dash-dot${session ? ' dash-dot--positive' : ''}`} />
        </span>
        {session ? 'Turno abierto' : 'Caja cerrada'}
      </span>
      <span className="dash-action__title">Caja</span>
      {session ? <ExpectedCash session={session} /> : <span className="dash-action__figure dash-muted">Abre el turno para cobrar</span>}
    </button>
  );
}

function ExpectedCash({ session }: { session: CashSession }) {
  const sales = useAppStore((s) => s.sales);
  // The figure the cash screen and the closing use, phone cash included.
  const expected = useMemo(() => expectedCashAmount(session, sales), [session, sales]);
  return <span className="dash-action__figure mk-num">Efectivo esperado {formatMoney(expected)}</span>;
}

const LowStockSection = memo(function LowStockSection() {
  const products = useAppStore((s) => s.products);
  const low = useMemo(() => lowStockProducts(products).slice(0, 5), [products]);
  return (
    <section className="dash-section">
      <div className="dash-section__head">
        <h2 className="dash-section__title">Stock bajo</h2>
        <a className="dash-link" href="#/productos">
          Ver todo
        </a>
      </div>
      {low.length === 0 ? (
        <Card className="dash-quiet">Ningún producto bajo el mínimo.</Card>
      ) : (
        <Card padded={false}>
          <ul className="dash-list" aria-label="Stock bajo">
            {low.map((product) => (
              <LowStockRow key={product.id} product={product} />
            ))}
          </ul>
        </Card>
      )}
    </section>
  );
});

function LowStockRow({ product }: { product: Product }) {
  const percent = stockBarPercent(product.stock, product.minStock);
  return (
    <li>
      <a className="dash-row" href="#/movimientos">
        <span className="dash-row__icon" aria-hidden="true">
          <Package size={16} />
        </span>
        <span className="dash-row__main">
          <span className="dash-row__name">{product.name}</span>
          <span className="dash-row__sub">
            mínimo {formatQty(product.minStock)} {product.unit}
          </span>
          <span className="dash-bar" aria-hidden="true">
            <span className="dash-bar__fill" data-percent={percent} style={{ width: `${percent}%` }} />
          </span>
        </span>
        <span className="dash-row__value mk-num">{formatQty(product.stock)}</span>
      </a>
    </li>
  );
}

const MovementsSection = memo(function MovementsSection() {
  const movements = useAppStore((s) => s.movements);
  const products = useAppStore((s) => s.products);
  const latest = useMemo(() => latestMovements(movements as MovementRecord[], 5), [movements]);
  // Names of just the few products listed, found in one pass.
  const names = useMemo(() => {
    const wanted = new Set(latest.map((m) => m.productId));
    const found = new Map<string, string>();
    for (const product of products) if (wanted.has(product.id)) found.set(product.id, product.name);
    return found;
  }, [latest, products]);
  return (
    <section className="dash-section">
      <div className="dash-section__head">
        <h2 className="dash-section__title">Últimos movimientos</h2>
        <a className="dash-link" href="#/movimientos">
          Ver todo
        </a>
      </div>
      {latest.length === 0 ? (
        <Card className="dash-quiet">Todavía no hay movimientos.</Card>
      ) : (
        <Card padded={false}>
          <ul className="dash-list" aria-label="Últimos movimientos">
            {latest.map((movement) => (
              <li key={movement.id}>
                <a className="dash-row" href="#/movimientos">
                  <span className="dash-row__icon" aria-hidden="true">
                    <ArrowLeftRight size={16} />
                  </span>
                  <span className="dash-row__main">
                    <span className="dash-row__name">{names.get(movement.productId) ?? 'Producto eliminado'}</span>
                    <span className="dash-row__sub">
                      {movementTypeLabel(movement.type)} · {formatTime(movement.createdAt)}
                    </span>
                  </span>
                  <span className="dash-row__value mk-num">{signedQuantity(movement.type, formatQty(movement.qty))}</span>
                </a>
              </li>
            ))}
          </ul>
        </Card>
      )}
    </section>
  );
});

const monthFormat = new Intl.DateTimeFormat('es-BO', { month: 'long', year: 'numeric' });
const weekdayHeads = ['L', 'M', 'X', 'J', 'V', 'S', 'D'];

const SalesCalendar = memo(function SalesCalendar() {
  const [shown, setShown] = useState(() => {
    const now = new Date();
    return { year: now.getFullYear(), month: now.getMonth() };
  });
  const [selected, setSelected] = useState<number | null>(() => new Date().getDate());
  const sales = useAppStore((s) => s.sales);
  const todayKey = useTodayKey();
  const byDay = useMemo(() => salesByDayOfMonth(sales, shown.year, shown.month), [sales, shown.year, shown.month]);

  const now = new Date();
  const isCurrentMonth = todayKey !== '' && now.getFullYear() === shown.year && now.getMonth() === shown.month;
  const blanks = leadingBlanks(shown.year, shown.month);
  const days = daysInMonth(shown.year, shown.month);
  const move = (delta: number) => {
    const first = new Date(shown.year, shown.month + delta, 1);
    setShown({ year: first.getFullYear(), month: first.getMonth() });
    setSelected(null);
  };
  const picked = selected === null ? null : byDay[selected];

  return (
    <Card className="dash-calendar">
      <div className="dash-calendar__head">
        <h2 className="dash-calendar__title">{capitalize(monthFormat.format(new Date(shown.year, shown.month, 1)))}</h2>
        <div className="dash-calendar__nav">
          <button type="button" className="dash-icon-btn" aria-label="Mes anterior" onClick={() => move(-1)}>
            <ChevronLeft size={16} aria-hidden="true" />
          </button>
          <button type="button" className="dash-icon-btn" aria-label="Mes siguiente" onClick={() => move(1)}>
            <ChevronRight size={16} aria-hidden="true" />
          </button>
        </div>
      </div>
      <div className="dash-calendar__grid" data-testid="calendar-grid">
        {weekdayHeads.map((head) => (
          <span key={head} className="dash-calendar__weekday" aria-hidden="true">
            {head}
          </span>
        ))}
        {Array.from({ length: blanks }, (_, i) => (
          <span key={`blank-${i}`} className="dash-calendar__blank" data-blank="" />
        ))}
        {Array.from({ length: days }, (_, i) => {
          const day = i + 1;
          const isSelected = day === selected;
          const classes = ['dash-day'];
          if (isSelected) classes.push('is-selected');
          if (isCurrentMonth && day === now.getDate()) classes.push('is-today');
          return (
            <button key={day} type="button" className={classes.join(' ')} aria-pressed={isSelected} onClick={() => setSelected(day)}>
              {day}
              {byDay[day] && !isSelected && <span className="dash-day__dot" data-has-sales="" aria-hidden="true" />}
            </button>
          );
        })}
      </div>
      <p className="dash-calendar__summary mk-num" data-testid="calendar-summary">
        {selected === null ? '\u00a0' : picked ? `${salesCountText(picked.count)} · ${formatMoney(picked.revenue)}` : 'Sin ventas este día'}
      </p>
    </Card>
  );
});
