import { PageHeader } from '../../shared/elements';

export function UsersScreen() {
  return <PageHeader title="Usuarios y roles" description="Usuarios con acceso y roles con permisos por pantalla." />;
}
