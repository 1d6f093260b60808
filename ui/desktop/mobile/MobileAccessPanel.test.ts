import { expect, test } from 'vitest';
import { shownAddress } from './MobileAccessPanel';
import { decodeServerStatus, outsideHostStatus } from './serverControl';

const running = decodeServerStatus({ running: true, ip: '192.168.1.20', port: 5000, url: 'http://192.168.1.20:5000', https_port: 5001, https_url: 'https://192.168.1.20:5001', error: null })!;
const httpOnly = { ...running, https_port: null, https_url: null };
const failed = decodeServerStatus({ running: false, ip: '192.168.1.20', port: 5000, url: 'http://192.168.1.20:5000', https_port: null, https_url: null, error: 'Puerto 5000 en uso' })!;

test.each([
  ['running, HTTPS chosen', running, true, 'https://192.168.1.20:5001'],
  ['running, HTTP chosen', running, false, 'http://192.168.1.20:5000'],
  ['no HTTPS listener, HTTPS chosen', httpOnly, true, 'http://192.168.1.20:5000'],
  ['a failed start that kept its url', failed, true, null],
  ['no status yet', null, true, null],
])('%s shows %j', (_label, status, https, address) => {
  expect(shownAddress(status, https)).toBe(address);
});

test('a reply that is not a status object is refused; missing fields take their defaults', () => {
  expect(decodeServerStatus(null)).toBeNull();
  expect(decodeServerStatus([])).toBeNull();
  expect(decodeServerStatus({ running: 'yes', port: 99999 })).toEqual({
    running: false, ip: '', port: 5000, url: '', https_port: null, https_url: null, error: null, certificate_sha256: null,
  });
});

test('outside the desktop program the status is a stopped server at the page address', () => {
  expect(outsideHostStatus({ hostname: '10.0.0.5', port: '5000', origin: 'http://10.0.0.5:5000' })).toMatchObject({ running: false, ip: '10.0.0.5', port: 5000, url: 'http://10.0.0.5:5000' });
  expect(outsideHostStatus({ hostname: '', port: '', origin: 'null' })).toMatchObject({ ip: '127.0.0.1', port: 5000, url: 'http://127.0.0.1:5000' });
});
