import { describe, expect, test } from 'vitest';
import { decideMode, type PageFacts } from './appMode';

const wideDesktop: PageFacts = {
  inDesktopHost: false,
  hostname: '192.168.1.20',
  port: '5000',
  hash: '',
  userAgent: 'Mozilla/5.0 (X11; Linux x86_64) Chrome/140.0',
  innerWidth: 1440,
};

describe('decideMode', () => {
  test.each<[string, Partial<PageFacts>, 'desktop' | 'phone']>([
    ['the desktop program, even narrow and with a phone agent', { inDesktopHost: true, hostname: 'app', port: '', innerWidth: 500, userAgent: 'iPhone' }, 'desktop'],
    ['the development server on 127.0.0.1:1420', { hostname: '127.0.0.1', port: '1420' }, 'desktop'],
    ['the development server on localhost:1420, narrow', { hostname: 'localhost', port: '1420', innerWidth: 400 }, 'desktop'],
    ['the mobile server on a wide computer screen', {}, 'phone'],
    ['the mobile server over HTTPS', { port: '5001' }, 'phone'],
    ['loopback on another port', { hostname: '127.0.0.1', port: '5000' }, 'phone'],
    ['a LAN address on port 1420 but narrow', { port: '1420', innerWidth: 768 }, 'phone'],
    ['a LAN address on port 1420 with a phone agent', { port: '1420', userAgent: 'Mozilla/5.0 (Linux; ANDROID 14)' }, 'phone'],
    ['a LAN address on port 1420 asking for mobile in the fragment', { port: '1420', hash: '#/mobile' }, 'phone'],
    ['a LAN address on port 1420, wide, desktop agent', { port: '1420', innerWidth: 769 }, 'desktop'],
  ])('%s', (_label, facts, mode) => {
    expect(decideMode({ ...wideDesktop, ...facts })).toBe(mode);
  });
});
