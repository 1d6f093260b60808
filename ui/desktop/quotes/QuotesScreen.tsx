import { PageHeader } from '../../shared/elements';

export function QuotesScreen() {
  return <PageHeader title="Cotizaciones" />;
}
