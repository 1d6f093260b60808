import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Archive, Download, History, Upload } from 'lucide-react';
import {
  appStore,
  APP_KEY,
  backupFileName,
  documentCounts,
  errorText,
  hostInvoke,
  INVALID_BACKUP_MESSAGE,
  isDesktopHost,
  openFileBytes,
  restoredDocument,
  saveFile,
  snapshotDocument,
  type BusinessDocument,
  type DocumentCounts,
} from '../../core';
import { Alert, Button, Card, Dialog } from '../../shared/elements';
import { useAppStore, useShallow } from '../../shared/useAppStore';
import type { Report } from './SettingsScreen';
import { backupFile, readBackupFile } from '../documents/documents';
import { decodeCopies, fullDateTimeText, sizeText, type DataCopy } from './dataCopies';

/** A restore waiting for the user's word: the backup and its counts, where it came from, and the shop as it was shown. */
interface PendingRestore {
  backup: BusinessDocument;
  counts: DocumentCounts;
  source: string;
  shown: BusinessDocument;
}

/**
 * Shows a progress line only when the work takes more than a second; once
 * shown, later texts (a percentage) replace it at once.
 */
function useSlowProgress(): [string, (text: string | null) => void] {
  const [shown, setShown] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const latest = useRef<string | null>(null);
  const visible = useRef(false);
  useEffect(() => () => clearTimeout(timer.current), []);
  const set = useCallback((text: string | null) => {
    const started = latest.current !== null;
    latest.current = text;
    if (text === null) {
      clearTimeout(timer.current);
      visible.current = false;
      setShown('');
    } else if (visible.current) {
      setShown(text);
    } else if (!started) {
      timer.current = setTimeout(() => {
        visible.current = true;
        setShown(latest.current ?? '');
      }, 1000);
    }
  }, []);
  return [shown, set];
}

