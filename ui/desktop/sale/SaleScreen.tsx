import { PageHeader } from '../../shared/elements';

export function SaleScreen() {
  return <PageHeader title="Venta" description="Cobra rápido; el stock se descuenta al confirmar." />;
}
