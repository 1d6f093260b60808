import { PageHeader } from '../../shared/elements';

export function DashboardScreen() {
  return <PageHeader title="Panel" />;
}
