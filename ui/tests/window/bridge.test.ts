import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { cancelDialog, saveAs, waitForDialog, SAVE_TITLE } from '../helpers/gtkDialog';
import { HostSession } from '../helpers/webdriver';

// The commands are driven on a data folder of their own: the page's application
// keeps the shop's folder in step with its store, and rewrites (normalised) a
// file written there before it had read it.
const appKey = 'Merkabo VIZ Puente';

describe('the real window and its command bridge', () => {
  let session: HostSession;
  let root: string;
  const dataFolder = () => join(root, 'programdata', appKey);

  beforeAll(async () => {
    root = mkdtempSync(join(tmpdir(), 'merkabo-window-'));
    session = await HostSession.start({ PROGRAMDATA: join(root, 'programdata'), XDG_DATA_HOME: join(root, 'xdg') });
    await session.waitFor('return typeof window.merkaboHost === "object" && document.readyState === "complete"');
  });

  afterAll(async () => {
    await session?.close();
    rmSync(root, { recursive: true, force: true });
  });

  test('one window with the exact title and inner size', async () => {
    const [width, height] = await session.execute<[number, number]>('return [window.innerWidth, window.innerHeight]');
    expect([width, height]).toEqual([1360, 860]);
    const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
    const windows = tree.split('\n').filter((line) => line.includes('"Merkabo VIZ Rari"') && /1360x860/.test(line));
    expect(windows).toHaveLength(1);
  });

  test('write_db then read_db round-trips the text byte for byte', async () => {
    const text = ' {"z":1,"a":[2.5,"ñ"],"m":{"b":null}}';
    const path = await session.execute<string>(
      'return window.merkaboHost.invoke("write_db", { appKey: arguments[0], data: arguments[1] })',
      [appKey, text],
    );
    expect(path).toBe(join(dataFolder(), 'data.json'));
    expect(readFileSync(path, 'utf8')).toBe(text);
    const read = await session.execute<string>('return window.merkaboHost.invoke("read_db", { appKey: arguments[0] })', [appKey]);
    expect(read).toBe(text);
  });

  test.each([
    ['an unknown name', 'return merkaboHost.invoke("no_such", {}).then(() => "ok", (e) => e)', 'Comando desconocido: no_such'],
    ['a name in other case', 'return merkaboHost.invoke("READ_DB", { appKey: "x" }).then(() => "ok", (e) => e)', 'Comando desconocido: READ_DB'],
    ['a missing argument', 'return merkaboHost.invoke("write_db", { appKey: "x" }).then(() => "ok", (e) => e)', 'Falta el argumento «data» del comando write_db'],
    ['a mistyped argument', 'return merkaboHost.invoke("read_db", { appKey: 5 }).then(() => "ok", (e) => e)', 'El argumento «appKey» del comando read_db debe ser un texto'],
    ['a large call to an unknown name', 'return merkaboHost.invoke("no_such", { blob: "x".repeat(100000) }).then(() => "ok", (e) => e)', 'Comando desconocido: no_such'],
    ['a folder path as appKey', 'return merkaboHost.invoke("read_db", { appKey: "../etc" }).then(() => "ok", (e) => e)', 'Nombre de carpeta de datos no válido: "../etc"'],
  ])('%s rejects the call with the command layer text', async (_label, script, text) => {
    expect(await session.execute<string>(script)).toBe(text);
    // The process survives every failing call.
    expect(await session.execute<number>('return 1 + 1')).toBe(2);
  });

  test('the host says which way each command travels, and the bulky ones carry raw bytes', async () => {
    const table = await session.execute<Record<string, { transport: string; bulk?: string; binary?: boolean; bodyApart?: boolean }>>(
      'return fetch("merkabo://app/.host/commands").then((r) => r.json())',
    );
    expect(table).toEqual({
      read_db: { transport: 'request' },
      read_db_revision: { transport: 'request' },
      read_db_changes: { transport: 'request' },
      read_db_users: { transport: 'message' },
      write_db: { transport: 'request', bulk: 'data', binary: false },
      write_db_if_revision: { transport: 'request', bulk: 'data', binary: false },
      apply_db_changes: { transport: 'request', bulk: 'changes', binary: false },
      read_journal: { transport: 'request' },
      write_journal: { transport: 'request', bulk: 'data', binary: false },
      clear_journal: { transport: 'message' },
      save_file: { transport: 'request', bulk: 'data', binary: true, bodyApart: true },
      share_file: { transport: 'request', bulk: 'data', binary: true },
      open_file: { transport: 'request' },
      open_url: { transport: 'message' },
      get_printers: { transport: 'message' },
      start_mobile_server: { transport: 'message' },
      stop_mobile_server: { transport: 'message' },
      get_mobile_server_status: { transport: 'message' },
      get_data_path: { transport: 'message' },
      get_data_file_wait: { transport: 'message' },
      wait_data_file_change: { transport: 'message' },
      set_print_paper: { transport: 'message' },
      list_data_copies: { transport: 'message' },
      read_data_copy: { transport: 'request' },
      save_restore_copy: { transport: 'message' },
      get_certificate_fingerprint: { transport: 'message' },
    });
    // The document as the request's body, exactly (no JSON around it).
    const text = '{"n":"año 😀 \u2028","q":"\\"\\u0000"}';
    const before = await session.execute<{ revision: string | null }>(
      'return merkaboHost.invoke("read_db_revision", { appKey: arguments[0] })',
      [appKey],
    );
    const written = await session.execute<{ written: boolean; revision: string; data: null }>(
      'return merkaboHost.invoke("write_db_if_revision", { appKey: arguments[0], data: arguments[1], baseRevision: arguments[2] })',
      [appKey, text, before.revision],
    );
    expect(written.written).toBe(true);
    expect(written.data).toBeNull();
    expect(readFileSync(join(dataFolder(), 'data.json'), 'utf8')).toBe(text);
    const read = await session.execute<{ revision: string; unchanged: boolean; data: string }>(
      'return merkaboHost.invoke("read_db_revision", { appKey: arguments[0] })',
      [appKey],
    );
    expect(read).toEqual({ revision: written.revision, unchanged: false, data: text });
    expect(
      await session.execute('return merkaboHost.invoke("read_db_revision", { appKey: arguments[0], knownRevision: arguments[1] })', [
        appKey,
        written.revision,
      ]),
    ).toEqual({ revision: written.revision, unchanged: true, data: null });
    // A stale base: not written, and the stored text comes back as the body.
    const stale = await session.execute<{ written: boolean; data: string }>(
      'return merkaboHost.invoke("write_db_if_revision", { appKey: arguments[0], data: "{}", baseRevision: "otra" })',
      [appKey],
    );
    expect(stale.written).toBe(false);
    expect(stale.data).toBe(text);
    // Bytes given as numbers still go, and bad ones get the host's own text.
    expect(
      await session.execute(
        'return merkaboHost.invoke("share_file", { data: [1, 300], filename: "a.txt", text: "" }).then(() => "ok", (e) => e)',
      ),
    ).toBe('El argumento «data» del comando share_file debe ser una lista de bytes (números enteros de 0 a 255)');
  });

  test('a file saved with its body apart: the body crosses once the file is chosen, never for a cancel', async () => {
    // The page's own bridge: the bytes cross after the call.
    // Larger than one part: it crosses in several.
    const bytes = Buffer.alloc(2_500_000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + (i >> 12)) % 256;
    const chosen = join(root, 'por-partes.json');
    await session.execute(
      `const data = new Uint8Array(2_500_000);
      for (let i = 0; i < data.length; i++) data[i] = (i * 31 + (i >> 12)) % 256;
      window.__saved = window.merkaboHost.invoke('save_file', { data, filename: 'por-partes.json', filter: 'json' });
      return true;`,
    );
    await saveAs(chosen);
    expect(await session.execute('return window.__saved')).toBe(chosen);
    expect(readFileSync(chosen).equals(bytes)).toBe(true);

    // By hand: the call alone opens the dialog; its body comes only after.
    const call = (id: string) =>
      `window.__calls = window.__calls || {};
      window.__calls[${JSON.stringify(id)}] = fetch('merkabo://app/.host/invoke/save_file', { method: 'POST', headers: {
        'X-Merkabo-Arguments': encodeURIComponent(JSON.stringify({ filename: 'a.json', filter: 'json' })),
        'X-Merkabo-Body-Id': ${JSON.stringify(id)} } }).then(async (r) => [r.status, await r.text()]);
      return true;`;
    const body = (id: string, text: string) =>
      `window.__bodies = window.__bodies || {};
      window.__bodies[${JSON.stringify(id)}] = fetch('merkabo://app/.host/body/${id}', { method: 'POST', headers: { 'X-Merkabo-Body-Last': '1' }, body: new TextEncoder().encode(${JSON.stringify(text)}) }).then((r) => r.status);
      return true;`;
    const wanted = (id: string) =>
      `window.__wanted = window.__wanted || {};
      window.__wanted[${JSON.stringify(id)}] = null;
      fetch('merkabo://app/.host/body-wanted/${id}').then((r) => { window.__wanted[${JSON.stringify(id)}] = r.status; });
      return true;`;
    const second = join(root, 'despues.json');
    await session.execute(call('prueba-1'));
    await session.execute(wanted('prueba-1'));
    await waitForDialog(SAVE_TITLE);
    // Not wanted while the dialog is open: the body has not crossed.
    expect(await session.execute('return window.__wanted["prueba-1"]')).toBeNull();
    await saveAs(second);
    await session.waitFor('return window.__wanted["prueba-1"] === 200');
    await session.execute(body('prueba-1', '{"despues":"ñ"}'));
    expect(await session.execute('return window.__calls["prueba-1"]')).toEqual([200, JSON.stringify(second)]);
    expect(await session.execute('return window.__bodies["prueba-1"]')).toBe(200);
    expect(readFileSync(second, 'utf8')).toBe('{"despues":"ñ"}');

    // The body first, then the call, whose dialog is cancelled: nothing is
    // written, and the body's request is answered that it was not wanted.
    await session.execute(body('prueba-2', '{"nunca":1}'));
    await session.execute(call('prueba-2'));
    await cancelDialog(SAVE_TITLE);
    expect(await session.execute('return window.__calls["prueba-2"]')).toEqual([200, '""']);
    expect(await session.execute('return window.__bodies["prueba-2"]')).toBe(204);
    // Cancelled before its body came: not wanted, and a body that comes
    // later all the same is answered at once.
    await session.execute(call('prueba-3'));
    await session.execute(wanted('prueba-3'));
    await cancelDialog(SAVE_TITLE);
    expect(await session.execute('return window.__calls["prueba-3"]')).toEqual([200, '""']);
    await session.waitFor('return window.__wanted["prueba-3"] === 204');
    await session.execute(body('prueba-3', 'tarde'));
    expect(await session.execute('return window.__bodies["prueba-3"]')).toBe(204);
    // An id the page could not have made is refused.
    expect(await session.execute(`return fetch('merkabo://app/.host/body/..%2Fx', { method: 'POST', body: 'x' }).then((r) => r.status)`)).toBe(405);
  });

  test('a body of bytes is taken whole, whatever length the page tells ahead', async () => {
    // The page tells the length so that the host makes room at once; a wrong
    // figure, or none, changes nothing of what is read.
    const text = '{"n":"año 😀","lista":[1,2,3]}';
    for (const told of [null, 'x', '3', String(new TextEncoder().encode(text).length), '900000000']) {
      const status = await session.execute<number>(
        `const headers = { 'X-Merkabo-Arguments': encodeURIComponent(JSON.stringify({ appKey: arguments[0] })) };
        if (arguments[2] !== null) headers['X-Merkabo-Length'] = arguments[2];
        const reply = await fetch('merkabo://app/.host/invoke/write_db', { method: 'POST', headers, body: new TextEncoder().encode(arguments[1]) });
        return reply.status;`,
        [appKey, `${text} `, told],
      );
      expect(status, `told ${told}`).toBe(200);
      expect(readFileSync(join(dataFolder(), 'data.json'), 'utf8'), `told ${told}`).toBe(`${text} `);
    }
  });

  test('a large bulk answer comes gzip-compressed when the call asks, and as it is otherwise', async () => {
    const large = JSON.stringify({ products: Array.from({ length: 3000 }, (_, i) => ({ id: `p${i}`, name: `Producto ñ ${i}` })) });
    for (const [label, text, ask, compressed] of [
      ['large, asked', large, true, true],
      ['large, not asked', large, false, false],
      ['small, asked', '{"products":[]}', true, false],
    ] as const) {
      writeFileSync(join(dataFolder(), 'data.json'), text);
      const got = await session.execute<{ encoding: string | null; text: string }>(
        `const headers = { 'X-Merkabo-Arguments': encodeURIComponent(JSON.stringify({ appKey: arguments[0] })) };
        if (arguments[1]) headers['X-Merkabo-Encoding'] = 'gzip';
        const reply = await fetch('merkabo://app/.host/invoke/read_db', { method: 'POST', headers });
        const encoding = reply.headers.get('X-Merkabo-Encoding');
        const body = encoding === 'gzip' ? reply.body.pipeThrough(new DecompressionStream('gzip')) : reply.body;
        return { encoding, text: await new Response(body).text() };`,
        [appKey, ask],
      );
      expect(got.encoding, label).toBe(compressed ? 'gzip' : null);
      expect(got.text === text, label).toBe(true);
    }
  });

  test('the page has a secure context, local storage and SHA-256', async () => {
    const facts = await session.execute<[boolean, string | null, string]>(`
      localStorage.setItem('probe', 'sí');
      const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'));
      const hex = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
      return [window.isSecureContext, localStorage.getItem('probe'), hex];`);
    expect(facts).toEqual([true, 'sí', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad']);
  });

  test('a read waiting on a lock held by another program does not freeze the window', async () => {
    await session.execute('return merkaboHost.invoke("write_db", { appKey: arguments[0], data: "{\\"v\\":1}" })', [appKey]);
    // Another program holding the exclusive lock (a record lock over the whole
    // file, as the host takes it) while it rewrites the document.
    const holder = spawn(
      'python3',
      ['-c', 'import fcntl,time,sys\nf=open("data.lock","r+")\nfcntl.lockf(f,fcntl.LOCK_EX)\nprint("held",flush=True)\ntime.sleep(2)\nopen("data.json","w").write(\'{"v":2}\')'],
      { cwd: dataFolder(), stdio: ['ignore', 'pipe', 'inherit'] },
    );
    await new Promise((resolve) => holder.stdout.once('data', resolve));
    await session.execute('window.__pendingRead = merkaboHost.invoke("read_db", { appKey: arguments[0] }); return true', [appKey]);
    const started = Date.now();
    expect(await session.execute<number>('return 6 * 7')).toBe(42);
    expect(Date.now() - started).toBeLessThan(1000);
    expect(await session.execute<string>('return window.__pendingRead')).toBe('{"v":2}');
    if (holder.exitCode === null) await new Promise((resolve) => holder.once('exit', resolve));
  });

  test('the view does not navigate away from the embedded files', async () => {
    await session.execute('location.href = "https://example.com/"; return true');
    await new Promise((r) => setTimeout(r, 500));
    expect(await session.execute<string>('return location.href')).toBe('merkabo://app/index.html');
  });
});
