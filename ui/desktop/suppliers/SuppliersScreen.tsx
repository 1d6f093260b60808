import { useMemo, useState, type FormEvent } from 'react';
import { Mail, MapPin, Pencil, Phone, Plus, Trash2, Truck } from 'lucide-react';
import { appStore, errorText, formatShortDate, truncateText, type Supplier } from '../../core';
import { Alert, Button, Card, Dialog, EmptyState, Field, IconButton, PageHeader, TextArea, TextInput } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';
import { checkSupplier, filterSuppliers, formValues, receiptCounts, type SupplierFormValues } from './suppliersList';
import './suppliers.css';

type FormTarget = { mode: 'new' } | { mode: 'edit'; supplier: Supplier };

export function SuppliersScreen() {
  const suppliers = useAppStore((s) => s.suppliers);
  const movements = useAppStore((s) => s.movements);
  const [search, setSearch] = useState('');
  const [form, setForm] = useState<FormTarget | null>(null);
  const [deleting, setDeleting] = useState<Supplier | null>(null);

  const counts = useMemo(() => receiptCounts(movements), [movements]);
  const shown = useMemo(() => filterSuppliers(suppliers, search), [suppliers, search]);

  return (
    <div className="suppliers-screen">
      <PageHeader
        title="Proveedores"
        description="Distribuidoras y contactos para tus ingresos de mercadería."
        actions={
          <Button variant="positive" onClick={() => setForm({ mode: 'new' })}>
            <Plus size={16} aria-hidden="true" />
            Nuevo proveedor
          </Button>
        }
      />

      <Card padded={false} className="suppliers-card">
        <div className="suppliers-filters">
          <TextInput
            className="suppliers-search"
            type="search"
            placeholder="Buscar por nombre o teléfono"
            aria-label="Buscar proveedores"
            autoComplete="off"
            spellCheck={false}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
          <span className="suppliers-count mk-num" data-testid="suppliers-count">
            {shown.length} {shown.length === 1 ? 'proveedor' : 'proveedores'}
          </span>
        </div>

        {shown.length === 0 ? (
          search !== '' ? (
            <EmptyState icon={Truck} title="Sin resultados" description="No se encontraron proveedores que coincidan con la búsqueda." />
          ) : (
            <EmptyState icon={Truck} title="Sin proveedores" description="Registra tus proveedores para vincularlos con los ingresos de mercadería." />
          )
        ) : (
          <ul className="suppliers-list">
            {shown.map((supplier) => {
              const count = counts.get(supplier.id) ?? 0;
              return (
                <li key={supplier.id} className="suppliers-row">
                  <div className="suppliers-row__main">
                    <div className="suppliers-row__title">
                      <strong className="suppliers-row__name">{supplier.name}</strong>
                      {supplier.contactName && <span className="suppliers-chip">Contacto: {supplier.contactName}</span>}
                    </div>
                    <div className="suppliers-row__details">
                      {supplier.phone && (
                        <span className="suppliers-detail">
                          <Phone size={13} aria-hidden="true" />
                          {supplier.phone}
                        </span>
                      )}
                      {supplier.email && (
                        <span className="suppliers-detail">
                          <Mail size={13} aria-hidden="true" />
                          {supplier.email}
                        </span>
                      )}
                      {supplier.address && (
                        <span className="suppliers-detail">
                          <MapPin size={13} aria-hidden="true" />
                          {supplier.address}
                        </span>
                      )}
                      <span className="suppliers-detail suppliers-detail--muted">
                        Registrado: {formatShortDate(supplier.createdAt)} · {count} {count === 1 ? 'ingreso' : 'ingresos'}
                      </span>
                    </div>
                    {supplier.notes && (
                      <p className="suppliers-row__notes" title={supplier.notes}>
                        {truncateText(supplier.notes, 160)}
                      </p>
                    )}
                  </div>
                  <div className="suppliers-row__actions">
                    <IconButton icon={Pencil} title="Editar proveedor" label={`Editar ${supplier.name}`} onClick={() => setForm({ mode: 'edit', supplier })} />
                    <IconButton icon={Trash2} danger title="Eliminar proveedor" label={`Eliminar ${supplier.name}`} onClick={() => setDeleting(supplier)} />
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </Card>

      {form && <SupplierForm target={form} onClose={() => setForm(null)} />}
      {deleting && <DeleteSupplier supplier={deleting} onClose={() => setDeleting(null)} />}
    </div>
  );
}

function SupplierForm({ target, onClose }: { target: FormTarget; onClose: () => void }) {
  const [values, setValues] = useState<SupplierFormValues>(() => formValues(target.mode === 'edit' ? target.supplier : null));
  const [error, setError] = useState('');
  const [emailError, setEmailError] = useState('');
  const set = (key: keyof SupplierFormValues) => (event: { target: { value: string } }) => {
    const value = event.target.value;
    setValues((current) => ({ ...current, [key]: value }));
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    setError('');
    setEmailError('');
    const check = checkSupplier(values);
    if (!check.ok) {
      if (check.field === 'email') setEmailError(check.message);
      else setError(check.message);
      return;
    }
    try {
      if (target.mode === 'edit') appStore.getState().updateSupplier(target.supplier.id, check.input);
      else appStore.getState().addSupplier(check.input);
      onClose();
    } catch (reason) {
      setError(errorText(reason) || 'No se pudo guardar el proveedor.');
    }
  };

  return (
    <Dialog
      open
      onClose={onClose}
      title={target.mode === 'edit' ? 'Editar proveedor' : 'Nuevo proveedor'}
      description="Completa los datos de contacto del proveedor."
    >
      <form className="suppliers-form" onSubmit={submit} noValidate>
        <Field
          label={
            <>
              Nombre / Razón social <span className="suppliers-required">*</span>
            </>
          }
        >
          {(id) => <TextInput id={id} autoFocus placeholder="Ej. Distribuidora Santa Cruz" value={values.name} onChange={set('name')} />}
        </Field>
        <div className="suppliers-form__row">
          <Field label="Persona de contacto">
            {(id) => <TextInput id={id} placeholder="Ej. Juan Pérez" value={values.contactName} onChange={set('contactName')} />}
          </Field>
          <Field label="Teléfono / WhatsApp">
            {(id) => <TextInput id={id} type="tel" placeholder="Ej. 77012345" value={values.phone} onChange={set('phone')} />}
          </Field>
        </div>
        <div className="suppliers-form__row">
          <Field label="Correo electrónico">
            {(id) => (
              <>
                <TextInput
                  id={id}
                  type="email"
                  placeholder="ventas@distribuidora.com"
                  value={values.email}
                  aria-invalid={emailError ? true : undefined}
                  onChange={(event) => {
                    set('email')(event);
                    setEmailError('');
                  }}
                />
                {emailError && (
                  <p className="mk-field__error" role="alert">
                    {emailError}
                  </p>
                )}
              </>
            )}
          </Field>
          <Field label="Dirección / Sucursal">
            {(id) => <TextInput id={id} placeholder="Ej. Av. Cañoto 123" value={values.address} onChange={set('address')} />}
          </Field>
        </div>
        <Field label="Notas adicionales">
          {(id) => <TextArea id={id} rows={2} placeholder="Condiciones de pago, días de entrega, etc." value={values.notes} onChange={set('notes')} />}
        </Field>
        {error && <Alert>{error}</Alert>}
        <div className="suppliers-form__actions">
          <Button onClick={onClose}>Cancelar</Button>
          <Button type="submit" variant="positive">
            Guardar proveedor
          </Button>
        </div>
      </form>
    </Dialog>
  );
}

function DeleteSupplier({ supplier, onClose }: { supplier: Supplier; onClose: () => void }) {
  const remove = () => {
    appStore.getState().deleteSupplier(supplier.id);
    onClose();
  };
  return (
    <Dialog
      open
      onClose={onClose}
      size="sm"
      title="¿Eliminar proveedor?"
      description={`Se eliminará «${supplier.name}». Los movimientos previos conservarán el registro histórico.`}
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          <Button variant="danger" onClick={remove}>
            Eliminar
          </Button>
        </>
      }
    >
      <p className="suppliers-muted">Esta acción eliminará el proveedor de la lista de selección.</p>
    </Dialog>
  );
}
