import { useEffect, useState } from 'react';
import { FileWarning, RefreshCw } from 'lucide-react';
import { APP_KEY, hostInvoke, INVALID_DOCUMENT_MESSAGE } from '../../core';
import { Alert, Button } from '../../shared/elements';
import { AuthCard } from './AuthCard';
import { useRetryLoad } from './useRetryLoad';

export const unreadableTitle = 'No se puede leer el archivo de datos';
export const untouchedText = 'Tus datos no se han modificado.';

const damagedPrefix = INVALID_DOCUMENT_MESSAGE.slice(0, INVALID_DOCUMENT_MESSAGE.indexOf(':'));

/**
 * What the shopkeeper can do about a failed read. The core's message already
 * says that nothing is saved until the file can be read; the advice depends
 * on whether the file could not be opened or was opened and is not a document.
 */
export function unreadableAdvice(message: string): string {
  if (message.startsWith(damagedPrefix)) {
    return 'Reemplázalo por una copia anterior del archivo que esté en buen estado y pulsa «Reintentar».';
  }
  return 'Comprueba que el archivo no esté abierto en otro programa ni en una carpeta sin permiso de lectura y pulsa «Reintentar».';
}

/** The data file's full path from the desktop host; '' in a browser or until it answers. */
function useDataFilePath(): string {
  const [path, setPath] = useState('');
  useEffect(() => {
    const invoke = hostInvoke();
    if (!invoke) return;
    let live = true;
    invoke('get_data_path', { appKey: APP_KEY }).then(
      (answer) => {
        if (live && typeof answer === 'string') setPath(answer);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return path;
}

/**
 * Shown instead of the sign-in when the stored document could not be read:
 * signing in or creating an administrator over an empty store would hide the
 * shop's real data and its next save would replace it.
 */
export function UnreadableFileScreen({ message }: { message: string }) {
  const { retry, busy, stillFailing } = useRetryLoad();
  const path = useDataFilePath();
  return (
    <AuthCard
      wide
      title={unreadableTitle}
      subtitle={untouchedText}
      icon={
        <div className="mk-auth__icon">
          <FileWarning size={20} aria-hidden="true" />
        </div>
      }
    >
      <Alert>{message}</Alert>
      <p className="mk-auth__text" style={{ marginTop: 14 }}>
        {unreadableAdvice(message)}
      </p>
      {path && (
        <p className="mk-auth__text" data-testid="data-file-path" style={{ overflowWrap: 'anywhere' }}>
          Archivo de datos: <code>{path}</code>
        </p>
      )}
      {stillFailing && !busy && <Alert tone="warning">Todavía no se puede leer el archivo de datos.</Alert>}
      <Button variant="primary" block className="mk-auth__submit" onClick={() => void retry()} disabled={busy}>
        <RefreshCw size={16} aria-hidden="true" />
        {busy ? 'Reintentando…' : 'Reintentar'}
      </Button>
    </AuthCard>
  );
}
