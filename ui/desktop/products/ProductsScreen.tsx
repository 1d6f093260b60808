import { PageHeader } from '../../shared/elements';

export function ProductsScreen() {
  return <PageHeader title="Productos" />;
}
