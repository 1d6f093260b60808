import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { beforeAll, describe, expect, test } from 'vitest';
import { prepareZXingModule as prepareReader, readBarcodes } from 'zxing-wasm/reader';
import { prepareZXingModule as prepareWriter, writeBarcode } from 'zxing-wasm/writer';
import { ean13Rgba } from '../../tests/helpers/barcodeImage';
import { decodeImageData } from './decoder';
import { readerOptions, scanFormats } from './formats';
import { compressUpcE, normalizeRetailCode } from './normalize';

const require = createRequire(import.meta.url);

// In Node the decoder's .wasm file is read from the package instead of being fetched.
function localWasm(file: string) {
  const bytes = readFileSync(require.resolve(file));
  return {
    instantiateWasm(imports: WebAssembly.Imports, done: (instance: WebAssembly.Instance) => void) {
      void WebAssembly.instantiate(bytes, imports).then(({ instance }) => done(instance));
      return {};
    },
  };
}

beforeAll(() => {
  prepareReader({ overrides: localWasm('zxing-wasm/reader/zxing_reader.wasm') });
  prepareWriter({ overrides: localWasm('zxing-wasm/writer/zxing_writer.wasm') });
});

describe('the barcode decoder', () => {
  const samples: Record<(typeof scanFormats)[number], string> = {
    EAN13: '7501234567893',
    EAN8: '96385074',
    UPCA: '036000291452',
    UPCE: '01234565',
    Code128: 'MKV-0001/b',
    Code39: 'MKV 0001',
    Code93: 'MKV0001',
    ITF: '00012345678905',
    QRCode: 'https://192.168.1.20:5001/#/venta',
    DataMatrix: 'Merkabo VIZ ñ',
  };

  test.each(scanFormats.map((format) => [format, samples[format]] as const))('reads %s', async (format, text) => {
    const written = await writeBarcode(text, { format, scale: 3 });
    expect(written.error).toBe('');
    const results = await readBarcodes(written.image!, readerOptions);
    expect(results.map((result) => normalizeRetailCode(result.text, result.format))).toEqual([text]);
  });

  test('finds a product code in camera pixels and nothing in a blank frame', async () => {
    expect(await decodeImageData(ean13Rgba('7501234567893') as unknown as ImageData)).toBe('7501234567893');
    const blank = { width: 64, height: 48, data: new Uint8ClampedArray(64 * 48 * 4).fill(255) };
    expect(await decodeImageData(blank as unknown as ImageData)).toBeNull();
  });
});

describe('retail codes as readers send them', () => {
  test.each([
    ['0036000291452', 'EAN13', '036000291452'],
    ['7501234567893', 'EAN13', '7501234567893'],
    ['0012345000065', 'UPCE', '01234565'],
    ['96385074', 'EAN8', '96385074'],
    ['0012345', 'Code128', '0012345'],
    ['0036000291452', 'Code128', '0036000291452'],
  ])('%s read as %s is handed over as %s', (text, format, handed) => {
    expect(normalizeRetailCode(text, format)).toBe(handed);
  });

  test.each([
    ['012000003455', '01234505'],
    ['012300000457', '01234537'],
    ['012340000056', '01234546'],
    ['012345000065', '01234565'],
    ['012345678905', null],
  ])('UPC-A %s compresses to %s', (upcA, upcE) => {
    expect(compressUpcE(upcA)).toBe(upcE);
  });
});
