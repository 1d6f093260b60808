import type { ReactNode } from 'react';
import { ChartColumn, type LucideIcon } from 'lucide-react';
import { Card } from './Card';

export type StatTone = 'default' | 'positive' | 'warning';

export interface StatCardProps {
  label: ReactNode;
  value: ReactNode;
  hint?: ReactNode;
  tone?: StatTone;
  icon?: LucideIcon;
}

export function StatCard({ label, value, hint, tone = 'default', icon: Icon = ChartColumn }: StatCardProps) {
  return (
    <Card padded={false} className="mk-stat">
      <div className="mk-stat__label">{label}</div>
      <div className={`mk-stat__value${tone === 'default' ? '' : ` mk-stat__value--${tone}`}`}>{value}</div>
      {hint !== undefined && <div className="mk-stat__hint">{hint}</div>}
      <Icon className="mk-stat__icon" size={16} aria-hidden="true" />
    </Card>
  );
}
