import { PageHeader } from '../../shared/elements';

export function MovementsScreen() {
  return <PageHeader title="Movimientos" />;
}
