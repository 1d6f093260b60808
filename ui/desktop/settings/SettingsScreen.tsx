import { useCallback, useEffect, useRef, useState, type ChangeEvent, type FormEvent, type KeyboardEvent, type ReactNode } from 'react';
import { Camera, Check, Copy, FileText, Printer, QrCode, RefreshCw, Upload, Wifi } from 'lucide-react';
import { appStore, errorText, hostInvoke, type Settings } from '../../core';
import { startCameraScan } from '../../shared/barcode/cameraScan';
import { Alert, AmountInput, Badge, Button, Card, Dialog, Field, PageHeader, Select, TextInput, Tooltip } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';
import { QrCodeImage } from '../mobile/QrCodeImage';
import { getServerStatus, serverErrorText, startServer, stopServer, type ServerStatus } from '../mobile/serverControl';
import { printTestReceipt } from '../receipts';
import { useShell } from '../shell/shellContext';
import { applyTextSize, storedTextSize, textSizeKey, textSizeLevels, type TextSizeLevel } from '../textSize';
import { BackupCard } from './BackupCard';
import { paymentQrDataUrl } from './qrImage';
import { BROWSER_PRINTERS, cameraEntries, captureMs, decodePrinters, generalFormFrom, generalSettings, type PrinterEntry } from './settingsForms';
import './settings.css';

export type StatusKind = 'success' | 'error';
export type Report = (kind: StatusKind, text: string) => void;

/** A short confirmation that clears itself after the given time. */
function useFlash(): [string, (text: string, ms: number) => void] {
  const [text, setText] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const flash = useCallback((next: string, ms: number) => {
    clearTimeout(timer.current);
    setText(next);
    timer.current = setTimeout(() => setText(''), ms);
  }, []);
  return [text, flash];
}

function CardTitle({ icon, children, aside }: { icon?: ReactNode; children: ReactNode; aside?: ReactNode }) {
  return (
    <div className="set-card__head">
      <h2 className="set-card__title">
        {icon}
        {children}
      </h2>
      {aside}
    </div>
  );
}

