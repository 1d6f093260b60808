import type { ReaderOptions } from 'zxing-wasm/reader';

/** Every code the shop meets: retail product codes, the common industrial ones and the two-dimensional ones. */
export const scanFormats = ['EAN13', 'EAN8', 'UPCA', 'UPCE', 'Code128', 'Code39', 'Code93', 'ITF', 'QRCode', 'DataMatrix'] as const;

export const readerOptions: ReaderOptions = {
  formats: [...scanFormats],
  tryHarder: true,
  maxNumberOfSymbols: 1,
};
