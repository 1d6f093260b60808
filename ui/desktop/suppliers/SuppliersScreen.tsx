import { PageHeader } from '../../shared/elements';

export function SuppliersScreen() {
  return <PageHeader title="Proveedores" />;
}
