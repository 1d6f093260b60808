/**
 * Writes EAN/UPC results the way keyboard barcode readers and the classic
 * ZXing readers send them: a UPC-A code (an EAN-13 whose first digit is 0) as
 * its 12 digits, and a UPC-E code as its 8 digits rather than the expanded
 * 13-digit form. Products keyed in from the digits printed under the bars
 * then match what the camera reads. Other formats pass through unchanged.
 */
export function normalizeRetailCode(text: string, format: string): string {
  if ((format === 'EAN13' || format === 'UPCA') && /^0\d{12}$/.test(text)) return text.slice(1);
  if (format === 'UPCE' && /^0\d{12}$/.test(text)) return compressUpcE(text.slice(1)) ?? text;
  return text;
}

/** The 8-digit UPC-E form of a 12-digit UPC-A code, or null when it has none. */
export function compressUpcE(upcA: string): string | null {
  if (!/^[01]\d{11}$/.test(upcA)) return null;
  const system = upcA[0];
  const maker = upcA.slice(1, 6);
  const item = upcA.slice(6, 11);
  const check = upcA[11];
  let middle: string | null = null;
  if (/^[012]$/.test(maker[2]) && maker.slice(3) === '00' && item.startsWith('00')) {
    middle = maker.slice(0, 2) + item.slice(2) + maker[2];
  } else if (maker.slice(3) === '00' && item.startsWith('000')) {
    middle = maker.slice(0, 3) + item.slice(3) + '3';
  } else if (maker[4] === '0' && item.startsWith('0000')) {
    middle = maker.slice(0, 4) + item[4] + '4';
  } else if (item.startsWith('0000') && /^[5-9]$/.test(item[4])) {
    middle = maker + item[4];
  }
  return middle === null ? null : system + middle + check;
}
