import { useLayoutEffect, type ReactNode } from 'react';
import { currentRole, hasPermission, type PermissionKey } from '../../core';
import { useAppStore } from '../../shared/useAppStore';
import { navigate } from './router';

/**
 * Shows its screen only to a role that holds the permission. Anyone else is
 * sent to "/" in place of the current history entry, so Back does not lead
 * to the refused screen again.
 */
export function PermissionGuard({ permission, children }: { permission: PermissionKey; children: ReactNode }) {
  const allowed = useAppStore((state) => hasPermission(currentRole(state), permission));
  useLayoutEffect(() => {
    if (!allowed) navigate('/', { replace: true });
  }, [allowed]);
  return allowed ? <>{children}</> : null;
}
