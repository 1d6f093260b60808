import { useEffect, useRef, useState, type ChangeEvent, type FormEvent } from 'react';
import { Camera, CheckCircle2, Flashlight, FlashlightOff, Keyboard, Loader2, Lock, ScanLine, X } from 'lucide-react';
import { startCameraScan } from '../shared/barcode/cameraScan';
import { decodeImageData } from '../shared/barcode/decoder';
import { haptic } from './haptics';

export const PHOTO_LIMIT = 1200;
const HANDOVER_MS = 280;

/** A picture's size within the limit on both sides, the longer side at the limit. */
export function fitWithin(width: number, height: number, limit = PHOTO_LIMIT): { width: number; height: number } {
  if (width <= limit && height <= limit) return { width, height };
  const scale = limit / Math.max(width, height);
  return { width: Math.round(width * scale), height: Math.round(height * scale) };
}

/** A short tone when a code is read; silent where the browser has no audio. */
function beep(): void {
  try {
    const Context = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (!Context) return;
    const audio = new Context();
    const oscillator = audio.createOscillator();
    const gain = audio.createGain();
    oscillator.type = 'sine';
    oscillator.frequency.value = 1046.5;
    gain.gain.setValueAtTime(0.25, audio.currentTime);
    gain.gain.exponentialRampToValueAtTime(0.001, audio.currentTime + 0.12);
    oscillator.connect(gain).connect(audio.destination);
    oscillator.start();
    oscillator.stop(audio.currentTime + 0.12);
    oscillator.onended = () => void audio.close();
  } catch {
    // No sound on this device.
  }
}

function pageFacts() {
  const { protocol, hostname } = window.location;
  const local = hostname === 'localhost' || hostname === '127.0.0.1';
  const secure = window.isSecureContext || local;
  return { plainHttp: protocol === 'http:' && !secure, offerHttps: protocol === 'http:' && !local };
}

async function decodePicture(file: File): Promise<string | null | 'error'> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    return 'error';
  }
  try {
    const size = fitWithin(bitmap.width, bitmap.height);
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    if (!context) return 'error';
    context.drawImage(bitmap, 0, 0, size.width, size.height);
    const whole = await decodeImageData(context.getImageData(0, 0, size.width, size.height));
    if (whole !== null) return whole;
    const w = Math.round(size.width * 0.75);
    const h = Math.round(size.height * 0.45);
    const x = Math.round((size.width - w) / 2);
    const y = Math.round((size.height - h) / 2);
    return await decodeImageData(context.getImageData(x, y, w, h));
  } catch {
    return 'error';
  } finally {
    bitmap.close();
  }
}

export interface PhoneScannerProps {
  onScan: (code: string) => void;
  onClose: () => void;
  onSwitchToHttps: () => void;
}

/**
 * Reads one product code with the phone's rear camera; on plain HTTP, where
 * phones give no live camera, from a photo of the code or typed by hand.
 */
