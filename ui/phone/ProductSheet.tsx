import { useState, type FormEvent } from 'react';
import { ScanLine, X } from 'lucide-react';
import { AmountInput } from '../shared/elements';
import { failureText, isUnauthorized, type Catalog, type MobileApiClient, type PhoneProduct } from './api';
import { haptic } from './haptics';
import { checkProductForm, type ProductForm } from './logic';
import { Sheet } from './Sheet';

export interface ProductSheetProps {
  client: MobileApiClient;
  catalog: Catalog | null;
  form: ProductForm;
  setForm: (update: (form: ProductForm) => ProductForm) => void;
  currency: string;
  setBanner: (kind: 'ok' | 'err', text: string) => void;
  onClose: () => void;
  onScan: () => void;
  onCreated: (product: PhoneProduct) => void;
  onUnauthorized: (message: string) => void;
}

const UNITS = ['u.', 'kg', 'lt', 'caja', 'pqte', 'm'];
const NEW_CATEGORY = '__new__';

/** Adds a product from the phone, typically right after scanning an unknown code. */
export function ProductSheet({ client, catalog, form, setForm, currency, setBanner, onClose, onScan, onCreated, onUnauthorized }: ProductSheetProps) {
  const [saving, setSaving] = useState(false);
  const [errors, setErrors] = useState<Partial<Record<keyof ProductForm, string>>>({});
  const set = <K extends keyof ProductForm>(key: K, value: ProductForm[K]) => {
    setForm((f) => ({ ...f, [key]: value }));
    setErrors((e) => ({ ...e, [key]: undefined }));
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (saving) return;
    const check = checkProductForm(form);
    if (!check.ok) {
      if (check.field) setErrors({ [check.field]: check.message });
      setBanner('err', check.message);
      return;
    }
    setSaving(true);
    haptic(20);
    try {
      const product = await client.createProduct(check.input);
      if (!product) throw new Error('');
      onCreated(product);
    } catch (failure) {
      haptic([60, 100, 60]);
      if (isUnauthorized(failure)) onUnauthorized(failureText(failure, 'Error al guardar el producto'));
      else setBanner('err', failureText(failure, 'Error al guardar el producto'));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Sheet title="Nuevo Producto" subtitle="Se guardará y sincronizará en la computadora principal" onClose={onClose}>
      <form className="ph-form" onSubmit={submit} noValidate>
        <div>
          <label className="ph-label" htmlFor="ph-p-name">
            Nombre del producto <span className="ph-mark">*</span>
          </label>
          <input
            id="ph-p-name"
            className="mk-input"
            type="text"
            required
            autoFocus
            placeholder="Ej. Coca-Cola 2L, Arroz Grano de Oro 1kg..."
            value={form.name}
            aria-invalid={errors.name ? true : undefined}
            onChange={(e) => set('name', e.target.value)}
          />
          {errors.name ? <p className="mk-field__error">{errors.name}</p> : null}
        </div>
        <div>
          <label className="ph-label" htmlFor="ph-p-sku">
            Código de Barras / SKU (opcional) {form.sku !== '' ? <span className="ph-tag ph-tag--match">✓ Código cargado</span> : null}
          </label>
          <div style={{ display: 'flex', gap: 8 }}>
            <div className="ph-search__field ph-code-field">
              <input
                id="ph-p-sku"
                className="mk-input"
                type="text"
                autoCapitalize="characters"
                placeholder="Ej. 777123456789"
                value={form.sku}
                onChange={(e) => set('sku', e.target.value.toUpperCase())}
              />
              {form.sku !== '' ? (
                <button type="button" className="ph-search__clear" aria-label="Borrar código" onClick={() => set('sku', '')}>
                  <X size={18} />
                </button>
              ) : null}
            </div>
            <button type="button" className="ph-btn ph-btn--positive" title="Escanear con cámara" onClick={onScan}>
              <ScanLine size={18} /> Escanear
            </button>
          </div>
          {form.sku !== '' ? (
            <p className="ph-hint">
              Código detectado: <strong>{form.sku}</strong>
            </p>
          ) : null}
        </div>
        <div>
          <label className="ph-label" htmlFor="ph-p-cat">
            Categoría
          </label>
          <select
            id="ph-p-cat"
            className="mk-select"
            value={form.newCategoryMode ? NEW_CATEGORY : form.categoryId}
            onChange={(e) => {
              const value = e.target.value;
              if (value === NEW_CATEGORY) setForm((f) => ({ ...f, newCategoryMode: true }));
              else setForm((f) => ({ ...f, newCategoryMode: false, categoryId: value }));
            }}
          >
            <option value="">Sin categoría</option>
            {(catalog?.categories ?? []).map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
            <option value={NEW_CATEGORY}>+ Crear nueva categoría...</option>
          </select>
          {form.newCategoryMode ? (
            <>
              <input
                className="mk-input"
                style={{ marginTop: 8 }}
                type="text"
                required
                aria-label="Nombre de la nueva categoría"
                placeholder="Nombre de la nueva categoría (Ej. Bebidas)"
                value={form.newCategoryName}
                onChange={(e) => set('newCategoryName', e.target.value)}
              />
              {errors.newCategoryName ? <p className="mk-field__error">{errors.newCategoryName}</p> : null}
            </>
          ) : null}
        </div>
        <div className="ph-grid2">
          <div>
            <label className="ph-label" htmlFor="ph-p-price">
              Precio Venta ({currency}) <span className="ph-mark">*</span>
            </label>
            <AmountInput id="ph-p-price" required placeholder="0.00" value={form.price} error={errors.price} onChange={(e) => set('price', e.target.value)} />
          </div>
          <div>
            <label className="ph-label" htmlFor="ph-p-cost">
              Costo Compra ({currency})
            </label>
            <AmountInput id="ph-p-cost" placeholder="0.00" value={form.cost} error={errors.cost} onChange={(e) => set('cost', e.target.value)} />
          </div>
          <div>
            <label className="ph-label" htmlFor="ph-p-stock">
              Stock Inicial
            </label>
            <AmountInput id="ph-p-stock" placeholder="0" value={form.stock} error={errors.stock} onChange={(e) => set('stock', e.target.value)} />
          </div>
          <div>
            <label className="ph-label" htmlFor="ph-p-min">
              Stock Mínimo
            </label>
            <AmountInput id="ph-p-min" placeholder="3" value={form.minStock} error={errors.minStock} onChange={(e) => set('minStock', e.target.value)} />
          </div>
        </div>
        <div>
          <label className="ph-label" htmlFor="ph-p-unit">
            Unidad de medida
          </label>
          <div className="ph-wrap" style={{ marginBottom: 8 }} role="group" aria-label="Unidades">
            {UNITS.map((unit) => (
              <button
                key={unit}
                type="button"
                className="ph-chip ph-chip--small"
                aria-pressed={form.unit === unit}
                onClick={() => {
                  haptic(8);
                  set('unit', unit);
                }}
              >
                {unit}
              </button>
            ))}
          </div>
          <input id="ph-p-unit" className="mk-input" type="text" placeholder="Otra unidad..." value={UNITS.includes(form.unit) ? '' : form.unit} onChange={(e) => set('unit', e.target.value)} />
        </div>
        <div className="ph-sheet__actions">
          <button type="button" className="ph-btn ph-btn--outline" onClick={onClose}>
            Cancelar
          </button>
          <button type="submit" className="ph-btn ph-btn--primary" disabled={saving}>
            {saving ? 'Guardando...' : 'Guardar Producto'}
          </button>
        </div>
      </form>
    </Sheet>
  );
}
