// The desktop host's command bridge and the file and link wrappers that fall
// back to the browser outside the host.

import { installHostBridge, type InvokeOptions } from './bridge';
import { csvFileText, type CsvValue } from './text';

/**
 * Calls one host command; resolves with its parsed JSON result, rejects with
 * its failure text. Texts and bytes (Uint8Array) among the arguments of the
 * commands that move documents and files travel as raw bytes.
 */
export type HostInvoke = (name: string, args: Record<string, unknown>, options?: InvokeOptions) => Promise<unknown>;

let hostOverride: HostInvoke | null = null;

/**
 * Plugs a host in from outside the web view (scripts, tests driving the real
 * host binary), exactly where the bridge would be; null removes it.
 */
export function setHostAccess(invoke: HostInvoke | null): void {
  hostOverride = invoke;
}

/** The way to the host's commands, or null in an ordinary browser. */
export function hostInvoke(): HostInvoke | null {
  if (hostOverride) return hostOverride;
  const host = installHostBridge();
  return host ? (name, args, options) => host.invoke(name, args, options) : null;
}

/** True inside the desktop host's web view (its command bridge is present). */
export function isDesktopHost(): boolean {
  return hostInvoke() !== null;
}

/** The message of a thrown Error, a rejected bridge text, or '' when there is none. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
    return (reason as { message: string }).message;
  }
  return '';
}

export type FileBytes = Uint8Array | string;

function toBytes(data: FileBytes): Uint8Array {
  return typeof data === 'string' ? new TextEncoder().encode(data) : data;
}

const MEDIA_TYPES: Record<string, string> = {
  csv: 'text/csv;charset=utf-8',
  json: 'application/json;charset=utf-8',
};

function browserDocument(): Document | null {
  return typeof document === 'undefined' ? null : document;
}

/**
 * Saves bytes under a file name ("pdf", "csv" or "json" filter). In the host:
 * the path the user chose, or "" when the dialog was cancelled. In a browser:
 * a download, and "".
 */
export async function saveFile(data: FileBytes, filename: string, filter: string): Promise<string> {
  const bytes = toBytes(data);
  const invoke = hostInvoke();
  if (invoke) {
    const result = await invoke('save_file', { data: bytes, filename, filter });
    return typeof result === 'string' ? result : '';
  }
  const doc = browserDocument();
  if (!doc) return '';
  const blob = new Blob([bytes as BlobPart], { type: MEDIA_TYPES[filter] ?? 'application/pdf' });
  const url = URL.createObjectURL(blob);
  const link = doc.createElement('a');
  link.href = url;
  link.download = filename;
  link.rel = 'noopener';
  link.style.display = 'none';
  doc.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 30_000);
  return '';
}

/**
 * The bytes of a file the user picks, or null when nothing was chosen. For a
 * large file the page never holds its text: it goes on as bytes (to a worker).
 * With `gzip`, they may come compressed (see `InvokeOptions`).
 */
export async function openFileBytes(filter: string, options: { gzip?: boolean } = {}): Promise<Uint8Array | null> {
  const invoke = hostInvoke();
  if (invoke) {
    const result = await invoke('open_file', { filter }, { bytes: true, gzip: options.gzip === true });
    if (result instanceof Uint8Array) return result;
    return typeof result === 'string' ? new TextEncoder().encode(result) : null;
  }
  const doc = browserDocument();
  if (!doc) return null;
  return new Promise<Uint8Array | null>((resolve) => {
    const input = doc.createElement('input');
    input.type = 'file';
    input.accept = '.json,application/json';
    input.style.display = 'none';
    let settled = false;
    const finish = (value: Uint8Array | null) => {
      if (settled) return;
      settled = true;
      input.remove();
      resolve(value);
    };
    input.addEventListener('cancel', () => finish(null));
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      if (!file) return finish(null);
      file.arrayBuffer().then((buffer) => finish(new Uint8Array(buffer)), () => finish(null));
    });
    doc.body.appendChild(input);
    input.click();
  });
}

/** Hands a file to the system's share sheet: true in the host; false (nothing done) in a browser. */
export async function shareFile(data: FileBytes, filename: string, text: string): Promise<boolean> {
  const invoke = hostInvoke();
  if (!invoke) return false;
  await invoke('share_file', { data: toBytes(data), filename, text });
  return true;
}

/** Opens a link in the system's browser (host) or a new tab without access back to this page. */
export async function openExternalUrl(url: string): Promise<void> {
  const invoke = hostInvoke();
  if (invoke) {
    await invoke('open_url', { url });
    return;
  }
  const opened = (globalThis as { open?: (url: string, target: string, features: string) => unknown }).open;
  if (typeof opened === 'function') opened.call(globalThis, url, '_blank', 'noopener,noreferrer');
}

/** Builds the CSV file of the rows and saves it (UTF-8 with its mark) with the "csv" filter. */
export function writeCsv(filename: string, rows: readonly (readonly CsvValue[])[]): Promise<string> {
  return saveFile(csvFileText(rows), filename, 'csv');
}
