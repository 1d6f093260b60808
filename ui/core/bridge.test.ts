import { describe, expect, test } from 'vitest';
import { argumentsText, bulkBody, decodeTransports, splitArguments } from './bridge';

describe('the table of transports the host sends', () => {
  test('keeps what makes sense and leaves out the rest', () => {
    const table = decodeTransports({
      read_db: { transport: 'request' },
      write_db: { transport: 'request', bulk: 'data', binary: false },
      save_file: { transport: 'request', bulk: 'data', binary: true },
      open_url: { transport: 'message' },
      odd: { transport: 'pigeon' },
      empty: { transport: 'request', bulk: '' },
      broken: 7,
    });
    expect(Object.fromEntries(table)).toEqual({
      read_db: { transport: 'request' },
      write_db: { transport: 'request', bulk: 'data', binary: false },
      save_file: { transport: 'request', bulk: 'data', binary: true },
      open_url: { transport: 'message' },
      empty: { transport: 'request' },
    });
  });

  test.each([null, 'x', [1], undefined])('%j gives an empty table (every call by message)', (value) => {
    expect(decodeTransports(value).size).toBe(0);
  });
});

describe('the raw body of a bulk argument', () => {
  const bytes = new Uint8Array([0, 255, 10]);
  test.each([
    ['a text', 'año', false, 'año'],
    ['an empty text stays in the JSON', '', false, null],
    ['bytes', bytes, true, bytes],
    ['an empty byte array stays in the JSON', new Uint8Array(), true, null],
    ['a list of bytes as numbers', [0, 255, 10], true, bytes],
    ['a list with a number out of range stays for the host to refuse', [0, 256], true, null],
    ['a list with a fraction stays for the host to refuse', [0, 1.5], true, null],
    ['numbers for a text argument stay in the JSON', [1, 2], false, null],
    ['an object stays in the JSON', { a: 1 }, true, null],
  ])('%s', (_label, value, binary, expected) => {
    const body = bulkBody(value, binary);
    if (expected instanceof Uint8Array) {
      expect(body).toBeInstanceOf(Uint8Array);
      expect(Array.from(body as Uint8Array)).toEqual(Array.from(expected));
    } else {
      expect(body).toBe(expected);
    }
  });

  test('a view on part of a buffer sends only its own bytes', () => {
    const whole = new Uint8Array([1, 2, 3, 4, 5]);
    const body = bulkBody(new DataView(whole.buffer, 1, 3), true) as Uint8Array;
    expect(Array.from(body)).toEqual([2, 3, 4]);
  });

  test('the bulk argument leaves the JSON only when it goes as the body', () => {
    const transport = { transport: 'request', bulk: 'data', binary: false } as const;
    expect(splitArguments({ appKey: 'k', data: '{}', baseRevision: null }, transport)).toEqual({
      json: { appKey: 'k', baseRevision: null },
      body: '{}',
    });
    expect(splitArguments({ appKey: 'k', data: '' }, transport)).toEqual({ json: { appKey: 'k', data: '' }, body: null });
    expect(splitArguments({ appKey: 'k' }, transport)).toEqual({ json: { appKey: 'k' }, body: null });
    expect(splitArguments({ appKey: 'k', data: 'x' }, { transport: 'request' })).toEqual({
      json: { appKey: 'k', data: 'x' },
      body: null,
    });
  });

  test('bytes sent by message are written as arrays of numbers', () => {
    expect(argumentsText({ data: new Uint8Array([1, 2]), name: 'a' })).toBe('{"data":[1,2],"name":"a"}');
  });
});
