import { useState, type FormEvent } from 'react';
import { Minus, Plus } from 'lucide-react';
import { formatQty } from '../core';
import { AmountInput } from '../shared/elements';
import { failureText, isUnauthorized, type MobileApiClient, type PhoneProduct } from './api';
import { haptic } from './haptics';
import { checkAdjustment, stepQtyText } from './logic';
import { Sheet } from './Sheet';

export interface StockSheetProps {
  client: MobileApiClient;
  product: PhoneProduct;
  type: 'entrada' | 'salida';
  setType: (type: 'entrada' | 'salida') => void;
  setBanner: (kind: 'ok' | 'err', text: string) => void;
  onClose: () => void;
  onSaved: () => void;
  onUnauthorized: (message: string) => void;
}

const REASONS = ['Reposición', 'Merma', 'Conteo físico', 'Venta externa'];
const SHORTCUTS = [1, 5, 10, 25];

/** Corrects one product's stock with an entry or an exit. */
export function StockSheet({ client, product, type, setType, setBanner, onClose, onSaved, onUnauthorized }: StockSheetProps) {
  const [qtyText, setQtyText] = useState('1');
  const [note, setNote] = useState('');
  const [saving, setSaving] = useState(false);
  const [fieldError, setFieldError] = useState<string | null>(null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (saving) return;
    const check = checkAdjustment(qtyText, type, product);
    if (!check.ok) {
      setFieldError(check.message);
      setBanner('err', check.message);
      return;
    }
    setFieldError(null);
    setSaving(true);
    haptic(20);
    try {
      const reply = await client.recordMovement({
        productId: product.id,
        type,
        qty: check.qty,
        note: note.trim() || `Ajuste móvil (${type})`,
      });
      haptic([30, 60, 30]);
      setBanner('ok', `Stock de ${product.name} actualizado: ${formatQty(reply.newStock ?? 0)} ${product.unit}`);
      onSaved();
    } catch (failure) {
      if (isUnauthorized(failure)) onUnauthorized(failureText(failure, 'Error al guardar'));
      else setBanner('err', failureText(failure, 'Error al guardar'));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Sheet
      title={product.name}
      subtitle={
        <>
          Stock actual: <strong>{formatQty(product.stock)}</strong> {product.unit}
        </>
      }
      onClose={onClose}
    >
      <form className="ph-form" onSubmit={submit} noValidate>
        <div className="ph-segment" role="group" aria-label="Tipo de movimiento">
          <button
            type="button"
            className="ph-btn ph-btn--outline ph-in"
            aria-pressed={type === 'entrada'}
            onClick={() => {
              haptic(10);
              setType('entrada');
            }}
          >
            Entrada (+)
          </button>
          <button
            type="button"
            className="ph-btn ph-btn--outline ph-out"
            aria-pressed={type === 'salida'}
            onClick={() => {
              haptic(10);
              setType('salida');
            }}
          >
            Salida (-)
          </button>
        </div>
        <div>
          <div className="ph-label" id="ph-qty-label">
            Cantidad:
          </div>
          <div style={{ display: 'flex', alignItems: 'center', gap: 6, marginBottom: 8, flexWrap: 'wrap' }}>
            <span className="ph-hint" style={{ margin: 0 }}>
              Atajos rápidos:
            </span>
            {SHORTCUTS.map((n) => (
              <button
                key={n}
                type="button"
                className="ph-chip ph-chip--small"
                onClick={() => {
                  haptic(10);
                  setQtyText(String(n));
                  setFieldError(null);
                }}
              >
                +{n}
              </button>
            ))}
          </div>
          <div className="ph-qty-row">
            <button type="button" className="ph-icon-btn" aria-label="Restar uno" onClick={() => setQtyText((t) => stepQtyText(t, -1))}>
              <Minus size={20} />
            </button>
            <div>
              <AmountInput
                aria-labelledby="ph-qty-label"
                id="ph-qty"
                required
                value={qtyText}
                error={fieldError}
                onChange={(e) => {
                  setQtyText(e.target.value);
                  setFieldError(null);
                }}
              />
            </div>
            <button type="button" className="ph-icon-btn" aria-label="Sumar uno" onClick={() => setQtyText((t) => stepQtyText(t, 1))}>
              <Plus size={20} />
            </button>
          </div>
        </div>
        <div>
          <label className="ph-label" htmlFor="ph-note">
            Motivo (opcional):
          </label>
          <div className="ph-wrap" style={{ marginBottom: 8 }}>
            {REASONS.map((reason) => (
              <button
                key={reason}
                type="button"
                className="ph-chip ph-chip--small"
                aria-pressed={note === reason}
                onClick={() => {
                  haptic(8);
                  setNote(reason);
                }}
              >
                {reason}
              </button>
            ))}
          </div>
          <input id="ph-note" className="mk-input" type="text" placeholder="Escribe un motivo..." value={note} onChange={(e) => setNote(e.target.value)} />
        </div>
        <div className="ph-sheet__actions">
          <button type="button" className="ph-btn ph-btn--outline" onClick={onClose}>
            Cancelar
          </button>
          <button type="submit" className="ph-btn ph-btn--primary" disabled={saving}>
            {saving ? 'Guardando...' : 'Aplicar Ajuste'}
          </button>
        </div>
      </form>
    </Sheet>
  );
}