export function SettingsScreen() {
  const [status, setStatus] = useState<{ kind: StatusKind; text: string } | null>(null);
  const report = useCallback<Report>((kind, text) => setStatus({ kind, text }), []);
  // The status sits at the end of the second column, below the fold of a
  // small window: each new one is brought into view, or a restore or a
  // backup would end without a word the user can see.
  // What a restore or a backup brings (the copies' list, the refilled form)
  // arrives after the status and can push it out again: for a few seconds
  // each change of the screen's height brings it back.
  const statusRef = useRef<HTMLDivElement>(null);
  const screenRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const shown = statusRef.current;
    if (!status || !shown) return;
    shown.scrollIntoView?.({ block: 'center' });
    const screen = screenRef.current;
    if (!screen || typeof ResizeObserver === 'undefined') return;
    // 'nearest' leaves a status that is already in view where it is.
    const keepInView = new ResizeObserver(() => shown.scrollIntoView?.({ block: 'nearest' }));
    keepInView.observe(screen);
    const stop = setTimeout(() => keepInView.disconnect(), 4000);
    return () => {
      clearTimeout(stop);
      keepInView.disconnect();
    };
  }, [status]);
  const shell = useShell();
  // The general form is filled again from the settings a restore brings.
  const [formVersion, setFormVersion] = useState(0);

  return (
    <div className="set-screen" ref={screenRef}>
      <PageHeader title="Configuración" description="Ajustes generales del negocio, copias de seguridad y acceso móvil." />
      <TextSizeCard />
      <div className="set-columns">
        <div className="set-column">
          <GeneralCard key={formVersion} report={report} />
          <DevicesCard />
          <PrintersCard />
        </div>
        <div className="set-column">
          <PaymentQrCard />
          <MobileCard report={report} />
          <BackupCard report={report} onRestored={() => setFormVersion((v) => v + 1)} />
          <Card>
            <CardTitle icon={<FileText size={17} aria-hidden="true" />}>Tutorial y Guía del Sistema</CardTitle>
            <p className="set-text">¿Quieres repasar cómo funciona cada módulo de Merkabo VIZ? Abre la guía interactiva.</p>
            <Button variant="positive" onClick={shell.openTour}>
              Ver tutorial interactivo
            </Button>
          </Card>
          {status && (
            <div ref={statusRef}>
              <Alert tone={status.kind === 'success' ? 'positive' : 'negative'} className="set-status">
                {status.text}
              </Alert>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

function TextSizeCard() {
  const [current, setCurrent] = useState<TextSizeLevel>(() => storedTextSize());
  const [error, setError] = useState('');

  const choose = (level: TextSizeLevel) => {
    setCurrent(level);
    setError('');
    try {
      window.localStorage.setItem(textSizeKey, level.id);
    } catch {
      // kept for this session only
    }
    applyTextSize(level).catch(() => setError('No se pudo cambiar el tamaño de letra.'));
  };

  return (
    <Card className="set-textsize">
      <CardTitle>Tamaño de letra</CardTitle>
      <p className="set-text">Agranda textos y botones de todo el sistema si te cuesta leer la pantalla. Se guarda en este equipo.</p>
      <div className="set-textsize__options" role="radiogroup" aria-label="Tamaño de letra">
        {textSizeLevels.map((level) => {
          const checked = level.id === current.id;
          return (
            <label key={level.id} className={checked ? 'set-choice set-choice--on' : 'set-choice'}>
              <input type="radio" name="Tamaño de letra" value={level.id} checked={checked} onChange={() => choose(level)} />
              <span className="set-textsize__sample" style={{ fontSize: Math.round(16 * level.zoom) }} aria-hidden="true">
                Aa
              </span>
              <span>{level.label}</span>
            </label>
          );
        })}
      </div>
      {error && <Alert>{error}</Alert>}
    </Card>
  );
}

function GeneralCard({ report }: { report: Report }) {
  const [form, setForm] = useState(() => generalFormFrom(appStore.getState().settings));
  const [stockError, setStockError] = useState('');
  const set = (key: keyof typeof form) => (event: ChangeEvent<HTMLInputElement>) => setForm((f) => ({ ...f, [key]: event.target.value }));

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const result = generalSettings(form);
    if ('error' in result) {
      setStockError(result.error);
      return;
    }
    setStockError('');
    try {
      appStore.getState().updateSettings(result.settings);
      report('success', 'Configuración guardada.');
    } catch (reason) {
      report('error', errorText(reason) || 'No se pudo guardar la configuración.');
    }
  };

  return (
    <Card>
      <CardTitle>General</CardTitle>
      <form className="set-form" onSubmit={submit} noValidate>
        <Field label="Nombre del negocio">
          {(id) => <TextInput id={id} placeholder="Merkabo VIZ Rari" value={form.businessName} onChange={set('businessName')} />}
        </Field>
        <div className="set-form__pair">
          <Field label="Moneda">{(id) => <TextInput id={id} placeholder="Bs" value={form.currency} onChange={set('currency')} />}</Field>
          <Field label="Stock mínimo por defecto">
            {(id) => <AmountInput id={id} value={form.lowStockDefault} onChange={set('lowStockDefault')} error={stockError || null} />}
          </Field>
        </div>
        <Field label="Número de WhatsApp (para el catálogo)">
          {(id) => (
            <>
              <TextInput id={id} placeholder="Ej. 591 70000000" value={form.whatsappNumber} onChange={set('whatsappNumber')} aria-describedby={`${id}-hint`} />
              <p className="set-hint" id={`${id}-hint`}>
                Opcional. Si está vacío, se abre WhatsApp sin destinatario.
              </p>
            </>
          )}
        </Field>
        <div>
          <Button type="submit" variant="primary">
            Guardar
          </Button>
        </div>
      </form>
    </Card>
  );
}

function selectedCamera(settings: Settings): string {
  return typeof settings.selectedCameraId === 'string' ? settings.selectedCameraId : '';
}

function DevicesCard() {
  const cameraId = useAppStore((s) => selectedCamera(s.settings));
  const [cameras, setCameras] = useState<{ deviceId: string; label: string }[]>([]);
  const [detecting, setDetecting] = useState(false);
  const [testing, setTesting] = useState(false);

  const detect = useCallback(async () => {
    const media = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
    if (!media || typeof media.enumerateDevices !== 'function') return;
    setDetecting(true);
    try {
      let devices = await media.enumerateDevices();
      if (devices.some((d) => d.kind === 'videoinput' && d.label === '') && typeof media.getUserMedia === 'function') {
        try {
          const stream = await media.getUserMedia({ video: true, audio: false });
          for (const track of stream.getTracks()) track.stop();
          devices = await media.enumerateDevices();
        } catch {
          // permission refused: the cameras keep their numbered names
        }
      }
      setCameras(cameraEntries(devices));
    } catch {
      // the list stays as it was
    } finally {
      setDetecting(false);
    }
  }, []);

  useEffect(() => {
    void detect();
  }, [detect]);

  return (
    <Card>
      <CardTitle
        icon={<Camera size={17} aria-hidden="true" />}
        aside={
          <Tooltip label="Actualizar lista de dispositivos">
            <Button size="sm" onClick={() => void detect()}>
              <RefreshCw size={14} aria-hidden="true" className={detecting ? 'set-spin' : undefined} /> Detectar
            </Button>
          </Tooltip>
        }
      >
        Dispositivos de Escaneo y Cámara
      </CardTitle>
      <p className="set-text">Elige la cámara web para escanear con video o comprueba la conexión de tu lector de barras físico (pistola USB o Bluetooth).</p>
      <Field label="Cámara Web para escanear">
        {(id) => (
          <Select id={id} value={cameraId} onChange={(e) => appStore.getState().updateSettings({ selectedCameraId: e.target.value })}>
            <option value="">(Predeterminada del sistema / Automática)</option>
            {cameras.map((camera) => (
              <option key={camera.deviceId} value={camera.deviceId}>
                {camera.label}
              </option>
            ))}
          </Select>
        )}
      </Field>
      <p className="set-hint">
        {cameras.length === 0
          ? 'No se detectaron cámaras web externas conectadas (se usará la predeterminada).'
          : `${cameras.length} cámara(s) reconocida(s) en este equipo.`}
      </p>
      <Button onClick={() => setTesting(true)}>
        <Camera size={15} aria-hidden="true" /> Probar cámara en vivo
      </Button>
      <ReaderTest />
      {testing && <CameraTestDialog deviceId={cameraId} onClose={() => setTesting(false)} />}
    </Card>
  );
}

function CameraTestDialog({ deviceId, onClose }: { deviceId: string; onClose: () => void }) {
  const videoRef = useRef<HTMLVideoElement>(null);
  const [code, setCode] = useState('');
  const [error, setError] = useState('');

  useEffect(() => {
    const video = videoRef.current;
    if (!video) return;
    return startCameraScan({
      video,
      deviceId,
      continuous: true,
      onCode: setCode,
      onCameraError: () => setError('No se pudo iniciar el video de esta cámara. Verifica que no esté en uso por otra aplicación.'),
      onDecoderError: () => setError('No se pudo cargar el lector de códigos de barras. Cierra y vuelve a intentarlo.'),
    });
  }, [deviceId]);

  return (
    <Dialog
      open
      onClose={onClose}
      title="Prueba de Cámara y Escaneo"
      description="Apunta la cámara a cualquier código de barras o QR para probar la detección."
      footer={<Button onClick={onClose}>Cerrar prueba</Button>}
    >
      <div className="set-video">
        <video ref={videoRef} muted playsInline autoPlay aria-label="Vista de la cámara" />
        <span className="set-video__aim" aria-hidden="true" />
      </div>
      {code && (
        <Alert tone="positive" className="set-gap">
          ¡Código detectado al instante! <strong className="set-mono">{code}</strong>
        </Alert>
      )}
      {error && (
        <Alert className="set-gap">
          {error}
        </Alert>
      )}
    </Dialog>
  );
}

function ReaderTest() {
  const [text, setText] = useState('');
  const [result, setResult] = useState<{ code: string; ms: number } | null>(null);
  const presses = useRef<number[]>([]);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter') {
      presses.current.push(performance.now());
      return;
    }
    event.preventDefault();
    const code = text.trim();
    if (code === '') return;
    setResult({ code, ms: captureMs(presses.current) });
    presses.current = [];
    setText('');
  };

  return (
    <div className="set-reader">
      <h3 className="set-subtitle">Lector de Código de Barras Físico (Pistola USB / Inalámbrico)</h3>
      <p className="set-text">
        Los lectores de códigos de barras (pistolas ópticas) se conectan por USB o Bluetooth y funcionan al instante. Haz un escaneo de prueba aquí para verificar:
      </p>
      <TextInput
        aria-label="Prueba del lector de códigos de barras"
        placeholder="Haz clic aquí y dispara el lector de barras..."
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
      />
      {result && (
        <div className="set-reader__result" role="status">
          <strong>¡Lector reconocido con éxito!</strong>
          <span>
            Código leído: <span className="set-mono">{result.code}</span> ({result.code.length} caracteres)
          </span>
          <span>Velocidad de captura: {result.ms} ms · Listo para usarse en todo el sistema.</span>
        </div>
      )}
    </div>
  );
}

