import type { ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';

export interface EmptyStateProps {
  icon: LucideIcon;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ icon: Icon, title, description, action }: EmptyStateProps) {
  return (
    <div className="mk-empty">
      <div className="mk-empty__icon">
        <Icon size={20} aria-hidden="true" />
      </div>
      <div className="mk-empty__title">{title}</div>
      {description !== undefined && <div className="mk-empty__description">{description}</div>}
      {action !== undefined && <div className="mk-empty__action">{action}</div>}
    </div>
  );
}
