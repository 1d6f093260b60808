// A product photo as stored: at most 400 px on its longest side, on white,
// as a WebP data URL where the web view can encode WebP, else JPEG.

import { photoSize } from './productList';

const QUALITY = 0.82;

function fail(message: string): never {
  throw new Error(message);
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(new Error('Error al leer el archivo de imagen.'));
    reader.onload = () => {
      if (typeof reader.result === 'string') resolve(reader.result);
      else reject(new Error('No se pudo procesar la imagen seleccionada.'));
    };
    reader.readAsDataURL(file);
  });
}

export function loadImage(source: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('No se pudo cargar la imagen seleccionada.'));
    image.src = source;
  });
}

/**
 * The canvas encoded as the first of the given types it really produces. A
 * web view that cannot encode a type answers with PNG instead (WebKitGTK does
 * so for WebP), so the answer's own type is checked, not assumed.
 */
export function encodeCanvas(canvas: HTMLCanvasElement, types: readonly string[], quality: number): string {
  let last = '';
  for (const type of types) {
    last = canvas.toDataURL(type, quality);
    if (last.startsWith(`data:${type};`) || last.startsWith(`data:${type},`)) return last;
  }
  // Neither type could be had: keep what the canvas gave (a PNG), still an image.
  if (last.startsWith('data:image/')) return last;
  return fail('No se pudo procesar la imagen seleccionada.');
}

/** The chosen file as the photo to store, or a Spanish failure. */
export async function downscalePhoto(file: File): Promise<string> {
  if (!String(file.type ?? '').startsWith('image/')) fail('El archivo seleccionado no es una imagen válida.');
  const source = await readAsDataUrl(file);
  const image = await loadImage(source);
  const { width, height } = photoSize(image.naturalWidth, image.naturalHeight);
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(width, 1);
  canvas.height = Math.max(height, 1);
  const context = canvas.getContext('2d');
  if (!context) fail('No se pudo inicializar el procesador de imágenes.');
  // JPEG has no transparency: without white under it, a clear background turns black.
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  return encodeCanvas(canvas, ['image/webp', 'image/jpeg'], QUALITY);
}
