import { PageHeader } from '../../shared/elements';

export function CatalogueScreen() {
  return <PageHeader title="Catálogo" description="Comparte tu lista de productos y precios por WhatsApp." />;
}