export default function PhoneScanner({ onScan, onClose, onSwitchToHttps }: PhoneScannerProps) {
  const videoRef = useRef<HTMLVideoElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const [facts] = useState(pageFacts);
  const [live, setLive] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [manual, setManual] = useState(false);
  const [manualText, setManualText] = useState('');
  const [detected, setDetected] = useState<string | null>(null);
  const [processing, setProcessing] = useState(false);
  const [torch, setTorch] = useState<{ available: boolean; on: boolean }>({ available: false, on: false });
  const acceptedRef = useRef(false);
  const stopRef = useRef<() => void>(() => {});
  const handlers = useRef({ onScan, onClose });
  handlers.current = { onScan, onClose };

  const accept = (raw: string) => {
    const code = raw.trim();
    if (code === '' || acceptedRef.current) return;
    acceptedRef.current = true;
    setDetected(code);
    beep();
    haptic([40, 60, 40]);
    stopRef.current();
    setLive(false);
    setTimeout(() => handlers.current.onScan(code), HANDOVER_MS);
  };
  const acceptRef = useRef(accept);
  acceptRef.current = accept;

  useEffect(() => {
    const video = videoRef.current;
    if (!video) return;
    if (!navigator.mediaDevices || typeof navigator.mediaDevices.getUserMedia !== 'function') {
      setError(
        facts.plainHttp
          ? 'Los navegadores móviles requieren conexión segura HTTPS para abrir la cámara de video continua.'
          : 'Tu navegador o dispositivo no soporta captura de video en vivo.',
      );
      return;
    }
    const onPlaying = () => {
      if (acceptedRef.current) return;
      setLive(true);
      setError(null);
      // A torch shows its button; continuous focus where the camera has it.
      try {
        const track = video.srcObject instanceof MediaStream ? video.srcObject.getVideoTracks()[0] : undefined;
        const capabilities = (track?.getCapabilities?.() ?? {}) as MediaTrackCapabilities & { torch?: boolean; focusMode?: string[] };
        if (capabilities.torch) setTorch({ available: true, on: false });
        if (track && capabilities.focusMode?.includes('continuous')) {
          void track.applyConstraints({ advanced: [{ focusMode: 'continuous' } as MediaTrackConstraintSet] }).catch(() => {});
        }
      } catch {
        // Without these the camera still reads codes.
      }
    };
    video.addEventListener('playing', onPlaying);
    const stop = startCameraScan({
      video,
      deviceId: '',
      preferRear: true,
      onCode: (text) => acceptRef.current(text),
      onCameraError: (reason) => {
        setLive(false);
        // The browser's own texts are English: the seller reads ours.
        const refused = reason instanceof Error && (reason.name === 'NotAllowedError' || reason.name === 'SecurityError');
        setError(refused ? 'No se dio permiso para usar la cámara. Puedes tomar una foto del código o escribirlo.' : 'No se pudo iniciar la cámara del dispositivo.');
      },
      onDecoderError: () => setError('No se pudo cargar el lector de códigos de barras. Escribe el código manualmente.'),
    });
    stopRef.current = stop;
    return () => {
      video.removeEventListener('playing', onPlaying);
      stop();
    };
  }, [facts.plainHttp]);

  const switchTorch = async () => {
    const video = videoRef.current;
    const track = video?.srcObject instanceof MediaStream ? video.srcObject.getVideoTracks()[0] : undefined;
    if (!track) return;
    try {
      await track.applyConstraints({ advanced: [{ torch: !torch.on } as MediaTrackConstraintSet] });
      setTorch((t) => ({ ...t, on: !t.on }));
      haptic(20);
    } catch {
      // The torch stays as it was.
    }
  };

  const onPhoto = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.target;
    const file = input.files?.[0];
    if (!file) return;
    setProcessing(true);
    setError(null);
    const result = await decodePicture(file);
    setProcessing(false);
    input.value = '';
    if (result === 'error') setError('Error al procesar la foto. Puedes escribir el código manualmente abajo.');
    else if (result === null) setError('No se reconoció el código en la foto. Intenta enfocarlo de más cerca o escríbelo manualmente.');
    else accept(result);
  };

  const submitManual = (event: FormEvent) => {
    event.preventDefault();
    if (manualText.trim() !== '') accept(manualText);
  };

  return (
    <div className="ph-scanner" role="dialog" aria-modal="true" aria-label="Escáner directo de código de barras">
      <div className="ph-scanner__head">
        <ScanLine size={22} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div className="ph-scanner__title">
            {live ? (
              <>
                <span className="ph-wifi__dot" /> Cámara en Vivo Activa
              </>
            ) : (
              'Escáner de Códigos'
            )}
          </div>
          <div className="ph-scanner__sub">{live ? 'Reconocimiento continuo automático' : 'Apunta o captura el código'}</div>
        </div>
        {live && torch.available ? (
          <button type="button" className="ph-icon-btn ph-icon-btn--dark" aria-label={torch.on ? 'Apagar linterna' : 'Encender linterna'} onClick={() => void switchTorch()}>
            {torch.on ? <FlashlightOff size={20} /> : <Flashlight size={20} />}
          </button>
        ) : null}
        <button type="button" className="ph-icon-btn ph-icon-btn--dark" aria-label="Cerrar escáner" onClick={() => handlers.current.onClose()}>
          <X size={22} />
        </button>
      </div>

      {facts.offerHttps && !live && detected === null ? (
        <button type="button" className="ph-scanner__https" onClick={onSwitchToHttps}>
          <Lock size={18} />
          <span style={{ flex: 1, textAlign: 'left' }}>
            <strong>¿Quieres cámara continua en vivo?</strong>
            <br />
            Toca aquí para conectar por HTTPS seguro
          </span>
          <span className="ph-btn ph-btn--positive" style={{ minHeight: 34 }}>
            Activar HTTPS
          </span>
        </button>
      ) : null}

      <div className="ph-scanner__stage">
        <video ref={videoRef} muted playsInline autoPlay className="ph-scanner__video" aria-label="Vista de la cámara" />
        {live && detected === null ? (
          <>
            <div className="ph-scanner__finder" aria-hidden>
              <span className="ph-scanner__line" />
            </div>
            <p className="ph-scanner__hint">⚡ Apunta al código de barras: se lee automáticamente</p>
          </>
        ) : null}
        {!live && error === null && detected === null && !processing ? (
          <div className="ph-scanner__panel">
            <Loader2 size={36} className="ph-spin" />
            <strong>Iniciando cámara en vivo...</strong>
            <p>La cámara se abrirá automáticamente en pantalla para escanear en tiempo real.</p>
          </div>
        ) : null}
        {processing ? (
          <div className="ph-scanner__panel">
            <Loader2 size={36} className="ph-spin" />
            <strong>Reconociendo código...</strong>
            <p>Procesando imagen con decodificador de alta velocidad.</p>
          </div>
        ) : null}
        {detected !== null ? (
          <div className="ph-scanner__panel">
            <CheckCircle2 size={48} color="#22c55e" />
            <strong>¡Código Detectado!</strong>
            <p className="ph-scanned__code">{detected}</p>
          </div>
        ) : null}
        {error !== null && !live && detected === null && !processing ? (
          <div className="ph-scanner__panel">
            <Camera size={40} />
            <strong>Capturar Código con Cámara</strong>
            <p>{error}</p>
            <button type="button" className="ph-btn ph-btn--positive ph-btn--block" onClick={() => fileRef.current?.click()}>
              Tomar Foto del Código (Reconocimiento Automático)
            </button>
            {facts.offerHttps ? (
              <button type="button" className="ph-btn ph-btn--outline ph-btn--block" onClick={onSwitchToHttps}>
                Cambiar a Modo HTTPS (Cámara Continua)
              </button>
            ) : null}
          </div>
        ) : null}
        <input
          ref={fileRef}
          type="file"
          accept="image/*"
          capture="environment"
          aria-label="Foto del código"
          style={{ display: 'none' }}
          onChange={(e) => void onPhoto(e)}
        />
      </div>

      <div className="ph-scanner__foot">
        {manual ? (
          <form onSubmit={submitManual} style={{ display: 'flex', gap: 8 }}>
            <input
              className="mk-input"
              type="text"
              autoFocus
              aria-label="Código manual"
              placeholder="Ingresa el código SKU..."
              value={manualText}
              onChange={(e) => setManualText(e.target.value)}
            />
            <button type="submit" className="ph-btn ph-btn--positive">
              Aplicar
            </button>
            <button type="button" className="ph-icon-btn ph-icon-btn--dark" aria-label="Ocultar entrada manual" onClick={() => setManual(false)}>
              <X size={18} />
            </button>
          </form>
        ) : (
          <button type="button" className="ph-btn ph-btn--outline ph-btn--block" onClick={() => setManual(true)}>
            <Keyboard size={18} /> ¿Prefieres escribir el código manualmente?
          </button>
        )}
      </div>
    </div>
  );
}
