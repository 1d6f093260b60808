import type { ReactNode } from 'react';

export type AlertTone = 'negative' | 'positive' | 'warning';

/** A rounded message line; errors are announced to assistive technology. */
export function Alert({ tone = 'negative', children, className }: { tone?: AlertTone; children: ReactNode; className?: string }) {
  return (
    <div role={tone === 'negative' ? 'alert' : 'status'} className={`mk-alert mk-alert--${tone}${className ? ` ${className}` : ''}`}>
      {children}
    </div>
  );
}
