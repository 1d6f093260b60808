import { useMemo, useState, type FormEvent } from 'react';
import { Hash, Receipt, Smartphone, Wallet } from 'lucide-react';
import {
  amountInputText,
  appStore,
  cashSalesTotal,
  errorText,
  expectedCashAmount,
  formatDateTime,
  formatMoney,
  openCashSession,
  parseAmount,
  phoneCashSales,
  readAmount,
  shiftSummary,
  type CashSession,
} from '../../core';
import { Alert, AmountInput, Badge, Button, Card, Dialog, PageHeader, StatCard } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';
import './cash.css';

/** Closing is final: an empty count is refused rather than taken as 0. */
const emptyCountMessage = 'Ingresa el efectivo contado';

function isAmount(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

export function CashScreen() {
  const session = useAppStore(openCashSession);
  const [justClosed, setJustClosed] = useState<CashSession | null>(null);
  // The shift whose closing dialog is open. A shift closed elsewhere (on
  // another computer writing the same file) takes its dialog with it, and the
  // next shift starts without one.
  const [closingId, setClosingId] = useState<string | null>(null);
  const closing = session !== null && closingId === session.id;

  return (
    <div className="cash-screen">
      <PageHeader
        title="Caja"
        description="Apertura, cierre y arqueo del turno."
        actions={session ? <Badge tone="positive">Abierta</Badge> : <Badge tone="neutral">Cerrada</Badge>}
      />

      {justClosed && (
        <Card className="cash-result">
          <span>
            Caja cerrada. Diferencia:{' '}
            <strong className={`mk-num${justClosed.difference !== 0 ? ' cash-negative' : ''}`} data-testid="closed-difference">
              {formatMoney(justClosed.difference ?? 0)}
            </strong>
          </span>
          <Button size="sm" onClick={() => setJustClosed(null)}>
            Entendido
          </Button>
        </Card>
      )}

      <div className="cash-columns">
        {session ? (
          <CurrentShift session={session} onClose={() => setClosingId(session.id)} />
        ) : (
          <OpenForm onOpened={() => setJustClosed(null)} />
        )}
        <ShiftSummary session={session} />
      </div>

      <History />

      {session && closing && (
        <CloseDialog
          session={session}
          onCancel={() => setClosingId(null)}
          onClosed={(closed) => {
            setClosingId(null);
            setJustClosed(closed);
          }}
        />
      )}
    </div>
  );
}

/** Cash figures of the open session. Cash taken on phones goes into the same drawer. */
function useShiftCash(session: CashSession) {
  const sales = useAppStore((s) => s.sales);
  return useMemo(() => {
    const desktopCash = cashSalesTotal(sales, session.id);
    const phoneCash = phoneCashSales(session);
    const opening = isAmount(session.openingAmount) ? session.openingAmount : 0;
    return { opening, desktopCash, phoneCash, expected: expectedCashAmount(session, sales) };
  }, [sales, session]);
}

function CurrentShift({ session, onClose }: { session: CashSession; onClose: () => void }) {
  const cash = useShiftCash(session);
  return (
    <Card className="cash-card">
      <div className="cash-card__head">
        <h2 className="cash-card__title">Turno actual</h2>
        <span className="cash-card__since">desde {formatDateTime(session.openedAt)}</span>
      </div>
      <dl className="cash-rows">
        <div className="cash-row">
          <dt>Efectivo inicial</dt>
          <dd className="mk-num">{formatMoney(cash.opening)}</dd>
        </div>
        <div className="cash-row">
          <dt>Ventas en efectivo</dt>
          <dd className="mk-num">{formatMoney(cash.desktopCash)}</dd>
        </div>
        <div className="cash-row">
          <dt>Ventas en efectivo desde celulares</dt>
          <dd className="mk-num">{formatMoney(cash.phoneCash)}</dd>
        </div>
        <div className="cash-row cash-row--expected">
          <dt>Efectivo esperado</dt>
          <dd className="mk-num">{formatMoney(cash.expected)}</dd>
        </div>
      </dl>
      <Button variant="primary" block onClick={onClose}>
        Cerrar caja
      </Button>
    </Card>
  );
}

function OpenForm({ onOpened }: { onOpened: () => void }) {
  const [amountText, setAmountText] = useState('0');
  const [error, setError] = useState('');
  const [fieldError, setFieldError] = useState('');

  const submit = (event: FormEvent) => {
    event.preventDefault();
    setError('');
    const reading = readAmount(amountText, 'money');
    if (!reading.ok) {
      setFieldError(reading.message);
      return;
    }
    try {
      appStore.getState().openCash(reading.value ?? 0);
      setAmountText('0');
      setError('');
      onOpened();
    } catch (reason) {
      setError(errorText(reason) || 'No se pudo abrir la caja.');
    }
  };

  return (
    <Card className="cash-card">
      <form className="cash-open" onSubmit={submit} noValidate>
        <div className="cash-card__head">
          <h2 className="cash-card__title">
            <Wallet size={18} aria-hidden="true" /> Abrir caja
          </h2>
        </div>
        <p className="cash-muted">Registra el efectivo con el que inicia el turno.</p>
        <div className="mk-field">
          <label className="mk-label" htmlFor="cash-opening">
            Monto inicial (Bs)
          </label>
          <AmountInput
            id="cash-opening"
            value={amountText}
            error={fieldError || null}
            onChange={(event) => {
              setAmountText(event.target.value);
              setFieldError('');
            }}
          />
        </div>
        <Button type="submit" variant="positive" block>
          Abrir caja
        </Button>
        {error && (
          <p className="cash-error" role="alert">
            {error}
          </p>
        )}
      </form>
    </Card>
  );
}

function ShiftSummary({ session }: { session: CashSession | null }) {
  const sales = useAppStore((s) => s.sales);
  // Phone sales carry no shift id: they count in the shift they were made in.
  const summary = useMemo(() => (session ? shiftSummary(sales, session) : null), [sales, session]);

  return (
    <Card className="cash-card">
      <div className="cash-card__head">
        <h2 className="cash-card__title">Resumen del turno</h2>
      </div>
      {summary ? (
        <>
          <div className="cash-stats">
            <StatCard label="Ventas del turno" value={formatMoney(summary.total)} icon={Receipt} />
            <StatCard label="Operaciones" value={String(summary.count)} icon={Hash} />
          </div>
          {summary.phoneCount > 0 && (
            <p className="cash-muted cash-phones" data-testid="shift-phones">
              <Smartphone size={14} aria-hidden="true" />
              <span>
                {summary.phoneCount === 1 ? '1 venta desde celulares' : `${summary.phoneCount} ventas desde celulares`}:{' '}
                <span className="mk-num">{formatMoney(summary.phoneTotal)}</span>
              </span>
            </p>
          )}
          <ul className="cash-breakdown">
            {summary.breakdown.map((entry) => (
              <li key={entry.method} className="cash-row">
                <span>
                  {entry.label} <span className="cash-faint">({entry.count})</span>
                  {entry.phoneCount > 0 && <span className="cash-faint"> · {entry.phoneCount} desde celulares</span>}
                </span>
                <span className="mk-num">{formatMoney(entry.total)}</span>
              </li>
            ))}
          </ul>
        </>
      ) : (
        <p className="cash-empty">Abre la caja para ver el resumen.</p>
      )}
    </Card>
  );
}

function CloseDialog({
  session,
  onCancel,
  onClosed,
}: {
  session: CashSession;
  onCancel: () => void;
  onClosed: (closed: CashSession) => void;
}) {
  const cash = useShiftCash(session);
  // Filled once, when the dialog opens, with the expected cash as the cashier writes it ("4211,74").
  const [countedText, setCountedText] = useState(() => amountInputText(cash.expected, 'money'));
  const [error, setError] = useState('');
  const [fieldError, setFieldError] = useState('');

  const submit = (event: FormEvent) => {
    event.preventDefault();
    setError('');
    let counted: number;
    try {
      counted = parseAmount(countedText, 'money', { emptyMessage: emptyCountMessage });
    } catch (reason) {
      setFieldError(errorText(reason));
      return;
    }
    try {
      const closed = appStore.getState().closeCash(counted);
      onClosed(closed);
    } catch (reason) {
      setError(errorText(reason) || 'No se pudo cerrar la caja.');
    }
  };

  return (
    <Dialog
      open
      onClose={onCancel}
      title="Cerrar caja"
      description={`Efectivo esperado: ${formatMoney(cash.expected)}.`}
      footer={
        <>
          <Button onClick={onCancel}>Cancelar</Button>
          <Button type="submit" variant="primary" form="cash-close-form">
            Cerrar caja
          </Button>
        </>
      }
    >
      <form id="cash-close-form" onSubmit={submit} noValidate>
        <div className="mk-field">
          <label className="mk-label" htmlFor="cash-counted">
            Efectivo contado (Bs)
          </label>
          <AmountInput
            id="cash-counted"
            autoFocus
            value={countedText}
            error={fieldError || null}
            onChange={(event) => {
              setCountedText(event.target.value);
              setFieldError('');
            }}
          />
        </div>
        <p className="cash-muted cash-note">La diferencia se calcula contra el efectivo esperado del turno.</p>
        {error && <Alert>{error}</Alert>}
      </form>
    </Dialog>
  );
}

function History() {
  const sessions = useAppStore((s) => s.cashSessions);
  return (
    <Card className="cash-history" padded={false}>
      <h2 className="cash-card__title cash-history__title">Historial de cajas</h2>
      {sessions.length === 0 ? (
        <p className="cash-empty">Todavía no hay turnos registrados.</p>
      ) : (
        <div className="cash-table-wrap">
          <table className="mk-table cash-table">
            <thead>
              <tr>
                <th>Apertura</th>
                <th>Cierre</th>
                <th className="cash-right">Inicial</th>
                <th className="cash-right">Esperado</th>
                <th className="cash-right">Contado</th>
                <th>Diferencia</th>
                <th>Estado</th>
              </tr>
            </thead>
            <tbody>
              {sessions.map((s) => (
                <tr key={s.id}>
                  <td>{formatDateTime(s.openedAt)}</td>
                  <td>{s.closedAt ? formatDateTime(s.closedAt) : '—'}</td>
                  <td className="cash-right">{formatMoney(s.openingAmount)}</td>
                  <td className="cash-right">{isAmount(s.expectedAmount) ? formatMoney(s.expectedAmount) : '—'}</td>
                  <td className="cash-right">{isAmount(s.countedAmount) ? formatMoney(s.countedAmount) : '—'}</td>
                  <td>
                    {isAmount(s.difference) ? (
                      <Badge tone={s.difference > 0 ? 'positive' : s.difference < 0 ? 'negative' : 'neutral'}>{formatMoney(s.difference)}</Badge>
                    ) : (
                      <span className="cash-faint">—</span>
                    )}
                  </td>
                  <td>{s.closedAt ? <Badge tone="neutral">Cerrada</Badge> : <Badge tone="positive">Abierta</Badge>}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </Card>
  );
}
