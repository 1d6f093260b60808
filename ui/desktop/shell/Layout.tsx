import { useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { drawingStroke } from '../../shared/theme';
import { MobileAccessPanel } from '../mobile/MobileAccessPanel';
import { CloseQuestion } from './CloseQuestion';
import { GuidedTour } from './GuidedTour';
import { PersistenceBanner } from './PersistenceBanner';
import { ShellContext, type ShellActions } from './shellContext';
import { SideNav } from './SideNav';

/** The faint line drawing on the canvas behind the panel. */
function BackgroundDrawing() {
  return (
    <svg className="mk-app__drawing" viewBox="0 0 1000 700" preserveAspectRatio="xMidYMid slice" aria-hidden="true" focusable="false">
      <g fill="none" stroke={drawingStroke} strokeWidth={1.5} vectorEffect="non-scaling-stroke">
        <ellipse cx={230} cy={560} rx={420} ry={250} opacity={0.7} vectorEffect="non-scaling-stroke" />
        <ellipse cx={820} cy={140} rx={360} ry={220} opacity={0.6} transform="rotate(-14 820 140)" vectorEffect="non-scaling-stroke" />
        <circle cx={880} cy={600} r={150} opacity={0.5} vectorEffect="non-scaling-stroke" />
      </g>
    </svg>
  );
}

/** The frame around every screen: canvas, panel, side navigation and the content column. */
export function Layout({ path, children }: { path: string; children: ReactNode }) {
  const [tourOpen, setTourOpen] = useState(false);
  const [remoteOpen, setRemoteOpen] = useState(false);
  const contentRef = useRef<HTMLElement>(null);
  const actions = useMemo<ShellActions>(() => ({ openTour: () => setTourOpen(true) }), []);

  // A new screen starts at its top.
  useLayoutEffect(() => {
    if (contentRef.current) contentRef.current.scrollTop = 0;
  }, [path]);

  return (
    <ShellContext.Provider value={actions}>
      <div className="mk-app">
        <BackgroundDrawing />
        <div className="mk-panel">
          <SideNav path={path} onOpenTour={actions.openTour} onOpenRemote={() => setRemoteOpen(true)} />
          <main ref={contentRef} className="mk-content">
            <PersistenceBanner />
            <div key={path} className="mk-content__screen">
              {children}
            </div>
          </main>
        </div>
        <GuidedTour open={tourOpen} onClose={() => setTourOpen(false)} />
        <MobileAccessPanel open={remoteOpen} onClose={() => setRemoteOpen(false)} />
        <CloseQuestion />
      </div>
    </ShellContext.Provider>
  );
}
