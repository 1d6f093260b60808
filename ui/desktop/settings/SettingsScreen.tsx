import { PageHeader } from '../../shared/elements';

export function SettingsScreen() {
  return <PageHeader title="Configuración" description="Ajustes generales del negocio, copias de seguridad y acceso móvil." />;
}
