import { RefreshCw } from 'lucide-react';
import { Button } from '../../shared/elements';
import { useAppStore } from '../useAppStore';
import { nothingSavedText, unreadableTitle } from './UnreadableFileScreen';
import { useRetryLoad } from './useRetryLoad';

/** A banner over every screen while the data file cannot be read. */
export function PersistenceBanner() {
  const message = useAppStore((state) => state.persistenceError);
  const { retry, busy } = useRetryLoad();
  if (message === null) return null;
  return (
    <div className="mk-content__banner">
      <div className="mk-banner" role="alert">
        <div className="mk-banner__text">
          <div className="mk-banner__title">{unreadableTitle}</div>
          <div>
            {message} {nothingSavedText}
          </div>
        </div>
        <Button size="sm" variant="danger" onClick={() => void retry()} disabled={busy}>
          <RefreshCw size={14} aria-hidden="true" />
          {busy ? 'Reintentando…' : 'Reintentar'}
        </Button>
      </div>
    </div>
  );
}
