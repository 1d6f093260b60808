import { expect, test } from 'vitest';
import { cameraEntries, captureMs, decodePrinters, generalFormFrom, generalSettings } from './settingsForms';
import { scaledSize } from './qrImage';
import { decodeCopies, fullDateTimeText, sizeText } from './dataCopies';

const form = (fields: Partial<Record<'businessName' | 'currency' | 'lowStockDefault' | 'whatsappNumber', string>>) => ({
  businessName: '',
  currency: '',
  lowStockDefault: '',
  whatsappNumber: '',
  ...fields,
});

test.each([
  [form({}), { businessName: 'Merkabo', currency: 'Bs', lowStockDefault: 0, whatsappNumber: '' }],
  [form({ businessName: '  Tienda Rosa ', currency: ' USD ', lowStockDefault: ' 5 ', whatsappNumber: ' 591 70000000 ' }), { businessName: 'Tienda Rosa', currency: 'USD', lowStockDefault: 5, whatsappNumber: '591 70000000' }],
  [form({ lowStockDefault: '2,5' }), { lowStockDefault: 2.5 }],
])('general form %j saves %j', (typed, expected) => {
  const result = generalSettings(typed);
  expect('settings' in result && result.settings).toMatchObject(expected);
});

test.each([['abc'], ['-1'], ['5 kg']])('a minimum stock of %j is refused under the field, not stored as 0', (typed) => {
  const result = generalSettings(form({ lowStockDefault: typed }));
  expect(result).toEqual({ error: expect.any(String) });
});

test('the form is filled with the stored minimum stock in the way it is typed', () => {
  expect(generalFormFrom({ businessName: 'X', currency: 'Bs', lowStockDefault: 2.5, whatsappNumber: '' }).lowStockDefault).toBe('2,5');
  expect(generalFormFrom({}).businessName).toBe('');
});

test.each([
  [[], 15],
  [[1000], 15],
  [[1000, 1003], 10],
  [[1000, 1010.4, 1031.6], 32],
  [[0, 250], 250],
])('key presses at %j give %i ms', (times, ms) => {
  expect(captureMs(times)).toBe(ms);
});

test('printers: only named entries, defaults filled; a non-list gives none', () => {
  expect(decodePrinters({ name: 'x' })).toEqual([]);
  expect(decodePrinters(null)).toEqual([]);
  expect(
    decodePrinters([{ name: 'Caja', is_default: true, driver_name: 'EPSON TM-T20' }, { name: '' }, 7, { name: 'Oficina', is_default: 1 }]),
  ).toEqual([
    { name: 'Caja', is_default: true, driver_name: 'EPSON TM-T20' },
    { name: 'Oficina', is_default: false, driver_name: '' },
  ]);
});

test('cameras without labels are numbered by their place among the video inputs', () => {
  const devices = [
    { kind: 'audioinput', deviceId: 'mic', label: '' },
    { kind: 'videoinput', deviceId: 'a', label: '' },
    { kind: 'videoinput', deviceId: 'b', label: 'USB Cam' },
    { kind: 'videoinput', deviceId: 'c', label: '' },
  ];
  expect(cameraEntries(devices)).toEqual([
    { deviceId: 'a', label: 'Cámara 1' },
    { deviceId: 'b', label: 'USB Cam' },
    { deviceId: 'c', label: 'Cámara 3' },
  ]);
});

test.each([
  [1024, 1024, null],
  [800, 600, null],
  [1025, 10, { width: 1024, height: 10 }],
  [3000, 4000, { width: 768, height: 1024 }],
  [5000, 1, { width: 1024, height: 1 }],
])('a %i × %i picture is stored at %j', (w, h, size) => {
  expect(scaledSize(w, h)).toEqual(size);
});

test('copies from the host: malformed entries left out, unreadable ones without counts', () => {
  expect(decodeCopies('x')).toEqual([]);
  expect(
    decodeCopies([
      { name: 'diaria-2026-12-16.json', kind: 'diaria', size: 2048, modified: 1797436800000, products: 3, sales: 2, movements: 1, users: 2 },
      { name: 'antes-de-restaurar-2026-12-16-200000.json', kind: 'restauracion', size: 10, modified: 1797436800000, products: null },
      { name: 'sin-fecha.json' },
      null,
    ]),
  ).toEqual([
    { name: 'diaria-2026-12-16.json', kind: 'diaria', size: 2048, modified: 1797436800000, products: 3, sales: 2, movements: 1, users: 2 },
    { name: 'antes-de-restaurar-2026-12-16-200000.json', kind: 'restauracion', size: 10, modified: 1797436800000, products: null, sales: null, movements: null, users: null },
  ]);
});

test.each([
  [10, '1 KB'],
  [812 * 1024, '812 KB'],
  [46.3 * 1024 * 1024, '46,3 MB'],
])('%i bytes read %s', (bytes, text) => {
  expect(sizeText(bytes)).toBe(text);
});

test('a copy date carries the year', () => {
  expect(fullDateTimeText('2026-11-30T15:00:00.000Z')).toMatch(/^30\/11\/2026 \d\d:00$/);
  expect(fullDateTimeText('ayer')).toBe('');
});
