// Every shared screen element on one page, to look at them together
// (screenshots) and to try the dialog's behaviour by hand.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { LucideProvider, Package, Plus, Wallet } from 'lucide-react';
import { Alert, Badge, Button, Card, Dialog, EmptyState, Field, PageHeader, Select, StatCard, TextArea, TextInput } from '../../shared/elements';
import { GuidedTour } from '../../desktop/shell/GuidedTour';
import '../../shared/theme.css';
import '../../desktop/shell/shell.css';

function Gallery() {
  const params = new URLSearchParams(window.location.search);
  const [dialog, setDialog] = useState(params.get('open') === 'dialog');
  const [tour, setTour] = useState(params.get('open') === 'tour');
  return (
    <div style={{ padding: '32px 40px', background: '#fff', minHeight: '100%' }}>
      <PageHeader
        title="Elementos"
        description="Botones, campos, tarjetas, insignias y diálogos."
        actions={
          <>
            <Button onClick={() => setTour(true)}>Guía</Button>
            <Button variant="primary" onClick={() => setDialog(true)}>
              <Plus size={16} aria-hidden="true" />
              Abrir diálogo
            </Button>
          </>
        }
      />
      <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap', alignItems: 'center' }}>
        {(['primary', 'secondary', 'ghost', 'danger', 'positive'] as const).map((variant) => (
          <Button key={variant} variant={variant}>
            {variant}
          </Button>
        ))}
        {(['primary', 'secondary', 'ghost', 'danger', 'positive'] as const).map((variant) => (
          <Button key={variant} variant={variant} size="sm">
            {variant} sm
          </Button>
        ))}
        <Button variant="primary" disabled>
          Desactivado
        </Button>
      </div>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 16, marginTop: 24 }}>
        <StatCard label="Ventas de hoy" value="Bs 1.234,50" hint="12 ventas" icon={Wallet} />
        <StatCard label="Ganancia" value="Bs 310,00" tone="positive" hint="25 % del total" />
        <StatCard label="Stock bajo" value="7" tone="warning" hint="productos" icon={Package} />
      </div>
      <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 16, marginTop: 24 }}>
        <Card>
          <Field label="Nombre">{(id) => <TextInput id={id} placeholder="Ej. Ana" />}</Field>
          <Field label="Categoría">
            {(id) => (
              <Select id={id} defaultValue="">
                <option value="">Sin categoría</option>
                <option value="b">Bebidas</option>
              </Select>
            )}
          </Field>
          <Field label="Nota">{(id) => <TextArea id={id} placeholder="Detalle del movimiento" />}</Field>
          <div style={{ marginTop: 14 }}>
            <Alert>Usuario o contraseña incorrectos.</Alert>
          </div>
        </Card>
        <Card>
          <div style={{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>
            <Badge>Neutral</Badge>
            <Badge tone="positive">Caja abierta</Badge>
            <Badge tone="negative">Vencido</Badge>
            <Badge tone="warning">Caja cerrada</Badge>
            <Badge tone="ink">Administrador</Badge>
          </div>
          <table style={{ marginTop: 16, fontSize: 13, borderCollapse: 'collapse' }}>
            <tbody>
              <tr>
                <td>Arroz 1 kg</td>
                <td style={{ textAlign: 'right', paddingLeft: 24 }}>Bs 11,10</td>
              </tr>
              <tr>
                <td>Aceite 900 ml</td>
                <td style={{ textAlign: 'right', paddingLeft: 24 }}>Bs 118,00</td>
              </tr>
            </tbody>
          </table>
          <EmptyState
            icon={Package}
            title="Tu inventario está vacío"
            description="Crea tu primer producto para empezar a controlar stock, ventas y caja."
            action={<Button variant="primary">Crear producto</Button>}
          />
        </Card>
      </div>
      <Dialog
        open={dialog}
        onClose={() => setDialog(false)}
        title="Cerrar caja"
        description="Efectivo esperado: Bs 1.250,00."
        footer={
          <>
            <Button onClick={() => setDialog(false)}>Cancelar</Button>
            <Button variant="positive">Cerrar caja</Button>
          </>
        }
      >
        <Field label="Efectivo contado (Bs)">{(id) => <TextInput id={id} autoFocus inputMode="decimal" />}</Field>
      </Dialog>
      <GuidedTour open={tour} onClose={() => setTour(false)} />
    </div>
  );
}

createRoot(document.getElementById('root')!).render(
  <LucideProvider strokeWidth={1.75}>
    <Gallery />
  </LucideProvider>,
);
