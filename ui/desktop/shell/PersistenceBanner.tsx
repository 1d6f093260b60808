import { RefreshCw } from 'lucide-react';
import { Button } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';
import { unreadableTitle } from './UnreadableFileScreen';
import { useRetryLoad } from './useRetryLoad';

/**
 * A banner over every screen while changes are not reaching the data file:
 * the file cannot be read (nothing is saved until it can, with a retry), or
 * the last save failed (the store tries again by itself).
 */
export function PersistenceBanner() {
  const readError = useAppStore((state) => state.persistenceError);
  const saveError = useAppStore((state) => state.saveError);
  const { retry, busy } = useRetryLoad();
  if (readError !== null) {
    return (
      <div className="mk-content__banner">
        <div className="mk-banner" role="alert">
          <div className="mk-banner__text">
            <div className="mk-banner__title">{unreadableTitle}</div>
            {/* The message itself says that nothing is saved until the file can be read. */}
            <div>{readError}</div>
          </div>
          <Button size="sm" variant="danger" onClick={() => void retry()} disabled={busy}>
            <RefreshCw size={14} aria-hidden="true" />
            {busy ? 'Reintentando…' : 'Reintentar'}
          </Button>
        </div>
      </div>
    );
  }
  if (saveError !== null) {
    return (
      <div className="mk-content__banner">
        <div className="mk-banner mk-banner--warning" role="alert">
          <div className="mk-banner__text">
            <div className="mk-banner__title">Los cambios no se están guardando</div>
            <div>{saveError}</div>
          </div>
        </div>
      </div>
    );
  }
  return null;
}