function PrintersCard() {
  const receiptFormat = useAppStore((s) => (s.settings.receiptFormat === 'a4' ? 'a4' : 'ticket'));
  const autoPrint = useAppStore((s) => s.settings.autoPrintOnSale === true);
  const [printers, setPrinters] = useState<PrinterEntry[]>([]);
  const [detecting, setDetecting] = useState(false);
  const [sending, flashSending] = useFlash();

  const detect = useCallback(async () => {
    const invoke = hostInvoke();
    if (!invoke) {
      setPrinters([...BROWSER_PRINTERS]);
      return;
    }
    setDetecting(true);
    try {
      setPrinters(decodePrinters(await invoke('get_printers', {})));
    } catch {
      setPrinters([]);
    } finally {
      setDetecting(false);
    }
  }, []);

  useEffect(() => {
    void detect();
  }, [detect]);

  const choices = [
    { value: 'ticket', title: 'Ticket Térmico', text: 'Rollos 80mm / 58mm (POS)' },
    { value: 'a4', title: 'Factura / Láser (A4)', text: 'Hoja completa o carta' },
  ];

  return (
    <Card>
      <CardTitle
        icon={<Printer size={17} aria-hidden="true" />}
        aside={
          <Tooltip label="Actualizar lista de impresoras">
            <Button size="sm" onClick={() => void detect()}>
              <RefreshCw size={14} aria-hidden="true" className={detecting ? 'set-spin' : undefined} /> Detectar
            </Button>
          </Tooltip>
        }
      >
        Impresoras y Comprobantes de Venta
      </CardTitle>
      <p className="set-text">El sistema reconoce de inmediato cualquier tipo de impresora conectada (térmica de tickets o láser/inyección para hojas A4).</p>
      <div className="set-subhead">
        <h3 className="set-subtitle">Impresoras detectadas en este equipo</h3>
        <span className="set-hint">{printers.length} disponible(s)</span>
      </div>
      {printers.length === 0 ? (
        <p className="set-empty">No se detectaron impresoras instaladas o el sistema las está cargando. Puedes hacer clic en "Detectar".</p>
      ) : (
        <ul className="set-printers" aria-label="Impresoras">
          {printers.map((printer) => (
            <li key={printer.name}>
              <Printer size={15} aria-hidden="true" />
              <span className="set-printers__text">
                <strong>{printer.name}</strong>
                <span className="set-hint">{printer.driver_name || 'Controlador genérico'}</span>
              </span>
              {printer.is_default && <Badge tone="positive">Predeterminada</Badge>}
            </li>
          ))}
        </ul>
      )}
      <h3 className="set-subtitle">Diseño del comprobante de venta</h3>
      <div className="set-choices" role="radiogroup" aria-label="Diseño del comprobante de venta">
        {choices.map((choice) => (
          <button
            key={choice.value}
            type="button"
            role="radio"
            aria-checked={receiptFormat === choice.value}
            className={receiptFormat === choice.value ? 'set-choice set-choice--on' : 'set-choice'}
            onClick={() => appStore.getState().updateSettings({ receiptFormat: choice.value })}
          >
            <strong>{choice.title}</strong>
            <span className="set-hint">{choice.text}</span>
          </button>
        ))}
      </div>
      <div className="set-switchrow">
        <div>
          <strong>Impresión automática al cobrar</strong>
          <p className="set-hint">Abre el diálogo de impresión en cuanto se confirma la venta en caja.</p>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={autoPrint}
          aria-label="Alternar impresión automática"
          className={autoPrint ? 'set-switch set-switch--on' : 'set-switch'}
          onClick={() => appStore.getState().updateSettings({ autoPrintOnSale: !autoPrint })}
        >
          <span />
        </button>
      </div>
      <Button
        block
        onClick={() => {
          printTestReceipt(appStore.getState().settings);
          flashSending('Enviando comprobante de prueba a la impresora...', 4000);
        }}
      >
        <Printer size={15} aria-hidden="true" /> Imprimir comprobante de prueba ahora
      </Button>
      {sending && (
        <p className="set-hint" role="status">
          {sending}
        </p>
      )}
    </Card>
  );
}

