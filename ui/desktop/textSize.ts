/** Text size levels, kept per computer (not in the shared document). */
export const textSizeKey = 'merkabo-text-size';

export interface TextSizeLevel {
  id: 'normal' | 'mediana' | 'grande' | 'muy-grande';
  label: string;
  zoom: number;
}

export const textSizeLevels: readonly TextSizeLevel[] = [
  { id: 'normal', label: 'Normal', zoom: 1 },
  { id: 'mediana', label: 'Mediana', zoom: 1.15 },
  { id: 'grande', label: 'Grande', zoom: 1.3 },
  { id: 'muy-grande', label: 'Muy grande', zoom: 1.5 },
];

/** The level stored on this computer; "Normal" when none or an unknown one is stored. */
export function storedTextSize(): TextSizeLevel {
  let id: string | null = null;
  try {
    id = window.localStorage.getItem(textSizeKey);
  } catch {
    // storage unavailable: the default level
  }
  return textSizeLevels.find((level) => level.id === id) ?? textSizeLevels[0];
}

interface ZoomHost {
  setZoom: (factor: number) => Promise<void>;
}

function zoomHost(): ZoomHost | null {
  const host = (window as { merkaboHost?: Partial<ZoomHost> }).merkaboHost;
  return host && typeof host.setZoom === 'function' ? (host as ZoomHost) : null;
}

/**
 * Applies a level to the whole view. Only the desktop program can zoom its
 * view; in a browser nothing happens. Rejects with the host's text on failure.
 */
export async function applyTextSize(level: TextSizeLevel): Promise<void> {
  const host = zoomHost();
  if (host) await host.setZoom(level.zoom);
}

/** How long the start-up waits for the host to zoom before drawing anyway. */
export const textSizeWaitMs = 1000;

/**
 * Applies the level stored on this computer and settles once the view is
 * zoomed, or when the host has not answered within the time limit, or has
 * failed: the application is drawn then at whatever size the view has. Never
 * rejects.
 */
export function applyStoredTextSize(timeLimitMs = textSizeWaitMs): Promise<void> {
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, timeLimitMs);
    applyTextSize(storedTextSize())
      .catch(() => undefined)
      .finally(() => {
        clearTimeout(timer);
        resolve();
      });
  });
}
