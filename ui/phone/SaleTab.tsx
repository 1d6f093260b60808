import { useEffect, useState } from 'react';
import { CheckCircle2, Loader2, Minus, Plus, ScanLine, ShoppingCart, Trash2 } from 'lucide-react';
import { formatQty, isWeighedUnit, round2 } from '../core';
import { AmountInput } from '../shared/elements';
import { failureText, isUnauthorized, type Catalog, type MobileApiClient } from './api';
import { haptic } from './haptics';
import { cartTotal, cartUnits, fixed2, readLineQty, setCartQty, type CartLine } from './logic';
import { Sheet } from './Sheet';

export interface SaleTabProps {
  client: MobileApiClient;
  catalog: Catalog | null;
  cart: CartLine[];
  setCart: (cart: CartLine[]) => void;
  payment: 'efectivo' | 'qr';
  setPayment: (payment: 'efectivo' | 'qr') => void;
  currency: string;
  setBanner: (kind: 'ok' | 'err', text: string) => void;
  onScan: () => void;
  onBrowse: () => void;
  onUnauthorized: (message: string) => void;
  refresh: () => Promise<void>;
}

interface Receipt {
  total: number;
  units: number;
  payment: string;
  time: string;
}

export function SaleTab(props: SaleTabProps) {
  const { client, cart, setCart, payment, setPayment, currency, setBanner } = props;
  const [registering, setRegistering] = useState(false);
  const [receipt, setReceipt] = useState<Receipt | null>(null);
  const total = cartTotal(cart);
  const units = cartUnits(cart);

  const changeLine = (productId: string, qty: number) => {
    haptic(12);
    const result = setCartQty(cart, productId, qty);
    if (!result.ok) setBanner('err', result.message);
    else setCart(result.cart);
  };

  const complete = async () => {
    if (cart.length === 0 || registering) return;
    setRegistering(true);
    haptic(30);
    const sent = cart;
    try {
      const reply = await client.registerSale({
        items: sent.map((line) => ({ productId: line.product.id, qty: round2(line.qty) })),
        payment,
      });
      haptic([40, 80, 40]);
      setReceipt({
        // What was stored: the server prices at the current price.
        total: reply.total ?? cartTotal(sent),
        units: cartUnits(sent),
        payment: payment === 'efectivo' ? 'Efectivo' : 'QR / Bancario',
        time: new Date().toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' }),
      });
      setCart([]);
      void props.refresh();
    } catch (failure) {
      haptic([60, 100, 60]);
      if (isUnauthorized(failure)) props.onUnauthorized(failureText(failure, 'Error al registrar la venta'));
      else setBanner('err', failureText(failure, 'Error al registrar la venta'));
    } finally {
      setRegistering(false);
    }
  };

  return (
    <section aria-label="Venta">
      <div className="ph-sale-head">
        <div>
          <h2 className="ph-title">Carrito de Venta</h2>
          <p className="ph-subtitle">
            {formatQty(units)} {units === 1 ? 'artículo' : 'artículos'}
          </p>
        </div>
        <button type="button" className="ph-btn ph-btn--positive" onClick={props.onScan}>
          <ScanLine size={18} /> Escanear
        </button>
      </div>

      {cart.length === 0 ? (
        <div className="ph-card ph-empty">
          <ShoppingCart size={40} aria-hidden />
          <div className="ph-empty__title">El carrito está vacío</div>
          <p>Selecciona productos desde la pestaña «Inventario» o presiona Escanear para añadir por código de barras.</p>
          <button type="button" className="ph-btn ph-btn--primary" onClick={props.onBrowse}>
            Explorar Inventario
          </button>
        </div>
      ) : (
        <>
          <ul className="ph-list" style={{ listStyle: 'none', margin: 0, padding: 0 }} aria-label="Líneas del carrito">
            {cart.map((line) => (
              <CartRow key={line.product.id} line={line} currency={currency} onChange={changeLine} />
            ))}
          </ul>
          <div className="ph-card ph-checkout">
            <div className="ph-label">Método de Pago:</div>
            <div className="ph-pay" role="group" aria-label="Método de pago">
              {(
                [
                  ['efectivo', 'Efectivo'],
                  ['qr', 'QR / Banco'],
                ] as const
              ).map(([value, label]) => (
                <button
                  key={value}
                  type="button"
                  className="ph-btn ph-btn--outline"
                  aria-pressed={payment === value}
                  onClick={() => {
                    haptic(10);
                    setPayment(value);
                  }}
                >
                  {label}
                </button>
              ))}
            </div>
            <div className="ph-total">
              <span>Total a Cobrar:</span>
              <strong>
                {fixed2(total)} {currency}
              </strong>
            </div>
            <button type="button" className="ph-btn ph-btn--positive ph-btn--block ph-btn--big" disabled={registering} onClick={() => void complete()}>
              {registering ? (
                <>
                  <Loader2 size={18} className="ph-spin" /> Registrando venta...
                </>
              ) : (
                `Completar Cobro (${fixed2(total)} ${currency})`
              )}
            </button>
          </div>
        </>
      )}

      {receipt ? (
        <Sheet title="¡Venta Registrada!" center onClose={() => setReceipt(null)}>
          <div className="ph-receipt">
            <CheckCircle2 size={64} color="var(--mk-positive)" />
            <p className="ph-hint">Se ha sincronizado con la computadora principal.</p>
            <div className="ph-receipt__rows">
              <div>
                <span>Artículos:</span>
                <strong>{formatQty(receipt.units)}</strong>
              </div>
              <div>
                <span>Método de pago:</span>
                <strong>{receipt.payment}</strong>
              </div>
              <div>
                <span>Hora:</span>
                <strong>{receipt.time}</strong>
              </div>
              <div>
                <span>Total cobrado:</span>
                <strong>
                  {fixed2(receipt.total)} {currency}
                </strong>
              </div>
            </div>
            <button
              type="button"
              className="ph-btn ph-btn--primary ph-btn--block ph-btn--big"
              onClick={() => {
                haptic(15);
                setReceipt(null);
              }}
            >
              Aceptar / Nueva Venta
            </button>
          </div>
        </Sheet>
      ) : null}
    </section>
  );
}

