import { prepareZXingModule, readBarcodes } from 'zxing-wasm/reader';
import wasmUrl from 'zxing-wasm/reader/zxing_reader.wasm?url';
import { readerOptions } from './formats';
import { normalizeRetailCode } from './normalize';

// The decoder's WebAssembly file ships among the interface's own files; left
// alone the library would fetch it from a public CDN, which a shop without
// Internet (and the packaged window) cannot reach.
prepareZXingModule({
  overrides: {
    locateFile: (path: string, prefix: string) => (path.endsWith('.wasm') ? new URL(wasmUrl, document.baseURI).href : prefix + path),
  },
});

/** The address the decoder's WebAssembly file is loaded from. */
export const decoderWasmUrl = wasmUrl;

/** The text of the first code found in the picture, or null when there is none. */
export async function decodeImageData(image: ImageData): Promise<string | null> {
  const results = await readBarcodes(image, readerOptions);
  for (const result of results) {
    if (result.isValid && result.text) return normalizeRetailCode(result.text, result.format);
  }
  return null;
}
