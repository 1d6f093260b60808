import { useMemo, useState } from 'react';
import { appStore, errorText, formatMoney, openCashSession, PAYMENT_METHODS, readAmount, type Quote, type Sale } from '../../core';
import { Alert, AmountInput, Button, Dialog, Field } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';
import { capitalised } from '../reports/reportData';
import { conversionPreview, differingTotalMessage, productsById, quoteItems, stockProblems } from './quoteMath';

/**
 * Turns a quote into a sale. The sale is made as every sale is, at today's
 * prices, so the dialog names the total that will be charged and, when that
 * is not the quote's, says both. With no shift open it says that one will be
 * opened and asks the cash it starts with.
 */
export function ConvertDialog({ quote, onClose, onConverted }: { quote: Quote; onClose: () => void; onConverted: (sale: Sale) => void }) {
  const products = useAppStore((s) => s.products);
  const hasOpenShift = useAppStore((s) => openCashSession(s) !== null);
  const byId = useMemo(() => productsById(products), [products]);
  const problems = useMemo(() => stockProblems(quote, byId), [quote, byId]);
  const preview = useMemo(() => conversionPreview(quote, byId), [quote, byId]);
  const [payment, setPayment] = useState<string>('efectivo');
  const [openingText, setOpeningText] = useState('');
  const [openingError, setOpeningError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState('');
  const blocked = problems.length > 0 || preview.discountProblem !== null;

  const confirm = () => {
    setError('');
    let opening: number | null = null;
    if (!hasOpenShift) {
      const reading = readAmount(openingText, 'money');
      const message = !reading.ok
        ? reading.message
        : reading.value === null
          ? 'Indica el monto inicial de la caja.'
          : reading.value < 0
            ? 'El monto inicial no puede ser negativo.'
            : null;
      setOpeningError(message);
      if (message !== null || !reading.ok) return;
      opening = reading.value;
    }
    setRunning(true);
    try {
      // The shift is opened in the same step as the sale, so a refused sale
      // leaves none open; one opened meanwhile elsewhere is used as it is.
      const sale = appStore.getState().convertQuoteToSale(quote.id, payment, opening ?? undefined);
      onConverted(sale);
    } catch (reason) {
      setError(errorText(reason) || 'Error al convertir en venta.');
      setRunning(false);
    }
  };

  return (
    <Dialog
      open
      onClose={() => !running && onClose()}
      title="Convertir cotización en Venta"
      description={`Confirmarás la venta oficial para ${quote.customerName} por un total de ${formatMoney(preview.saleTotal)}.`}
    >
      <div className="quote-convert">
        {preview.differs && (
          <Alert tone="warning" className="quote-convert__differs">
            {differingTotalMessage(preview)}
          </Alert>
        )}

        {problems.length > 0 ? (
          <div className="quote-convert__box quote-convert__box--bad" role="alert">
            <strong>Atención: No hay suficiente inventario disponible:</strong>
            <ul>
              {problems.map((problem) => (
                <li key={problem}>• {problem}</li>
              ))}
            </ul>
          </div>
        ) : (
          <div className="quote-convert__box quote-convert__box--good">Todo el stock cotizado se encuentra disponible en almacén.</div>
        )}
        {preview.discountProblem && <Alert>{preview.discountProblem}</Alert>}

        {!hasOpenShift && (
          <div className="quote-convert__shift">
            <p className="quote-convert__shift-text">No hay una caja abierta: al confirmar se abrirá un turno de caja con este monto inicial.</p>
            <Field label="Monto inicial de caja (Bs)">
              {(id) => (
                <AmountInput
                  id={id}
                  placeholder="0,00"
                  value={openingText}
                  error={openingError}
                  disabled={running}
                  onChange={(event) => {
                    setOpeningText(event.target.value);
                    setOpeningError(null);
                  }}
                />
              )}
            </Field>
          </div>
        )}

        <div className="quote-convert__methods">
          <span className="mk-label" id="quote-convert-method">
            Método de cobro acordado
          </span>
          <div className="quote-convert__options" role="radiogroup" aria-labelledby="quote-convert-method">
            {PAYMENT_METHODS.map(({ method }) => (
              <button
                key={method}
                type="button"
                role="radio"
                aria-checked={payment === method}
                className={`quote-convert__option${payment === method ? ' is-selected' : ''}`}
                disabled={running}
                onClick={() => setPayment(method)}
              >
                {capitalised(method)}
              </button>
            ))}
          </div>
        </div>

        <dl className="quote-convert__summary">
          <div>
            <dt>Artículos:</dt>
            <dd className="mk-num">{quoteItems(quote).length} productos</dd>
          </div>
          <div>
            <dt>Total a facturar:</dt>
            <dd className="mk-num" data-testid="convert-total">
              {formatMoney(preview.saleTotal)}
            </dd>
          </div>
        </dl>
        <p className="quote-convert__note">* Al confirmar, se descontarán las unidades del stock y se registrará la venta oficial.</p>

        {error && <Alert>{error}</Alert>}

        <div className="form-actions">
          <Button onClick={onClose} disabled={running}>
            Cancelar
          </Button>
          <Button variant="positive" onClick={confirm} disabled={running || blocked}>
            {running ? 'Procesando...' : 'Confirmar y registrar venta'}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}