function PaymentQrCard() {
  const image = useAppStore((s) => (typeof s.settings.paymentQrImage === 'string' ? s.settings.paymentQrImage : ''));
  const storedText = useAppStore((s) => (typeof s.settings.paymentQrText === 'string' ? s.settings.paymentQrText : ''));
  const [text, setText] = useState(storedText);
  const [note, flash] = useFlash();
  const [error, setError] = useState('');
  const picker = useRef<HTMLInputElement>(null);

  const pick = () => picker.current?.click();

  const onFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.target;
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    if (!file.type.startsWith('image/')) {
      window.alert('Por favor selecciona un archivo de imagen válido (PNG, JPG, WEBP).');
      return;
    }
    setError('');
    try {
      const dataUrl = await paymentQrDataUrl(file);
      appStore.getState().updateSettings({ paymentQrImage: dataUrl });
      flash('Imagen QR guardada correctamente.', 3500);
    } catch {
      setError('No se pudo leer la imagen. Prueba con otro archivo PNG, JPG o WEBP.');
    }
  };

  const remove = () => {
    appStore.getState().updateSettings({ paymentQrImage: '', paymentQrText: '' });
    setText('');
    flash('QR eliminado.', 3000);
  };

  const saveText = () => {
    appStore.getState().updateSettings({ paymentQrText: text.trim() });
    flash('Instrucciones actualizadas.', 3000);
  };

  return (
    <Card>
      <CardTitle icon={<QrCode size={17} aria-hidden="true" />}>Código QR para Cobros (Pagos Digitales)</CardTitle>
      <p className="set-text">
        Configura la imagen de tu QR bancario o billetera digital. Se mostrará en la pantalla de cobro de caja cuando el cliente elija pagar con QR o transferencia, y también en tus comprobantes.
      </p>
      <input ref={picker} type="file" accept="image/*" hidden data-testid="payment-qr-file" onChange={(e) => void onFile(e)} />
      {image === '' ? (
        <button type="button" className="set-drop" onClick={pick}>
          <Upload size={20} aria-hidden="true" />
          <strong>Haz clic aquí para seleccionar tu imagen de QR</strong>
          <span className="set-hint">Formatos soportados: PNG, JPG, JPEG o WEBP</span>
        </button>
      ) : (
        <>
          <div className="set-qrpay">
            <img src={image} alt="QR de Pago Configurado" width={128} height={128} />
            <div>
              <strong>Imagen de QR activa</strong>
              <p className="set-hint">Este código QR se exhibirá en la pantalla de cobro de ventas.</p>
              <div className="set-row">
                <Button size="sm" onClick={pick}>
                  Cambiar imagen
                </Button>
                <Button size="sm" variant="danger" onClick={remove}>
                  Quitar
                </Button>
              </div>
            </div>
          </div>
          <Field label="Datos de cuenta o instrucciones (Opcional):">
            {(id) => (
              <div className="set-row">
                <TextInput
                  id={id}
                  placeholder="Ej. Banco Unión · Cta: 1-234567 · Titular: Rosa Mamani"
                  value={text}
                  onChange={(e) => setText(e.target.value)}
                  onBlur={saveText}
                />
                <Button onMouseDown={(e) => e.preventDefault()} onClick={saveText}>
                  Guardar
                </Button>
              </div>
            )}
          </Field>
        </>
      )}
      {note && (
        <p className="set-ok" role="status">
          {note}
        </p>
      )}
      {error && <Alert>{error}</Alert>}
    </Card>
  );
}

