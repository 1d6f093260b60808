// Text helpers: shortening, markup escaping and CSV.

/**
 * The text when it has at most n characters, else its first n − 1 and "…".
 * A stored value that is not text (records are not checked) shows as its
 * plain form when it is a number or a truth value, else as nothing.
 */
export function truncateText(text: unknown, n: number): string {
  const value =
    typeof text === 'string' ? text : typeof text === 'number' || typeof text === 'boolean' ? String(text) : '';
  const chars = Array.from(value);
  if (chars.length <= n) return value;
  return chars.slice(0, Math.max(0, n - 1)).join('') + '…';
}

/** Escapes &, <, >, " and ' for markup (the ampersand first). */
export function escapeHtml(text: unknown): string {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#039;');
}

export type CsvValue = string | number | boolean | null | undefined;

/**
 * A text cell that a spreadsheet would take for a formula (=, +, -, @, or a
 * tab or carriage return before one) gets a leading apostrophe, so opening
 * an export never runs what a product name or a note holds. Numbers stay
 * plain: a negative quantity is a number, not a formula.
 */
function guardFormula(text: string): string {
  return /^[=+\-@\t\r]/.test(text) ? `'${text}` : text;
}

function csvField(value: CsvValue): string {
  const text =
    value === null || value === undefined
      ? ''
      : typeof value === 'number' || typeof value === 'boolean'
        ? String(value)
        : guardFormula(String(value));
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** Comma-separated fields, CRLF between rows, no break after the last row, no BOM. */
export function csvText(rows: readonly (readonly CsvValue[])[]): string {
  return rows.map((row) => row.map(csvField).join(',')).join('\r\n');
}

/**
 * The CSV file as saved: UTF-8 after a byte-order mark, which is what makes
 * the common spreadsheet programs open "Año" and "ñ" as such.
 */
export function csvFileText(rows: readonly (readonly CsvValue[])[]): string {
  return `\ufeff${csvText(rows)}`;
}
