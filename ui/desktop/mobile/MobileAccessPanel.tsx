import { useCallback, useEffect, useRef, useState } from 'react';
import { Camera, Check, Copy, Package, Receipt, RefreshCw, Smartphone } from 'lucide-react';
import { Alert, Button, Dialog, Tooltip } from '../../shared/elements';
import { QrCodeImage } from './QrCodeImage';
import { getServerStatus, SERVER_PORT, startServer, type ServerStatus } from './serverControl';
import './mobile.css';

/** The address a phone opens: HTTPS when chosen and offered, else HTTP; none while the server does not run. */
export function shownAddress(status: ServerStatus | null, https: boolean): string | null {
  if (!status || !status.running || status.url === '') return null;
  return https && status.https_url ? status.https_url : status.url;
}

/**
 * The dialog that connects a phone: it starts the mobile server at every
 * opening and shows the address as a QR Code and as text while the server
 * runs. Closed, it draws nothing but keeps its last status and mode.
 */
export function MobileAccessPanel({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [status, setStatus] = useState<ServerStatus | null>(null);
  const [loading, setLoading] = useState(false);
  const [https, setHttps] = useState(true);
  const [copied, setCopied] = useState(false);
  // Each opening gets a number; answers for an earlier opening are dropped.
  const opening = useRef(0);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copyTimer.current), []);

  const take = useCallback((next: ServerStatus) => {
    setStatus(next);
    if (!next.https_url) setHttps(false);
  }, []);

  const ask = useCallback(() => {
    const id = ++opening.current;
    setLoading(true);
    const current = () => id === opening.current;
    startServer()
      .catch(() => getServerStatus())
      .then(
        (next) => {
          if (current()) take(next);
        },
        () => undefined,
      )
      .finally(() => {
        if (current()) setLoading(false);
      });
  }, [take]);

  useEffect(() => {
    if (open) ask();
    else {
      opening.current += 1;
      setLoading(false);
    }
  }, [open, ask]);

  if (!open) return null;

  const address = shownAddress(status, https);
  const running = status?.running === true;
  const stopped = status !== null && !running && !loading;
  const port = status?.port ?? SERVER_PORT;
  const httpsPort = status?.https_port ?? port + 1;

  const copy = () => {
    if (!address) return;
    void navigator.clipboard?.writeText(address).then(() => {
      setCopied(true);
      clearTimeout(copyTimer.current);
      copyTimer.current = setTimeout(() => setCopied(false), 2000);
    }, () => undefined);
  };

  return (
    <Dialog
      open
      onClose={onClose}
      label="Control remoto móvil"
      closeLabel="Cerrar ventana"
      size="lg"
      eyebrow={
        running ? (
          <span className="mob-badge">
            <span className="mob-pulse" aria-hidden="true" />
            Servidor Wi-Fi Activo (Puertos {port} HTTP / {httpsPort} HTTPS)
          </span>
        ) : stopped ? (
          <span className="mob-badge mob-badge--off">Servidor Wi-Fi detenido</span>
        ) : undefined
      }
      title="Escanea para tener control remoto de tu sistema"
      description="Conecta tu celular a la misma red Wi-Fi y escanea este código para consultar inventario, vender de forma inalámbrica y escanear códigos con la cámara."
      footer={
        <div className="mob-footer">
          <span className="mob-hint">Ambos dispositivos deben estar en el mismo router o red Wi-Fi.</span>
          <Button variant="primary" onClick={onClose}>
            Entendido, ir al sistema
          </Button>
        </div>
      }
    >
      <div className="mob-switch" role="radiogroup" aria-label="Tipo de conexión">
        <button type="button" role="radio" aria-checked={https} className={https ? 'mob-switch__on mob-switch__on--https' : undefined} onClick={() => setHttps(true)}>
          Cámara en Vivo (HTTPS)
        </button>
        <button type="button" role="radio" aria-checked={!https} className={!https ? 'mob-switch__on' : undefined} onClick={() => setHttps(false)}>
          Conexión Simple (HTTP)
        </button>
      </div>

      <div className="mob-body">
        {address ? (
          <QrCodeImage text={address} size={150} level="M" label="Código QR de la dirección para tu celular" />
        ) : (
          <div className="mk-qr-frame mob-placeholder" style={{ width: 174, height: 174 }}>
            <Smartphone size={40} aria-hidden="true" className={loading ? 'mob-pulse-icon' : undefined} />
          </div>
        )}
        <div className="mob-text">
          <span className="mob-label">Dirección para tu celular:</span>
          <div className="mob-row">
            <code className="mob-address" data-testid="panel-address" title={address ?? undefined}>
              {address ?? (loading ? 'Obteniendo IP local...' : `http://127.0.0.1:${SERVER_PORT}`)}
            </code>
            {address && (
              <Tooltip label="Copiar dirección">
                <Button size="sm" variant="ghost" aria-label="Copiar dirección" onClick={copy}>
                  {copied ? <Check size={15} aria-hidden="true" /> : <Copy size={15} aria-hidden="true" />}
                </Button>
              </Tooltip>
            )}
          </div>
          {stopped && (
            <div className="mob-stopped">
              <Alert>{status?.error ?? 'El servidor para teléfonos no está en marcha.'}</Alert>
              <Button size="sm" onClick={ask}>
                <RefreshCw size={14} aria-hidden="true" /> Reintentar
              </Button>
            </div>
          )}
          {https ? (
            <p className="mob-mode">
              <strong>✓ Permite cámara en vivo continua automática</strong>
              <span className="mob-hint">En el teléfono toca "Configuración avanzada → Continuar" para autorizar la cámara en tu red.</span>
            </p>
          ) : (
            <p className="mob-mode">
              <strong>✓ Acceso directo sin avisos de certificado</strong>
              <span className="mob-hint">Para escanear códigos requerirá tomar foto con la cámara.</span>
            </p>
          )}
          {https && running && status?.certificate_sha256 && (
            <p className="mob-hint">
              Huella SHA-256 del certificado (debe coincidir con la que muestra el teléfono):
              <code className="mob-fingerprint" data-testid="panel-fingerprint">
                {status.certificate_sha256}
              </code>
            </p>
          )}
          <ul className="mob-features">
            <li>
              <Package size={15} aria-hidden="true" /> Consulta stock y agrega nuevos productos
            </li>
            <li>
              <Camera size={15} aria-hidden="true" /> Escanea códigos físicos con la cámara
            </li>
            <li>
              <Receipt size={15} aria-hidden="true" /> Registra ventas en tiempo real sin cables
            </li>
          </ul>
        </div>
      </div>
    </Dialog>
  );
}