function CartRow({ line, currency, onChange }: { line: CartLine; currency: string; onChange: (productId: string, qty: number) => void }) {
  const { product, qty } = line;
  const weighed = isWeighedUnit(product.unit);
  return (
    <li className="ph-card ph-line">
      <div className="ph-line__name">{product.name}</div>
      <div className="ph-line__calc">
        {fixed2(product.price)} {currency} x {formatQty(qty)} = {fixed2(product.price * qty)} {currency}
      </div>
      <div className="ph-line__controls">
        <button type="button" className="ph-icon-btn" aria-label={`Quitar una unidad de ${product.name}`} onClick={() => onChange(product.id, round2(qty - 1))}>
          <Minus size={18} />
        </button>
        {weighed ? <WeighedQty line={line} onChange={onChange} /> : <span className="ph-line__qty">{formatQty(qty)}</span>}
        <button type="button" className="ph-icon-btn" aria-label={`Añadir una unidad de ${product.name}`} onClick={() => onChange(product.id, round2(qty + 1))}>
          <Plus size={18} />
        </button>
        <span style={{ flex: 1 }} />
        <button type="button" className="ph-icon-btn" title="Eliminar del carrito" aria-label={`Eliminar ${product.name} del carrito`} onClick={() => onChange(product.id, 0)}>
          <Trash2 size={18} />
        </button>
      </div>
    </li>
  );
}

/** The quantity of a weighed product, typed ("0,75"), taken when the field is left. */
function WeighedQty({ line, onChange }: { line: CartLine; onChange: (productId: string, qty: number) => void }) {
  const shown = String(line.qty).replace('.', ',');
  const [text, setText] = useState(shown);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setText(shown), [shown]);
  const commit = () => {
    const value = readLineQty(text, line.product.unit);
    if (value === null) {
      setError(`Cantidad no válida: «${text}»`);
      return;
    }
    setError(null);
    if (value !== line.qty) onChange(line.product.id, value);
    else setText(shown);
  };
  return (
    <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center' }}>
      <AmountInput
        className="ph-line__qty-input"
        aria-label={`Cantidad de ${line.product.name} (${line.product.unit})`}
        value={text}
        error={error}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit();
        }}
      />
    </div>
  );
}
