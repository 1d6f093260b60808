import { PageHeader } from '../../shared/elements';

export function ReportsScreen() {
  return <PageHeader title="Reportes de Ventas" description="Consulta las ventas diarias, semanales y mensuales de tu negocio." />;
}
