import { useEffect, useRef, useState } from 'react';
import type { AppState } from '../core';
import { startCameraScan } from './barcode/cameraScan';
import { Alert, Button, Dialog } from './elements';
import { useAppStore } from './useAppStore';

export const cameraErrorText = 'No se pudo acceder a la cámara. Verifica los permisos del sistema.';
export const decoderErrorText = 'No se pudo cargar el lector de códigos de barras. Cierra y vuelve a intentarlo.';

export interface CameraScanDialogProps {
  open: boolean;
  onClose: () => void;
  /** Receives the text of the first code read while the dialog is open. */
  onScan: (text: string) => void;
  /**
   * Camera to use instead of the one chosen in the settings; "" for the
   * system's default camera. Left out, the dialog uses `selectedCameraId`.
   */
  deviceId?: string;
}

/** The camera chosen in the settings; "" for the system's default camera. */
function selectedCamera(state: AppState): string {
  const id = state.settings.selectedCameraId;
  return typeof id === 'string' ? id : '';
}

/**
 * Reads one barcode or QR code with a camera. Every opening starts a fresh
 * camera stream and decoding; closing stops both and releases the camera.
 */
export function CameraScanDialog({ open, onClose, onScan, deviceId }: CameraScanDialogProps) {
  const chosen = useAppStore(selectedCamera);
  return (
    <Dialog
      open={open}
      onClose={onClose}
      title="Escanear código de barras"
      description="Apunta la cámara al código del producto."
      footer={<Button onClick={onClose}>Cancelar</Button>}
    >
      {open && <ScanBody deviceId={deviceId ?? chosen} onScan={onScan} />}
    </Dialog>
  );
}

function ScanBody({ deviceId, onScan }: { deviceId: string; onScan: (text: string) => void }) {
  const videoRef = useRef<HTMLVideoElement>(null);
  const onScanRef = useRef(onScan);
  onScanRef.current = onScan;
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const video = videoRef.current;
    if (!video) return;
    setError(null);
    let passed = false;
    const stop = startCameraScan({
      video,
      deviceId,
      onCode: (text) => {
        if (passed) return;
        passed = true;
        onScanRef.current(text);
      },
      onCameraError: () => setError(cameraErrorText),
      onDecoderError: () => setError(decoderErrorText),
    });
    return stop;
  }, [deviceId]);

  return (
    <div>
      <video
        ref={videoRef}
        muted
        playsInline
        autoPlay
        aria-label="Vista de la cámara"
        style={{ display: 'block', width: '100%', height: 256, objectFit: 'cover', background: '#0B0D0C', borderRadius: 16 }}
      />
      {error !== null && (
        <div style={{ marginTop: 12 }}>
          <Alert>{error}</Alert>
        </div>
      )}
    </div>
  );
}
