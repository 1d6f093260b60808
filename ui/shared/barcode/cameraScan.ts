import { decodeImageData } from './decoder';

export interface CameraScanOptions {
  video: HTMLVideoElement;
  /** Camera to use; "" for the system's default camera. */
  deviceId: string;
  /** Called with the text of the first code read; with `continuous`, with every code read. */
  onCode: (text: string) => void;
  /** Keeps decoding after a code was read (the camera test shows each code it sees). */
  continuous?: boolean;
  /** The camera could not be started. */
  onCameraError: (reason: unknown) => void;
  /** The decoder could not be loaded; reported once. */
  onDecoderError?: (reason: unknown) => void;
  /** Pause between two decoded frames, in milliseconds. */
  intervalMs?: number;
  /** Without a chosen camera, ask for the one facing away from the user (phones). */
  preferRear?: boolean;
}

/** Longest side of the frame copy handed to the decoder. */
const maxFrameSide = 1280;

export function videoConstraints(deviceId: string, preferRear = false): MediaStreamConstraints {
  if (deviceId) return { audio: false, video: { deviceId: { exact: deviceId } } };
  const video: MediaTrackConstraints = { width: { ideal: 1280 }, height: { ideal: 720 } };
  if (preferRear) video.facingMode = { ideal: 'environment' };
  return { audio: false, video };
}

/**
 * Starts the camera into the video element and decodes its frames one after
 * another until a code is read or the returned stop function is called. Stop
 * releases the camera, also when it is called while the camera is still being
 * opened (the stream obtained later is stopped at once).
 */
export function startCameraScan(options: CameraScanOptions): () => void {
  const {
    video,
    deviceId,
    onCode,
    onCameraError,
    onDecoderError,
    intervalMs = 120,
    continuous = false,
    preferRear = false,
  } = options;
  let stopped = false;
  let found = false;
  let decoderFailed = false;
  let stream: MediaStream | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let canvas: HTMLCanvasElement | null = null;
  let context: CanvasRenderingContext2D | null = null;

  const release = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    if (stream) for (const track of stream.getTracks()) track.stop();
    stream = null;
    if (video.srcObject) video.srcObject = null;
  };

  const grabFrame = (): ImageData | null => {
    const width = video.videoWidth;
    const height = video.videoHeight;
    if (video.readyState < 2 || width === 0 || height === 0) return null;
    const scale = Math.min(1, maxFrameSide / Math.max(width, height));
    const w = Math.round(width * scale);
    const h = Math.round(height * scale);
    if (!canvas) {
      canvas = document.createElement('canvas');
      context = canvas.getContext('2d', { willReadFrequently: true });
    }
    if (!context) return null;
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    context.drawImage(video, 0, 0, w, h);
    return context.getImageData(0, 0, w, h);
  };

  const tick = async () => {
    timer = undefined;
    if (stopped || found) return;
    const frame = grabFrame();
    if (frame) {
      try {
        const text = await decodeImageData(frame);
        if (stopped || found) return;
        if (text !== null && text.trim() !== '') {
          found = !continuous;
          onCode(text.trim());
          if (found) return;
        }
      } catch (reason) {
        if (stopped) return;
        if (!decoderFailed) {
          decoderFailed = true;
          onDecoderError?.(reason);
        }
        return;
      }
    }
    if (!stopped) timer = setTimeout(() => void tick(), intervalMs);
  };

  const start = async () => {
    const media = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
    if (!media || typeof media.getUserMedia !== 'function') {
      onCameraError(new Error('Sin acceso a cámaras'));
      return;
    }
    let obtained: MediaStream;
    try {
      obtained = await media.getUserMedia(videoConstraints(deviceId, preferRear));
    } catch (reason) {
      if (!stopped) onCameraError(reason);
      return;
    }
    if (stopped) {
      for (const track of obtained.getTracks()) track.stop();
      return;
    }
    stream = obtained;
    video.muted = true;
    video.playsInline = true;
    video.srcObject = obtained;
    try {
      await video.play();
    } catch {
      // A refused autoplay still shows frames once the element plays; decoding reads them anyway.
    }
    if (!stopped) void tick();
  };

  void start();

  return () => {
    stopped = true;
    release();
  };
}
