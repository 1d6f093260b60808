import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

// EAN-13 drawn from its definition, so tests can show a camera or the decoder
// a real product code without any image tools.
const leftOdd = ['0001101', '0011001', '0010011', '0111101', '0100011', '0110001', '0101111', '0111011', '0110111', '0001011'];
const leftEven = ['0100111', '0110011', '0011011', '0100001', '0011101', '0111001', '0000101', '0010001', '0001001', '0010111'];
const right = leftOdd.map((code) => [...code].map((bit) => (bit === '1' ? '0' : '1')).join(''));
const parity = ['OOOOOO', 'OOEOEE', 'OOEEOE', 'OOEEEO', 'OEOOEE', 'OEEOOE', 'OEEEOO', 'OEOEOE', 'OEOEEO', 'OEEOEO'];

/** The 95 modules (1 = bar) of a 13-digit EAN code. */
export function ean13Modules(code: string): string {
  if (!/^\d{13}$/.test(code)) throw new Error(`EAN-13 inválido: ${code}`);
  const digits = [...code].map(Number);
  const sum = digits.slice(0, 12).reduce((total, digit, i) => total + digit * (i % 2 === 0 ? 1 : 3), 0);
  if ((10 - (sum % 10)) % 10 !== digits[12]) throw new Error(`Dígito de control incorrecto: ${code}`);
  const pattern = parity[digits[0]];
  let modules = '101';
  for (let i = 1; i <= 6; i++) modules += (pattern[i - 1] === 'O' ? leftOdd : leftEven)[digits[i]];
  modules += '01010';
  for (let i = 7; i <= 12; i++) modules += right[digits[i]];
  return `${modules}101`;
}

/** A grey-level picture (one byte per pixel, 255 white) with the code in its middle. */
export function ean13Luma(code: string, width = 640, height = 480, moduleWidth = 4): Uint8Array {
  const modules = ean13Modules(code);
  const luma = new Uint8Array(width * height).fill(255);
  const left = Math.floor((width - modules.length * moduleWidth) / 2);
  const top = Math.floor(height * 0.25);
  const bottom = Math.floor(height * 0.75);
  for (let m = 0; m < modules.length; m++) {
    if (modules[m] !== '1') continue;
    for (let y = top; y < bottom; y++) luma.fill(0, y * width + left + m * moduleWidth, y * width + left + (m + 1) * moduleWidth);
  }
  return luma;
}

/** The same picture as RGBA pixels, the layout of a canvas's ImageData. */
export function ean13Rgba(code: string, width = 640, height = 480): { width: number; height: number; data: Uint8ClampedArray } {
  const luma = ean13Luma(code, width, height);
  const data = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < luma.length; i++) data.set([luma[i], luma[i], luma[i], 255], i * 4);
  return { width, height, data };
}

/**
 * A Y4M video file (what Chromium's fake camera plays in a loop) showing the
 * code, or a blank picture when code is null.
 */
export function writeY4m(path: string, code: string | null, width = 640, height = 480, frames = 2): void {
  const luma = code === null ? new Uint8Array(width * height).fill(255) : ean13Luma(code, width, height);
  const chroma = new Uint8Array((width / 2) * (height / 2)).fill(128);
  const frame = Buffer.concat([Buffer.from('FRAME\n'), luma, chroma, chroma]);
  const header = Buffer.from(`YUV4MPEG2 W${width} H${height} F10:1 Ip A1:1 C420jpeg\n`);
  writeFileSync(path, Buffer.concat([header, ...Array.from({ length: frames }, () => frame)]));
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type: string, data: Uint8Array): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type, 'ascii'), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/**
 * A grey-level PNG file of the code, as a phone's camera would hand over a
 * photo of it (sizes above 1200 pixels show the reduction at work).
 */
export function ean13Png(code: string, width = 640, height = 480, moduleWidth = 4): Buffer {
  const luma = ean13Luma(code, width, height, moduleWidth);
  const rows = Buffer.alloc((width + 1) * height);
  for (let y = 0; y < height; y++) {
    rows[y * (width + 1)] = 0;
    rows.set(luma.subarray(y * width, (y + 1) * width), y * (width + 1) + 1);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 0; // grey
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(rows)),
    pngChunk('IEND', new Uint8Array(0)),
  ]);
}
