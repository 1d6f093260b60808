import { FileWarning, RefreshCw } from 'lucide-react';
import { Alert, Button } from '../../shared/elements';
import { AuthCard } from './AuthCard';
import { useRetryLoad } from './useRetryLoad';

export const unreadableTitle = 'No se puede leer el archivo de datos';
export const nothingSavedText = 'Nada se guardará hasta que el archivo de datos pueda leerse de nuevo.';

/**
 * Shown instead of the sign-in when the stored document could not be read:
 * signing in or creating an administrator over an empty store would hide the
 * shop's real data and its next save would replace it.
 */
export function UnreadableFileScreen({ message }: { message: string }) {
  const { retry, busy, stillFailing } = useRetryLoad();
  return (
    <AuthCard
      wide
      title={unreadableTitle}
      subtitle={nothingSavedText}
      icon={
        <div className="mk-auth__icon">
          <FileWarning size={20} aria-hidden="true" />
        </div>
      }
    >
      <Alert>{message}</Alert>
      <p className="mk-auth__text" style={{ marginTop: 14 }}>
        Tus datos no se han modificado. Comprueba que el archivo no esté abierto en otro programa ni en una carpeta sin permiso de lectura y pulsa «Reintentar».
      </p>
      {stillFailing && !busy && <Alert tone="warning">Todavía no se puede leer el archivo de datos.</Alert>}
      <Button variant="primary" block className="mk-auth__submit" onClick={() => void retry()} disabled={busy}>
        <RefreshCw size={16} aria-hidden="true" />
        {busy ? 'Reintentando…' : 'Reintentar'}
      </Button>
    </AuthCard>
  );
}
