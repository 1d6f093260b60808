import { useMemo, useRef, useState, type FormEvent } from 'react';
import { Trash2 } from 'lucide-react';
import { amountInputText, appStore, errorText, formatMoney, formatQty, readAmount, type Product, type Quote } from '../../core';
import { Alert, AmountInput, Button, Dialog, Field, IconButton, Select, TextArea, TextInput } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';
import { ProductPicker } from '../common/ProductPicker';
import { formTotals, productsById } from './quoteMath';

export const VALIDITY_CHOICES = [
  { days: 3, label: '3 días' },
  { days: 7, label: '7 días (recomendado)' },
  { days: 15, label: '15 días' },
  { days: 30, label: '30 días' },
] as const;

interface FormLine {
  key: number;
  productId: string;
  qtyText: string;
  priceText: string;
}

interface LineReading {
  qty: number | null;
  unitPrice: number | null;
  qtyError: string | null;
  priceError: string | null;
}

/** A line's quantity and price as typed; what cannot be read is refused under its field, never taken as 0. */
export function readLine(line: { qtyText: string; priceText: string }): LineReading {
  const q = readAmount(line.qtyText, 'quantity');
  const p = readAmount(line.priceText, 'money');
  let qtyError: string | null = null;
  let priceError: string | null = null;
  if (!q.ok) qtyError = q.message;
  else if (q.value === null) qtyError = 'Indica la cantidad.';
  else if (q.value <= 0) qtyError = 'La cantidad debe ser mayor que cero.';
  if (!p.ok) priceError = p.message;
  else if (p.value === null) priceError = 'Indica el precio.';
  else if (p.value < 0) priceError = 'El precio no puede ser negativo.';
  return {
    qty: qtyError === null && q.ok ? q.value : null,
    unitPrice: priceError === null && p.ok ? p.value : null,
    qtyError,
    priceError,
  };
}

/** The general discount as typed: empty is none; unreadable or negative text is refused. */
export function readDiscount(text: string): { value: number; error: string | null } {
  const reading = readAmount(text, 'money');
  if (!reading.ok) return { value: 0, error: reading.message };
  if (reading.value === null) return { value: 0, error: null };
  if (reading.value < 0) return { value: 0, error: 'El descuento no puede ser negativo.' };
  return { value: reading.value, error: null };
}

let nextKey = 1;

