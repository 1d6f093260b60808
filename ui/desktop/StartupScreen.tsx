import { DATA_FILE_BUSY_MESSAGE } from '../core';
import { useDataFileBusy } from './useDataFileBusy';

/**
 * Shown while the store loads the document: a black page with the product
 * name, which says so when the data file is held by another program.
 */
export function StartupScreen() {
  const busy = useDataFileBusy();
  return (
    <div
      style={{
        position: 'fixed',
        inset: 0,
        background: '#000',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 8,
        fontFamily: "Inter, 'Segoe UI Variable Text', 'Segoe UI', system-ui, sans-serif",
      }}
    >
      <div style={{ color: '#00DF8C', fontSize: 14, fontWeight: 700, letterSpacing: '0.3em' }}>
        Merkabo VIZ Rari
      </div>
      <div role="status" style={{ color: '#A1A1AA', fontSize: 12 }}>
        {busy ? DATA_FILE_BUSY_MESSAGE : 'Iniciando sistema…'}
      </div>
    </div>
  );
}
