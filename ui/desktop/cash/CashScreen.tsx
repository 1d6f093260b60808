import { PageHeader } from '../../shared/elements';

export function CashScreen() {
  return <PageHeader title="Caja" description="Apertura, cierre y arqueo del turno." />;
}
