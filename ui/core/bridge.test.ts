import { describe, expect, test } from 'vitest';
import { argumentsText, BODY_ID_HEADER, BODY_LAST_HEADER, BODY_URL, BODY_WANTED_URL, bodyParts, bulkBody, createHostBridge, decodeTransports, INVOKE_URL, splitArguments } from './bridge';

describe('the table of transports the host sends', () => {
  test('keeps what makes sense and leaves out the rest', () => {
    const table = decodeTransports({
      read_db: { transport: 'request' },
      write_db: { transport: 'request', bulk: 'data', binary: false },
      save_file: { transport: 'request', bulk: 'data', binary: true, bodyApart: true },
      share_file: { transport: 'request', bulk: 'data', binary: true, bodyApart: 'yes' },
      read_journal: { transport: 'request', bodyApart: true },
      open_url: { transport: 'message' },
      odd: { transport: 'pigeon' },
      empty: { transport: 'request', bulk: '' },
      broken: 7,
    });
    expect(Object.fromEntries(table)).toEqual({
      read_db: { transport: 'request' },
      write_db: { transport: 'request', bulk: 'data', binary: false },
      save_file: { transport: 'request', bulk: 'data', binary: true, bodyApart: true },
      share_file: { transport: 'request', bulk: 'data', binary: true },
      read_journal: { transport: 'request' },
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

describe('a call whose body goes apart', () => {
  // The host as the page's requests reach it: every request in order, the
  // call answered with the result.
  function bridgeOn(table: Record<string, unknown>, wanted = 200, partStatus: (n: number) => number = () => 200) {
    const seen: { url: string; headers: Record<string, string>; body: unknown }[] = [];
    let answered: () => void = () => undefined;
    const callAnswered = new Promise<void>((resolve) => {
      answered = resolve;
    });
    const fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input);
      seen.push({ url, headers: (init?.headers ?? {}) as Record<string, string>, body: init?.body ?? null });
      if (url.endsWith('.host/commands')) return new Response(JSON.stringify(table));
      if (url.startsWith(BODY_WANTED_URL)) return new Response(null, { status: wanted });
      if (url.startsWith(BODY_URL)) {
        const status = partStatus(seen.filter((r) => r.url.startsWith(BODY_URL)).length);
        const headers = (init?.headers ?? {}) as Record<string, string>;
        if (headers[BODY_LAST_HEADER] === '1' || status !== 200) answered();
        return new Response(null, { status });
      }
      // The call is answered once it has its body (or, cancelled, without).
      if (wanted === 200 && init?.headers && BODY_ID_HEADER in init.headers) await callAnswered;
      return new Response('"/tmp/copia.json"', { headers: { 'X-Merkabo-Result': 'json' } });
    }) as typeof globalThis.fetch;
    const bridge = createHostBridge({ invokeHandler: { postMessage: async () => '"por mensaje"' }, fetch });
    return { bridge, seen: () => seen.filter((r) => !r.url.endsWith('.host/commands')) };
  }

  test('the call goes first without it, and the body goes to its id once the call wants it', async () => {
    const { bridge, seen } = bridgeOn({ save_file: { transport: 'request', bulk: 'data', binary: true, bodyApart: true } });
    const data = new Uint8Array([1, 2, 3]);
    expect(await bridge.invoke('save_file', { data, filename: 'copia.json', filter: 'json' })).toBe('/tmp/copia.json');
    const [call, question, body] = seen();
    expect(call.url).toBe(`${INVOKE_URL}save_file`);
    expect(call.body).toBeNull();
    expect(call.headers['X-Merkabo-Length']).toBe('3');
    expect(JSON.parse(decodeURIComponent(call.headers['X-Merkabo-Arguments']))).toEqual({ filename: 'copia.json', filter: 'json' });
    const id = call.headers[BODY_ID_HEADER];
    expect(id).toMatch(/^[0-9a-f]{32}$/);
    expect(question.url).toBe(BODY_WANTED_URL + id);
    expect(body.url).toBe(BODY_URL + id);
    expect(Array.from(body.body as Uint8Array)).toEqual([1, 2, 3]);
    expect(body.headers[BODY_LAST_HEADER]).toBe('1');
    expect(seen()).toHaveLength(3);
  });

  test('a large body goes in parts, one after the other, the last one marked', async () => {
    const { bridge, seen } = bridgeOn({ save_file: { transport: 'request', bulk: 'data', binary: true, bodyApart: true } });
    const data = new Uint8Array((5 << 20) / 2);
    for (let i = 0; i < data.length; i++) data[i] = i % 251;
    await bridge.invoke('save_file', { data, filename: 'copia.json', filter: 'json' });
    const parts = seen().filter((r) => r.url.startsWith(BODY_URL));
    expect(parts.map((p) => (p.body as Uint8Array).byteLength)).toEqual([1 << 20, 1 << 20, 1 << 19]);
    expect(parts.map((p) => p.headers[BODY_LAST_HEADER] ?? null)).toEqual([null, null, '1']);
    const joined = new Uint8Array(data.byteLength);
    let at = 0;
    for (const part of parts) {
      joined.set(part.body as Uint8Array, at);
      at += (part.body as Uint8Array).byteLength;
    }
    expect(Buffer.from(joined).equals(Buffer.from(data))).toBe(true);
  });

  test('a part answered 204 (the call no longer wants the body): no more parts go', async () => {
    const { bridge, seen } = bridgeOn(
      { save_file: { transport: 'request', bulk: 'data', binary: true, bodyApart: true } },
      200,
      (n) => (n === 2 ? 204 : 200),
    );
    await bridge.invoke('save_file', { data: new Uint8Array(4 << 20), filename: 'a', filter: 'json' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen().filter((r) => r.url.startsWith(BODY_URL))).toHaveLength(2);
  });

  test.each([
    ['an empty body', new Uint8Array(), [0]],
    ['a text, cut as its UTF-8 bytes', 'añoñ', [4, 2]],
    ['exactly two parts', new Uint8Array(8), [4, 4]],
  ])('the parts of %s', (_label, body, sizes) => {
    expect(bodyParts(body, 4).map((p) => p.byteLength)).toEqual(sizes);
  });

  test('a call that never wants its body (the dialog cancelled): the body never goes', async () => {
    const { bridge, seen } = bridgeOn({ save_file: { transport: 'request', bulk: 'data', binary: true, bodyApart: true } }, 204);
    await bridge.invoke('save_file', { data: new Uint8Array([1]), filename: 'a', filter: 'json' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen().map((r) => r.url.slice(0, r.url.lastIndexOf('/') + 1))).toEqual([INVOKE_URL, BODY_WANTED_URL]);
  });

  test.each([
    ['a command without the mark', { transport: 'request', bulk: 'data', binary: true }, { data: new Uint8Array([1]) }],
    ['an empty body (it stays in the JSON)', { transport: 'request', bulk: 'data', binary: true, bodyApart: true }, { data: new Uint8Array() }],
  ])('%s: one request, the body (if any) with it', async (_label, transport, args) => {
    const { bridge, seen } = bridgeOn({ save_file: transport });
    await bridge.invoke('save_file', { ...args, filename: 'a.json', filter: 'json' });
    expect(seen()).toHaveLength(1);
    expect(seen()[0].headers[BODY_ID_HEADER]).toBeUndefined();
  });

  test('every call gets an id of its own', async () => {
    const { bridge, seen } = bridgeOn({ save_file: { transport: 'request', bulk: 'data', binary: true, bodyApart: true } });
    await Promise.all([1, 2, 3].map((n) => bridge.invoke('save_file', { data: new Uint8Array([n]), filename: 'a', filter: 'json' })));
    const ids = seen().filter((r) => r.url.startsWith(INVOKE_URL)).map((r) => r.headers[BODY_ID_HEADER]);
    expect(new Set(ids).size).toBe(3);
  });
});
