import { useLayoutEffect, useRef } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { GraduationCap, QrCode } from 'lucide-react';
import { currentRole, openCashSession } from '../../core';
import { Tooltip } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';
import { isPathWithin } from './router';
import { visibleEntries } from './routes';
import { UserMenu } from './UserMenu';

export interface SideNavProps {
  path: string;
  onOpenTour: () => void;
  onOpenRemote: () => void;
}

/** The 64 px column at the left of the panel. */
export function SideNav({ path, onOpenTour, onOpenRemote }: SideNavProps) {
  const entries = useAppStore(useShallow((state) => visibleEntries(currentRole(state))));
  const cashOpen = useAppStore((state) => Boolean(openCashSession(state)));
  const cashLabel = cashOpen ? 'Caja abierta' : 'Caja cerrada';
  const scrollRef = useRef<HTMLDivElement>(null);

  // With the entries scrolled (short window, large text) the current one is kept in view.
  useLayoutEffect(() => {
    const active = scrollRef.current?.querySelector<HTMLElement>('[aria-current="page"]');
    active?.scrollIntoView?.({ block: 'nearest' });
  }, [path]);

  return (
    <nav className="mk-sidenav" aria-label="Navegación principal">
      <div ref={scrollRef} className="mk-sidenav__scroll">
        <ul className="mk-sidenav__list">
          {entries.map((entry) => {
            const active = isPathWithin(entry.path, path);
            const Icon = entry.icon;
            return (
              <li key={entry.path}>
                <Tooltip label={entry.label}>
                  <a
                    href={`#${entry.path}`}
                    className={active ? 'mk-navitem mk-navitem--active' : 'mk-navitem'}
                    aria-label={entry.label}
                    aria-current={active ? 'page' : undefined}
                  >
                    <Icon size={18} aria-hidden="true" />
                  </a>
                </Tooltip>
              </li>
            );
          })}
        </ul>
      </div>
      <div className="mk-sidenav__bottom">
        <Tooltip label="Tutorial interactivo">
          <button type="button" className="mk-navitem" title="Tutorial del Sistema" onClick={onOpenTour}>
            <GraduationCap size={18} aria-hidden="true" />
          </button>
        </Tooltip>
        <Tooltip label="Control Remoto (QR)">
          <button type="button" className="mk-navitem mk-navitem--remote" title="Control Remoto Móvil (Código QR)" aria-label="Control Remoto Móvil" onClick={onOpenRemote}>
            <QrCode size={18} aria-hidden="true" />
          </button>
        </Tooltip>
        <Tooltip label={cashLabel}>
          <span className={cashOpen ? 'mk-cashdot mk-cashdot--open' : 'mk-cashdot'} role="img" aria-label={cashLabel} />
        </Tooltip>
        <UserMenu />
      </div>
    </nav>
  );
}