function MobileCard({ report }: { report: Report }) {
  const [status, setStatus] = useState<ServerStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [copied, flashCopied] = useFlash();

  const refresh = useCallback(() => {
    getServerStatus().then(setStatus, () => undefined);
  }, []);
  useEffect(refresh, [refresh]);

  const running = status?.running === true;

  const toggle = async () => {
    setBusy(true);
    try {
      if (running) {
        setStatus(await stopServer());
        report('success', 'Acceso móvil por Wi-Fi detenido.');
      } else {
        const next = await startServer();
        setStatus(next);
        if (next.running) report('success', `Servidor iniciado en ${next.url}. Conecta tu teléfono a la misma red Wi-Fi.`);
        else report('error', next.error ?? 'Error controlando el servidor');
      }
    } catch (reason) {
      report('error', serverErrorText(reason));
    } finally {
      setBusy(false);
    }
  };

  const copy = () => {
    if (!status) return;
    void navigator.clipboard?.writeText(status.url).then(() => flashCopied('copiado', 2000), () => undefined);
  };

  return (
    <Card>
      <CardTitle
        icon={<Wifi size={17} aria-hidden="true" />}
        aside={
          running ? (
            <Badge tone="positive">
              <span className="set-pulse" aria-hidden="true" /> En línea
            </Badge>
          ) : (
            <Badge tone="neutral">Detenido</Badge>
          )
        }
      >
        Acceso Móvil por Wi-Fi
      </CardTitle>
      <p className="set-text">
        Permite que teléfonos o tablets conectados a la misma red Wi-Fi consulten existencias, escaneen códigos de barras y registren ventas sin necesidad de internet.
      </p>
      {running && status ? (
        <div className="set-mobile">
          <QrCodeImage text={status.url} size={130} level="L" label="Código QR de la dirección de conexión" />
          <div className="set-mobile__text">
            <span className="set-label">Dirección de conexión:</span>
            <div className="set-row">
              <code className="set-address" data-testid="server-address">
                {status.url}
              </code>
              <Tooltip label="Copiar dirección">
                <Button size="sm" variant="ghost" aria-label="Copiar dirección" onClick={copy}>
                  {copied ? <Check size={15} aria-hidden="true" /> : <Copy size={15} aria-hidden="true" />}
                </Button>
              </Tooltip>
            </div>
            <p className="set-hint">Apunta la cámara de tu teléfono al código QR o abre la dirección en el navegador móvil.</p>
            <p className="set-hint">
              • Computadora y móvil deben estar en la <strong>misma red Wi-Fi</strong>.
            </p>
            <p className="set-hint">• Si el teléfono no conecta, comprueba que el cortafuegos del equipo permita el puerto {status.port}.</p>
          </div>
        </div>
      ) : (
        status?.error && <Alert>{status.error}</Alert>
      )}
      {status?.certificate_sha256 && (
        <p className="set-hint set-fingerprint">
          Huella SHA-256 del certificado (compárala con la que muestra el teléfono):{' '}
          <code className="set-mono" data-testid="certificate-fingerprint">
            {status.certificate_sha256}
          </code>
        </p>
      )}
      <div className="set-row">
        <Button variant={running ? 'danger' : 'primary'} disabled={busy} onClick={() => void toggle()}>
          {busy ? 'Cambiando estado...' : running ? 'Detener Acceso Móvil' : status?.error ? 'Reintentar' : 'Iniciar Acceso Móvil'}
        </Button>
        <Button disabled={busy} onClick={refresh}>
          <RefreshCw size={14} aria-hidden="true" /> Actualizar IP
        </Button>
      </div>
    </Card>
  );
}
