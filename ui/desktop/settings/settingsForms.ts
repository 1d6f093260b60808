// Rules of the settings screen apart from its components, so tests call them directly.

import { amountInputText, readAmount, type Settings } from '../../core';

export interface GeneralForm {
  businessName: string;
  currency: string;
  lowStockDefault: string;
  whatsappNumber: string;
}

/** The general form filled from stored settings. */
export function generalFormFrom(settings: Partial<Settings>): GeneralForm {
  return {
    businessName: typeof settings.businessName === 'string' ? settings.businessName : '',
    currency: typeof settings.currency === 'string' ? settings.currency : '',
    lowStockDefault: amountInputText(settings.lowStockDefault, 'quantity'),
    whatsappNumber: typeof settings.whatsappNumber === 'string' ? settings.whatsappNumber : '',
  };
}

/**
 * The settings the general form saves, or the message under the minimum stock
 * field when what was typed there is not a quantity (an empty field is 0).
 */
export function generalSettings(form: GeneralForm): { settings: Partial<Settings> } | { error: string } {
  const reading = readAmount(form.lowStockDefault, 'quantity');
  if (!reading.ok) return { error: reading.message };
  const lowStockDefault = reading.value ?? 0;
  if (lowStockDefault < 0) return { error: 'El stock mínimo por defecto no puede ser negativo.' };
  return {
    settings: {
      businessName: form.businessName.trim() || 'Merkabo',
      currency: form.currency.trim() || 'Bs',
      lowStockDefault,
      whatsappNumber: form.whatsappNumber.trim(),
    },
  };
}

/**
 * How long a keyboard reader took to type a code: from the first to the last
 * key press, whole milliseconds, 15 for a single press, never under 10.
 */
export function captureMs(pressTimes: readonly number[]): number {
  if (pressTimes.length < 2) return 15;
  return Math.max(10, Math.round(pressTimes[pressTimes.length - 1] - pressTimes[0]));
}

/** The camera list: each video input with its label, or "Cámara n" when the label is empty. */
export function cameraEntries(devices: readonly { kind: string; deviceId: string; label: string }[]): { deviceId: string; label: string }[] {
  return devices
    .filter((device) => device.kind === 'videoinput')
    .map((device, index) => ({ deviceId: device.deviceId, label: device.label || `Cámara ${index + 1}` }));
}

export interface PrinterEntry {
  name: string;
  is_default: boolean;
  driver_name: string;
}

/** The host's printer list; anything that is not a list gives none, entries without a name are left out. */
export function decodePrinters(value: unknown): PrinterEntry[] {
  if (!Array.isArray(value)) return [];
  const printers: PrinterEntry[] = [];
  for (const item of value) {
    if (!item || typeof item !== 'object') continue;
    const entry = item as Record<string, unknown>;
    if (typeof entry.name !== 'string' || entry.name === '') continue;
    printers.push({
      name: entry.name,
      is_default: entry.is_default === true,
      driver_name: typeof entry.driver_name === 'string' ? entry.driver_name : '',
    });
  }
  return printers;
}

/** The printer list outside the desktop program: the browser's own print dialog. */
export const BROWSER_PRINTERS: readonly PrinterEntry[] = [
  { name: 'Impresora del Sistema (Predeterminada)', is_default: true, driver_name: 'Generic' },
];
