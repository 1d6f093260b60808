import { useRef, useState, type ChangeEvent, type FormEvent, type KeyboardEvent } from 'react';
import { ImagePlus, ScanBarcode } from 'lucide-react';
import { appStore, errorText, formatQty, type Product } from '../../core';
import { CameraScanDialog } from '../../shared/CameraScanDialog';
import { Alert, AmountInput, Button, Dialog, Field, Select, TextInput } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';
import { downscalePhoto } from './photo';
import { newProductFields, productFields, readProductFields, type AmountField, type FieldErrors, type ProductFields } from './productForm';

export interface ProductFormProps {
  /** The product to edit, or "new". */
  product: Product | 'new';
  onClose: () => void;
}

/** The dialog that creates a product or edits one; the stock is never changed here. */
export function ProductForm({ product, onClose }: ProductFormProps) {
  const isNew = product === 'new';
  const categories = useAppStore((s) => s.categories);
  // The stock as the store holds it now, for the note of an existing product.
  const liveStock = useAppStore((s) => (isNew ? 0 : (s.products.find((p) => p.id === product.id)?.stock ?? product.stock)));
  const [fields, setFields] = useState<ProductFields>(() =>
    isNew ? newProductFields(appStore.getState().settings.lowStockDefault) : productFields(product),
  );
  const [fieldErrors, setFieldErrors] = useState<FieldErrors>({});
  const [error, setError] = useState('');
  const [processing, setProcessing] = useState(false);
  const [scanning, setScanning] = useState(false);
  const pickerRef = useRef<HTMLInputElement>(null);
  const categoryRef = useRef<HTMLSelectElement>(null);

  const set = <K extends keyof ProductFields>(key: K, value: ProductFields[K]) => {
    setFields((current) => ({ ...current, [key]: value }));
    if (key in fieldErrors) setFieldErrors((current) => ({ ...current, [key]: undefined }));
  };

  const onPhoto = async (event: ChangeEvent<HTMLInputElement>) => {
    const picker = event.currentTarget;
    const file = picker.files?.[0];
    if (!file) return;
    setProcessing(true);
    setError('');
    try {
      const image = await downscalePhoto(file);
      setFields((current) => ({ ...current, image }));
    } catch (reason) {
      setError(errorText(reason) || 'Error al procesar la imagen.');
    } finally {
      setProcessing(false);
      picker.value = '';
    }
  };

  const openPicker = () => {
    if (!processing) pickerRef.current?.click();
  };

  // A barcode reader types the code and Enter: that moves on to the next
  // field instead of submitting a form whose prices may still be empty.
  const onCodeKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
    event.preventDefault();
    categoryRef.current?.focus();
  };

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (processing) return;
    setError('');
    const read = readProductFields(fields);
    if ('errors' in read) {
      setFieldErrors(read.errors);
      return;
    }
    setFieldErrors({});
    try {
      const store = appStore.getState();
      if (isNew) {
        store.addProduct(read.input);
      } else {
        // The stock as it stands now: a sale or a phone's movement may have changed it meanwhile.
        const current = store.products.find((p) => p.id === product.id);
        store.updateProduct(product.id, { ...read.input, stock: current ? current.stock : product.stock });
      }
      onClose();
    } catch (reason) {
      setError(errorText(reason) || 'No se pudo guardar el producto.');
    }
  };

  const amountField = (key: AmountField, label: string, placeholder?: string) => (
    <Field label={label}>
      {(id) => (
        <AmountInput
          id={id}
          value={fields[key]}
          placeholder={placeholder}
          error={fieldErrors[key]}
          onChange={(event) => set(key, event.target.value)}
        />
      )}
    </Field>
  );

  return (
    <Dialog
      open
      onClose={onClose}
      size="lg"
      title={isNew ? 'Nuevo producto' : 'Editar producto'}
      description={isNew ? 'Datos básicos, precio y existencias.' : 'El stock se ajusta desde Movimientos.'}
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          <Button variant="positive" type="submit" form="product-form" disabled={processing}>
            {isNew ? 'Crear producto' : 'Guardar cambios'}
          </Button>
        </>
      }
    >
      <form id="product-form" className="products-form" onSubmit={submit} noValidate>
        <Field label="Nombre" className="products-form__wide">
          {(id) => (
            <TextInput id={id} value={fields.name} placeholder="Ej. Café molido 500 g" autoFocus onChange={(event) => set('name', event.target.value)} />
          )}
        </Field>

        <div className="mk-field products-form__wide">
          <span className="mk-label" id="product-photo-label">
            Foto del producto (opcional)
          </span>
          <input
            ref={pickerRef}
            type="file"
            accept="image/*"
            hidden
            aria-labelledby="product-photo-label"
            data-testid="product-photo-input"
            onChange={(event) => void onPhoto(event)}
          />
          {fields.image ? (
            <div className="products-photo">
              <img className="products-photo__preview" src={fields.image} alt="Vista previa" width={64} height={64} />
              <div className="products-photo__actions">
                <Button size="sm" disabled={processing} onClick={openPicker}>
                  Cambiar foto
                </Button>
                <Button size="sm" variant="ghost" onClick={() => set('image', '')}>
                  Quitar foto
                </Button>
              </div>
            </div>
          ) : (
            <div
              className="products-photo products-photo--empty"
              role="button"
              tabIndex={0}
              aria-labelledby="product-photo-label"
              onClick={openPicker}
              onKeyDown={(event) => {
                if (event.key === 'Enter' || event.key === ' ') {
                  event.preventDefault();
                  openPicker();
                }
              }}
            >
              <ImagePlus size={20} aria-hidden="true" className="products-photo__icon" />
              <div className="products-photo__text">
                <div className="products-photo__title">{processing ? 'Procesando imagen…' : 'Agregar foto del producto'}</div>
                <div className="products-photo__hint">JPG, PNG, WebP (se optimiza automáticamente)</div>
              </div>
              <Button
                size="sm"
                disabled={processing}
                onClick={(event) => {
                  event.stopPropagation();
                  openPicker();
                }}
              >
                Examinar
              </Button>
            </div>
          )}
        </div>

        <div className="mk-field">
          <div className="products-form__label-row">
            <label className="mk-label" htmlFor="product-sku">
              Código / SKU
            </label>
            <button type="button" className="products-link-btn" onClick={() => setScanning(true)}>
              <ScanBarcode size={14} aria-hidden="true" />
              Escanear con cámara
            </button>
          </div>
          <TextInput
            id="product-sku"
            value={fields.sku}
            placeholder="Opcional (o usa tu lector de barras)"
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => set('sku', event.target.value)}
            onKeyDown={onCodeKeyDown}
          />
        </div>

        <Field label="Categoría">
          {(id) => (
            <Select id={id} ref={categoryRef} value={fields.categoryId} onChange={(event) => set('categoryId', event.target.value)}>
              <option value="">Sin categoría</option>
              {categories.map((category) => (
                <option key={category.id} value={category.id}>
                  {category.name}
                </option>
              ))}
            </Select>
          )}
        </Field>

        {amountField('price', 'Precio de venta (Bs)', '0.00')}
        {amountField('cost', 'Costo (Bs)', '0.00')}

        <Field label="Unidad">
          {(id) => <TextInput id={id} value={fields.unit} placeholder="unidad, caja, kg…" onChange={(event) => set('unit', event.target.value)} />}
        </Field>
        {amountField('minStock', 'Stock mínimo')}

        <Field label="Fecha de caducidad (opcional)">
          {(id) => <TextInput id={id} type="date" value={fields.expiresAt} onChange={(event) => set('expiresAt', event.target.value)} />}
        </Field>
        {isNew ? (
          amountField('stock', 'Stock inicial')
        ) : (
          <p className="products-form__note">
            Stock actual: {formatQty(liveStock)} {product.unit}. Para modificarlo, registra un movimiento.
          </p>
        )}

        {error && <Alert className="products-form__wide">{error}</Alert>}
      </form>

      <CameraScanDialog
        open={scanning}
        onClose={() => setScanning(false)}
        onScan={(text) => {
          setScanning(false);
          set('sku', text);
        }}
      />
    </Dialog>
  );
}
