import { PageHeader } from '../../shared/elements';

export function CategoriesScreen() {
  return <PageHeader title="Categorías" description="Agrupa el catálogo para encontrarlo más rápido." />;
}
