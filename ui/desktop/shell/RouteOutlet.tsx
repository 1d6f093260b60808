import { useLayoutEffect } from 'react';
import { PermissionGuard } from './PermissionGuard';
import { navigate } from './router';
import { routeFor } from './routes';

/** The screen of the current path; "/" is open to everyone, every other screen is guarded. */
export function RouteOutlet({ path }: { path: string }) {
  const entry = routeFor(path);
  useLayoutEffect(() => {
    if (!entry) navigate('/', { replace: true });
  }, [entry]);
  if (!entry) return null;
  const Screen = entry.screen;
  if (entry.path === '/') return <Screen />;
  return (
    <PermissionGuard permission={entry.permission}>
      <Screen />
    </PermissionGuard>
  );
}
