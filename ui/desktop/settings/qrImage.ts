// The payment QR picture: kept as a data URL in the settings, so it travels in
// every save and every phone catalogue poll. Large pictures are made smaller,
// as PNG so that the code's edges stay sharp.

export const MAX_QR_SIDE = 1024;

/** The size a picture is drawn at, or null when it is small enough to keep as it is. */
export function scaledSize(width: number, height: number, maxSide = MAX_QR_SIDE): { width: number; height: number } | null {
  const longest = Math.max(width, height);
  if (!(longest > maxSide)) return null;
  const scale = maxSide / longest;
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('Imagen ilegible')));
    reader.onerror = () => reject(reader.error ?? new Error('Imagen ilegible'));
    reader.readAsDataURL(file);
  });
}

/**
 * The data URL stored for a chosen picture: unchanged when its longest side is
 * at most 1 024 px, otherwise drawn at that size as PNG.
 */
export async function paymentQrDataUrl(file: Blob): Promise<string> {
  const bitmap = await createImageBitmap(file);
  try {
    const size = scaledSize(bitmap.width, bitmap.height);
    if (!size) return await readAsDataUrl(file);
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const context = canvas.getContext('2d');
    if (!context) throw new Error('Sin lienzo');
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'high';
    context.drawImage(bitmap, 0, 0, size.width, size.height);
    return canvas.toDataURL('image/png');
  } finally {
    bitmap.close();
  }
}
