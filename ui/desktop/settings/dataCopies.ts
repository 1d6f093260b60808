// The automatic copies as the host lists them.

export interface DataCopy {
  name: string;
  kind: 'diaria' | 'restauracion';
  size: number;
  /** Milliseconds since the epoch. */
  modified: number;
  /** Null when the copy cannot be read as a document. */
  products: number | null;
  sales: number | null;
  movements: number | null;
  users: number | null;
}

function count(value: unknown): number | null {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value : null;
}

/** The host's list; entries without a name or a date are left out. */
export function decodeCopies(value: unknown): DataCopy[] {
  if (!Array.isArray(value)) return [];
  const copies: DataCopy[] = [];
  for (const item of value) {
    if (!item || typeof item !== 'object') continue;
    const entry = item as Record<string, unknown>;
    if (typeof entry.name !== 'string' || typeof entry.modified !== 'number' || !Number.isFinite(entry.modified)) continue;
    const products = count(entry.products);
    copies.push({
      name: entry.name,
      kind: entry.kind === 'restauracion' ? 'restauracion' : 'diaria',
      size: count(entry.size) ?? 0,
      modified: entry.modified,
      products,
      sales: products === null ? null : count(entry.sales) ?? 0,
      movements: products === null ? null : count(entry.movements) ?? 0,
      users: products === null ? null : count(entry.users) ?? 0,
    });
  }
  return copies;
}

/** "812 KB", "46,3 MB". */
export function sizeText(bytes: number): string {
  if (bytes < 1024 * 1024) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / (1024 * 1024)).toLocaleString('es-BO', { minimumFractionDigits: 1, maximumFractionDigits: 1 })} MB`;
}

const fullDateTime = new Intl.DateTimeFormat('es-BO', {
  day: '2-digit',
  month: '2-digit',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
});

/** "30/11/2026 11:00": copies and backups can be months or years old, so the year is shown. */
export function fullDateTimeText(value: string | number): string {
  const date = new Date(value);
  return Number.isFinite(date.getTime()) ? fullDateTime.format(date).replace(',', '') : '';
}
