import type { ReactNode } from 'react';

export interface PageHeaderProps {
  title: ReactNode;
  description?: ReactNode;
  /** Buttons or badges at the right; they wrap under the title on narrow windows. */
  actions?: ReactNode;
}

export function PageHeader({ title, description, actions }: PageHeaderProps) {
  return (
    <header className="mk-page-header">
      <div className="mk-page-header__text">
        <h1 className="mk-page-header__title">{title}</h1>
        {description !== undefined && <p className="mk-page-header__description">{description}</p>}
      </div>
      {actions !== undefined && <div className="mk-page-header__actions">{actions}</div>}
    </header>
  );
}