/** Lets the page draw (the progress line, the pressed button) before a long step. */
const nextFrame = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export function BackupCard({ report, onRestored }: { report: Report; onRestored: () => void }) {
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useSlowProgress();
  const [pending, setPending] = useState<PendingRestore | null>(null);
  const [copies, setCopies] = useState<DataCopy[] | null>(null);
  const inHost = isDesktopHost();

  const loadCopies = useCallback(() => {
    const invoke = hostInvoke();
    if (!invoke) return;
    invoke('list_data_copies', { appKey: APP_KEY }).then(
      (result) => setCopies(decodeCopies(result)),
      () => setCopies([]),
    );
  }, []);
  useEffect(loadCopies, [loadCopies]);

  const backup = async () => {
    setBusy(true);
    setProgress('Preparando el respaldo…');
    try {
      const name = backupFileName();
      // Written on a worker, the records handed over a slice at a time: the window keeps answering.
      const bytes = await backupFile(snapshotDocument(appStore.getState()), ({ done, total }) =>
        setProgress(`Preparando el respaldo… ${total ? Math.floor((done / total) * 100) : 0} %`),
      );
      setProgress('Guardando el respaldo…');
      const path = await saveFile(bytes, name, 'json');
      if (path !== '') report('success', `Respaldo guardado en ${path}`);
      else report('success', inHost ? 'Respaldo cancelado.' : `Respaldo descargado como ${name}.`);
    } catch {
      report('error', 'No se pudo guardar el respaldo.');
    } finally {
      setProgress(null);
      setBusy(false);
    }
  };

  /** Reads and checks the backup on the documents' worker, then asks. */
  const offer = async (bytes: Uint8Array, source: string) => {
    let read;
    try {
      read = await readBackupFile(bytes);
    } catch (reason) {
      report('error', errorText(reason) || INVALID_BACKUP_MESSAGE);
      return;
    }
    setPending({ backup: read.document, counts: read.counts, source, shown: snapshotDocument(appStore.getState()) });
  };

  const restoreFromFile = async () => {
    setBusy(true);
    try {
      const bytes = await openFileBytes('json', { gzip: true });
      if (bytes === null) {
        report('success', 'Restauración cancelada.');
        return;
      }
      setProgress('Leyendo el respaldo…');
      await nextFrame();
      await offer(bytes, 'del archivo elegido');
    } catch {
      report('error', 'Archivo inválido. Asegúrate de seleccionar un archivo de respaldo correcto.');
    } finally {
      setProgress(null);
      setBusy(false);
    }
  };

  const restoreCopy = async (copy: DataCopy) => {
    const invoke = hostInvoke();
    if (!invoke) return;
    setBusy(true);
    setProgress('Leyendo la copia…');
    try {
      const bytes = await invoke('read_data_copy', { appKey: APP_KEY, name: copy.name }, { bytes: true, gzip: true });
      if (!(bytes instanceof Uint8Array)) throw new Error('');
      await offer(bytes, `de la copia automática del ${fullDateTimeText(copy.modified)}`);
    } catch (reason) {
      report('error', errorText(reason) || 'No se pudo leer la copia automática.');
    } finally {
      setProgress(null);
      setBusy(false);
    }
  };

  return (
    <Card>
      <h2 className="set-card__title">
        <Archive size={17} aria-hidden="true" /> Respaldo y restauración
      </h2>
      <p className="set-text">Guarda una copia completa de tus datos o restaura un respaldo anterior.</p>
      <div className="set-row">
        <Button variant="primary" disabled={busy} onClick={() => void backup()}>
          <Download size={15} aria-hidden="true" /> Respaldar datos
        </Button>
        <Button disabled={busy} onClick={() => void restoreFromFile()}>
          <Upload size={15} aria-hidden="true" /> Restaurar
        </Button>
      </div>
      {progress && (
        <p className="set-hint" role="status">
          {progress}
        </p>
      )}
      {inHost && (
        <div className="set-copies">
          <h3 className="set-subtitle">
            <History size={14} aria-hidden="true" /> Copias automáticas
          </h3>
          <p className="set-hint">Una por día y una antes de cada restauración, en la carpeta «copias» junto a los datos. Se guardan las 14 más recientes de cada tipo.</p>
          {copies === null ? null : copies.length === 0 ? (
            <p className="set-empty">Todavía no hay copias automáticas.</p>
          ) : (
            <ul className="set-copies__list" aria-label="Copias automáticas">
              {copies.map((copy) => (
                <li key={copy.name}>
                  <span className="set-copies__text">
                    <strong>
                      {fullDateTimeText(copy.modified)}
                      {copy.kind === 'restauracion' ? ' · antes de restaurar' : ''}
                    </strong>
                    <span className="set-hint">
                      {sizeText(copy.size)}
                      {copy.products !== null
                        ? ` · ${copy.products} productos · ${copy.sales} ventas · ${copy.movements} movimientos · ${copy.users} usuarios`
                        : ' · no se puede leer'}
                    </span>
                  </span>
                  <Button size="sm" disabled={busy || copy.products === null} onClick={() => void restoreCopy(copy)}>
                    Restaurar esta copia
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      {pending && (
        <RestoreDialog
          pending={pending}
          onCancel={() => setPending(null)}
          onDone={(copyName) => {
            setPending(null);
            onRestored();
            loadCopies();
            report('success', copyName ? `Datos restaurados con éxito. Los datos anteriores quedaron en la copia automática «${copyName}».` : 'Datos restaurados con éxito.');
          }}
        />
      )}
    </Card>
  );
}

function RestoreDialog({ pending, onCancel, onDone }: { pending: PendingRestore; onCancel: () => void; onDone: (copyName: string | null) => void }) {
  const inHost = isDesktopHost();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const before = pending.counts;
  // What the shop holds now, phone sales read in while the dialog is open included.
  const [products, sales, movements, users] = useAppStore(useShallow((s) => [s.products, s.sales, s.movements, s.users] as const));
  const now = useMemo(() => documentCounts({ products, sales, movements, users } as BusinessDocument), [products, sales, movements, users]);

  const confirm = async () => {
    setBusy(true);
    setError('');
    try {
      const store = appStore.getState();
      // Changes still waiting are written first, so the copy holds them.
      await store.flushPendingSave();
      let copyName: string | null = null;
      const invoke = hostInvoke();
      if (invoke) {
        const answer = (await invoke('save_restore_copy', { appKey: APP_KEY })) as { name?: unknown } | null;
        copyName = answer && typeof answer.name === 'string' ? answer.name : null;
      }
      const current = snapshotDocument(appStore.getState());
      appStore.getState().replaceAll(restoredDocument(pending.shown, pending.backup, current));
      onDone(copyName);
    } catch (reason) {
      const detail = errorText(reason);
      setError(`No se pudo guardar la copia automática de los datos actuales; no se restauró nada.${detail ? ` (${detail})` : ''}`);
      setBusy(false);
    }
  };

  const rows: [string, keyof typeof before][] = [
    ['Productos', 'products'],
    ['Ventas', 'sales'],
    ['Movimientos', 'movements'],
    ['Usuarios', 'users'],
  ];

  return (
    <Dialog
      open
      onClose={busy ? () => undefined : onCancel}
      title="¿Restaurar este respaldo?"
      description={`Los datos ${pending.source} reemplazarán todos los datos actuales, también los usuarios y los roles.`}
      footer={
        <>
          <Button disabled={busy} onClick={onCancel}>
            Cancelar
          </Button>
          <Button variant="danger" disabled={busy} onClick={() => void confirm()}>
            {busy ? 'Restaurando…' : 'Restaurar'}
          </Button>
        </>
      }
    >
      <table className="mk-table set-compare">
        <thead>
          <tr>
            <th />
            <th className="set-right">Respaldo</th>
            <th className="set-right">Ahora</th>
          </tr>
        </thead>
        <tbody>
          {rows.map(([label, key]) => (
            <tr key={key}>
              <td>{label}</td>
              <td className="set-right">{String(before[key])}</td>
              <td className="set-right">{String(now[key])}</td>
            </tr>
          ))}
          <tr>
            <td>Última venta</td>
            <td className="set-right">{before.newestSale ? fullDateTimeText(before.newestSale) : 'Sin ventas'}</td>
            <td className="set-right">{now.newestSale ? fullDateTimeText(now.newestSale) : 'Sin ventas'}</td>
          </tr>
        </tbody>
      </table>
      <p className="set-text set-gap">
        {inHost
          ? 'Antes de reemplazar, los datos actuales se guardan en una copia automática en la carpeta «copias» junto a los datos: para volver atrás, elígela en «Copias automáticas» y pulsa «Restaurar esta copia».'
          : 'En el navegador no se guarda una copia automática: si necesitas volver atrás, haz antes un respaldo con «Respaldar datos».'}
      </p>
      <p className="set-hint">Las ventas que lleguen desde los teléfonos mientras decides se conservan.</p>
      {error && <Alert>{error}</Alert>}
    </Dialog>
  );
}