export function QuoteForm({ onClose, onCreated }: { onClose: () => void; onCreated: (quote: Quote) => void }) {
  const products = useAppStore((s) => s.products);
  const byId = useMemo(() => productsById(products), [products]);
  const [name, setName] = useState('');
  const [phone, setPhone] = useState('');
  const [notes, setNotes] = useState('');
  const [validDays, setValidDays] = useState(7);
  const [discountText, setDiscountText] = useState('');
  const [lines, setLines] = useState<FormLine[]>([]);
  const [checked, setChecked] = useState(false);
  const [nameError, setNameError] = useState('');
  const [error, setError] = useState('');
  const nameRef = useRef<HTMLInputElement>(null);

  const readings = useMemo(() => lines.map(readLine), [lines]);
  const discount = readDiscount(discountText);
  const totals = formTotals(
    readings.map((r) => ({ qty: r.qty ?? 0, unitPrice: r.unitPrice ?? 0 })),
    discount.value,
  );

  const addProduct = (product: Product) => {
    setError('');
    setLines((current) => [
      ...current,
      { key: nextKey++, productId: product.id, qtyText: '1', priceText: amountInputText(product.price) },
    ]);
  };

  const changeLine = (key: number, change: Partial<FormLine>) =>
    setLines((current) => current.map((line) => (line.key === key ? { ...line, ...change } : line)));

  const submit = (event: FormEvent) => {
    event.preventDefault();
    setChecked(true);
    setError('');
    const customerName = name.trim();
    if (!customerName) {
      setNameError('El nombre del cliente es obligatorio.');
      nameRef.current?.focus();
      return;
    }
    setNameError('');
    if (lines.length === 0) {
      setError('Agrega al menos un producto a la cotización.');
      return;
    }
    if (readings.some((r) => r.qtyError || r.priceError) || discount.error) return;
    try {
      const quote = appStore.getState().addQuote({
        customerName,
        customerPhone: phone.trim() || undefined,
        notes: notes.trim() || undefined,
        validDays,
        discount: discount.value,
        items: lines.map((line, i) => ({ productId: line.productId, qty: readings[i].qty ?? 0, unitPrice: readings[i].unitPrice })),
      });
      onCreated(quote);
    } catch (reason) {
      setError(errorText(reason) || 'Error creando cotización.');
    }
  };

  return (
    <Dialog
      open
      onClose={onClose}
      size="lg"
      title="Nueva cotización para cliente"
      description="Arma el presupuesto con precios y cantidades. No descuenta stock hasta que se confirme."
    >
      <form className="quote-form" onSubmit={submit} noValidate>
        <div className="quote-form__customer">
          <Field
            className="quote-form__name"
            label={
              <>
                Nombre del cliente <span className="quote-required">*</span>
              </>
            }
          >
            {(id) => (
              <>
                <TextInput
                  id={id}
                  ref={nameRef}
                  autoFocus
                  placeholder="Ej. Comercial Los Andes"
                  value={name}
                  aria-invalid={nameError ? true : undefined}
                  onChange={(event) => {
                    setName(event.target.value);
                    if (nameError) setNameError('');
                  }}
                />
                {nameError && (
                  <p className="mk-field__error" role="alert">
                    {nameError}
                  </p>
                )}
              </>
            )}
          </Field>
          <Field className="quote-form__phone" label="Teléfono / WhatsApp">
            {(id) => <TextInput id={id} placeholder="Ej. 76543210" inputMode="tel" value={phone} onChange={(event) => setPhone(event.target.value)} />}
          </Field>
          <Field className="quote-form__validity" label="Validez del presupuesto">
            {(id) => (
              <Select
                id={id}
                aria-label="Días de validez"
                value={String(validDays)}
                onChange={(event) => {
                  const days = Number(event.target.value);
                  setValidDays(VALIDITY_CHOICES.some((c) => c.days === days) ? days : 7);
                }}
              >
                {VALIDITY_CHOICES.map((choice) => (
                  <option key={choice.days} value={choice.days}>
                    {choice.label}
                  </option>
                ))}
              </Select>
            )}
          </Field>
          <Field className="quote-form__discount" label="Descuento general">
            {(id) => (
              <AmountInput
                id={id}
                placeholder="0,00"
                value={discountText}
                error={discount.error}
                onChange={(event) => setDiscountText(event.target.value)}
              />
            )}
          </Field>
        </div>

        <div className="quote-form__lines-head">
          <h3 className="quote-form__lines-title">Productos a cotizar</h3>
        </div>
        <ProductPicker
          products={products}
          ariaLabel="Agregar producto"
          placeholder="Agregar producto: nombre, código o lector de barras"
          excludeIds={lines.map((line) => line.productId)}
          onPick={addProduct}
        />
        {lines.length === 0 ? (
          <p className="quote-form__empty">Busca o escanea los productos para agregarlos a la cotización.</p>
        ) : (
          <ul className="line-editor quote-lines">
            {lines.map((line, i) => {
              const product = byId.get(line.productId);
              const reading = readings[i];
              const label = product?.name ?? 'Producto eliminado';
              return (
                <li key={line.key} className="line-editor__row quote-line">
                  <div>
                    <div className="line-editor__name">{label}</div>
                    {product && (
                      <div className="line-editor__detail mk-num">
                        Stock: {formatQty(product.stock)} {product.unit} · Precio: {formatMoney(product.price)}
                      </div>
                    )}
                  </div>
                  <div className="line-editor__field">
                    <AmountInput
                      aria-label={`Cantidad de ${label}`}
                      title="Cantidad"
                      placeholder="Cant."
                      value={line.qtyText}
                      error={checked ? reading.qtyError : null}
                      onChange={(event) => changeLine(line.key, { qtyText: event.target.value })}
                    />
                  </div>
                  <div className="line-editor__field">
                    <AmountInput
                      aria-label={`Precio unitario de ${label}`}
                      title="Precio unitario"
                      placeholder="Precio"
                      value={line.priceText}
                      error={checked ? reading.priceError : null}
                      onChange={(event) => changeLine(line.key, { priceText: event.target.value })}
                    />
                  </div>
                  <div className="line-editor__amount mk-num">{formatMoney((reading.qty ?? 0) * (reading.unitPrice ?? 0))}</div>
                  <IconButton
                    icon={Trash2}
                    danger
                    className="line-editor__remove"
                    label="Quitar fila"
                    title="Quitar fila"
                    onClick={() => setLines((current) => current.filter((l) => l.key !== line.key))}
                  />
                </li>
              );
            })}
          </ul>
        )}

        <Field label="Notas o condiciones">
          {(id) => (
            <TextArea
              id={id}
              rows={2}
              placeholder="Precios válidos según disponibilidad de stock, forma de entrega, etc."
              value={notes}
              onChange={(event) => setNotes(event.target.value)}
            />
          )}
        </Field>

        <div className="line-editor__totals">
          <span>
            Subtotal: <strong className="mk-num" data-testid="quote-subtotal">{formatMoney(totals.subtotal)}</strong>
          </span>
          <span>
            Total cotizado: <strong className="mk-num" data-testid="quote-total">{formatMoney(totals.total)}</strong>
          </span>
        </div>

        {error && <Alert>{error}</Alert>}

        <div className="form-actions">
          <Button onClick={onClose}>Cancelar</Button>
          <Button type="submit" variant="positive" disabled={products.length === 0}>
            Guardar cotización
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
