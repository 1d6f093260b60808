import type { ReactNode } from 'react';

/** One centred white card on the canvas, with a title and subtitle above its form. */
export function AuthCard({ title, subtitle, icon, wide = false, children }: { title: string; subtitle: string; icon?: ReactNode; wide?: boolean; children: ReactNode }) {
  return (
    <div className="mk-auth">
      <section className={wide ? 'mk-auth__card mk-auth__card--wide' : 'mk-auth__card'} aria-labelledby="mk-auth-title">
        {icon}
        <h1 id="mk-auth-title" className="mk-auth__title">
          {title}
        </h1>
        <p className="mk-auth__subtitle">{subtitle}</p>
        {children}
      </section>
    </div>
  );
}
