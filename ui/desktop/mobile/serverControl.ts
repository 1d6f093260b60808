// The mobile server's status and its start and stop commands, as the desktop
// screens use them; outside the desktop program a stopped pseudo-status.

import { errorText, hostInvoke } from '../../core';

export interface ServerStatus {
  running: boolean;
  ip: string;
  port: number;
  url: string;
  https_port: number | null;
  https_url: string | null;
  error: string | null;
  /** SHA-256 fingerprint of the phone certificate ("AB:CD:…"), when the host tells it. */
  certificate_sha256: string | null;
}

export const SERVER_PORT = 5000;
export const START_OUTSIDE_HOST = 'El servidor móvil solo puede iniciarse desde la aplicación de escritorio.';
export const CONTROL_OUTSIDE_HOST = 'El servidor móvil solo puede controlarse desde la aplicación de escritorio.';

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

function port(value: unknown): number | null {
  return typeof value === 'number' && Number.isInteger(value) && value > 0 && value < 65536 ? value : null;
}

/** A host status reply as a status, or null when it is not one. */
export function decodeServerStatus(value: unknown): ServerStatus | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  return {
    running: v.running === true,
    ip: text(v.ip) ?? '',
    port: port(v.port) ?? SERVER_PORT,
    url: text(v.url) ?? '',
    https_port: port(v.https_port),
    https_url: text(v.https_url),
    error: text(v.error),
    certificate_sha256: text(v.certificate_sha256),
  };
}

/** What a page outside the desktop program shows: a stopped server at the page's own address. */
export function outsideHostStatus(location: { hostname?: string; port?: string; origin?: string } | null): ServerStatus {
  const ip = location?.hostname || '127.0.0.1';
  const pagePort = Number(location?.port);
  const portNumber = Number.isInteger(pagePort) && pagePort > 0 ? pagePort : SERVER_PORT;
  const origin = location?.origin && location.origin !== 'null' ? location.origin : `http://${ip}:${portNumber}`;
  return { running: false, ip, port: portNumber, url: origin, https_port: null, https_url: null, error: null, certificate_sha256: null };
}

function pageLocation() {
  return typeof window === 'undefined' ? null : window.location;
}

async function call(name: string, args: Record<string, unknown>, outside: string | null): Promise<ServerStatus> {
  const invoke = hostInvoke();
  if (!invoke) {
    if (outside) throw new Error(outside);
    return outsideHostStatus(pageLocation());
  }
  const status = decodeServerStatus(await invoke(name, args));
  if (!status) throw new Error('Error controlando el servidor');
  if (status.running && status.https_url && !status.certificate_sha256) {
    // The phone certificate's fingerprint, for an owner who compares it with the phone's.
    try {
      const fingerprint = await invoke('get_certificate_fingerprint', {});
      if (typeof fingerprint === 'string' && fingerprint !== '') status.certificate_sha256 = fingerprint;
    } catch {
      // shown without it
    }
  }
  return status;
}

export function getServerStatus(): Promise<ServerStatus> {
  return call('get_mobile_server_status', {}, null);
}

export function startServer(): Promise<ServerStatus> {
  return call('start_mobile_server', { port: SERVER_PORT }, START_OUTSIDE_HOST);
}

export function stopServer(): Promise<ServerStatus> {
  return call('stop_mobile_server', {}, CONTROL_OUTSIDE_HOST);
}

/** The failure's own text, or the screen's fallback. */
export function serverErrorText(reason: unknown): string {
  return errorText(reason) || 'Error controlando el servidor';
}
