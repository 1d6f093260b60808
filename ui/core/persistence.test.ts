import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { browserBackend, createAppStore, hashPassword, SESSION_STORAGE_KEY, type AppState, type AppStore } from './index';
import { SALE_SAVE_DELAY_MS } from './storage';
import { FakeHost, sortKeys } from '../tests/helpers/fakeHost';
import { ADMIN_SALT, MemoryStorage, sha256Hex, shopDocument, storeOn } from '../tests/helpers/coreStore';
import { applyServerSale } from '../tests/helpers/serverRecords';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-03-05T15:00:00.000Z'));
});
afterEach(() => vi.useRealTimers());

async function hydrated(text: string | null, options: { session?: MemoryStorage } = {}) {
  const host = new FakeHost(text);
  const { store, session, page } = storeOn(host, options);
  await store.getState().hydrate();
  await vi.advanceTimersByTimeAsync(180); // the check of the normalised form against the stored text
  host.calls.length = 0;
  return { host, store, session, page };
}

function product(store: AppStore, id: string) {
  return store.getState().products.find((p) => p.id === id);
}

describe('hydration', () => {
  describe('the sign-in before the whole document is loaded', () => {
    /** A host whose whole read waits until released, as a large shop's does. */
    function slowHost(host: FakeHost) {
      let release = () => undefined as void;
      const held = new Promise<void>((resolve) => (release = resolve));
      const invoke: FakeHost['invoke'] = async (name, args) => {
        if (name === 'read_db_revision') await held;
        return host.invoke(name, args);
      };
      return { invoke, release };
    }

    test('the stored users come first; a user signed in meanwhile stays signed in after the load', async () => {
      const host = new FakeHost(JSON.stringify(await shopDocument()));
      const { invoke, release } = slowHost(host);
      const { store, session } = storeOn({ invoke });
      const hydration = store.getState().hydrate();
      await vi.advanceTimersByTimeAsync(0);
      expect(store.getState()).toMatchObject({ hydrated: false, currentUserId: null, users: [] });
      expect(store.getState().signInUsers?.map((user) => user.username)).toEqual(['admin']);
      expect(() => store.getState().login('admin', 'otra')).toThrow('Usuario o contraseña incorrectos.');
      store.getState().login(' Admin', await sha256Hex(`${ADMIN_SALT}:admin1234`));
      expect(store.getState().currentUserId).toBe('u-admin');
      release();
      await hydration;
      expect(store.getState()).toMatchObject({ hydrated: true, currentUserId: 'u-admin', signInUsers: null });
      expect(store.getState().products).toHaveLength(2);
      expect(session.getItem(SESSION_STORAGE_KEY)).toBe('u-admin');
    });

    test.each([
      ['this computer remembers one of them (the load signs it in)', 'u-admin', true],
      ['the shop has no users (the setup follows the load)', null, false],
    ])('not when %s', async (_label, remembered, withUsers) => {
      const document = await shopDocument();
      if (!withUsers) document.users = [];
      const host = new FakeHost(JSON.stringify(document));
      const { invoke, release } = slowHost(host);
      const session = new MemoryStorage();
      if (remembered) session.setItem(SESSION_STORAGE_KEY, remembered);
      const { store } = storeOn({ invoke }, { session });
      const hydration = store.getState().hydrate();
      await vi.advanceTimersByTimeAsync(0);
      expect(host.calls.some((call) => call.name === 'read_db_users')).toBe(true);
      expect(store.getState().signInUsers).toBeNull();
      release();
      await hydration;
      expect(store.getState().currentUserId).toBe(remembered);
    });
  });

  test('two calls read the document once', async () => {
    const host = new FakeHost(JSON.stringify(await shopDocument()));
    const { store } = storeOn(host);
    const first = store.getState().hydrate();
    const second = store.getState().hydrate();
    await Promise.all([first, second]);
    await store.getState().hydrate();
    expect(host.calls.filter((c) => c.name === 'read_db' || c.name === 'read_db_revision')).toHaveLength(1);
    expect(store.getState()).toMatchObject({ hydrated: true, persistenceError: null });
    expect(store.getState().products).toHaveLength(2);
  });

  test.each([
    ['a stored user id of an existing user signs that user in', 'u-admin', 'u-admin'],
    ['a stored id of a user that no longer exists signs nobody in', 'u-gone', null],
  ])('%s', async (_label, stored, expected) => {
    const session = new MemoryStorage();
    session.setItem(SESSION_STORAGE_KEY, stored);
    const { store } = await hydrated(JSON.stringify(await shopDocument()), { session });
    expect(store.getState().currentUserId).toBe(expected);
    expect(session.getItem(SESSION_STORAGE_KEY)).toBe(stored);
  });

  test.each([
    ['the first load', false],
    ['a load after a failed read (the retry)', true],
  ])('%s sets the document, hydrated and the signed-in user in one step', async (_label, failFirst) => {
    const session = new MemoryStorage();
    session.setItem(SESSION_STORAGE_KEY, 'u-admin');
    const host = new FakeHost(JSON.stringify(await shopDocument()));
    const { store } = storeOn(host, { session });
    if (failFirst) {
      host.failures.set('read_db_revision', 'Error adquiriendo lock compartido: Resource deadlock avoided');
      await store.getState().hydrate();
      expect(store.getState()).toMatchObject({ hydrated: true, products: [] });
      host.failures.clear();
    }
    const seen: unknown[] = [];
    store.subscribe((state) => {
      seen.push({ hydrated: state.hydrated, products: state.products.length, users: state.users.length, user: state.currentUserId, error: state.persistenceError });
    });
    await (failFirst ? store.getState().retryLoad() : store.getState().hydrate());
    expect(seen).toEqual([{ hydrated: true, products: 2, users: 1, user: 'u-admin', error: null }]);
  });

  test('no file is the first start: the empty document, nothing written until the first change', async () => {
    const { host, store } = await hydrated(null);
    expect(store.getState()).toMatchObject({ hydrated: true, currentUserId: null, persistenceError: null, products: [] });
    await vi.advanceTimersByTimeAsync(5000);
    await store.getState().refreshFromDisk();
    expect(host.writes()).toHaveLength(0);
    store.getState().addCategory('Bebidas');
    await vi.advanceTimersByTimeAsync(180);
    expect(host.writes()).toHaveLength(1);
    expect(host.writes()[0].args.baseRevision).toBeNull();
    expect((host.document().categories as unknown[]).length).toBe(1);
  });

  test('a file written by the server is written back normalised once; the desktop’s own text is not rewritten', async () => {
    const document = await shopDocument();
    delete document.suppliers;
    delete document.quotes;
    const host = new FakeHost(JSON.stringify(sortKeys({ ...document, extra: 1 })));
    const { store } = storeOn(host);
    await store.getState().hydrate();
    await vi.advanceTimersByTimeAsync(179);
    expect(host.writes()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.writes()).toHaveLength(1);
    expect(Object.keys(host.document())).toEqual([
      'products', 'categories', 'movements', 'sales', 'cashSessions', 'settings', 'users', 'roles', 'suppliers', 'quotes',
    ]);

    const desktop = await hydrated(host.text);
    await vi.advanceTimersByTimeAsync(2000);
    expect(desktop.host.writes()).toHaveLength(0);
  });
});

describe('saving', () => {
  test('three actions within 100 ms give one write, 180 ms after the last, of the state after the third', async () => {
    const { host, store } = await hydrated(JSON.stringify(await shopDocument()));
    const actions = store.getState();
    actions.addCategory('Lácteos');
    await vi.advanceTimersByTimeAsync(50);
    actions.addSupplier({ name: 'Distribuidora Andina', phone: '', email: '', address: '', notes: '' });
    await vi.advanceTimersByTimeAsync(50);
    actions.updateSettings({ businessName: 'Tienda Rosa' });
    await vi.advanceTimersByTimeAsync(179);
    expect(host.writes()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.writes()).toHaveLength(1);
    const written = host.document();
    expect((written.categories as unknown[]).length).toBe(2);
    expect((written.suppliers as unknown[]).length).toBe(1);
    expect((written.settings as { businessName: string }).businessName).toBe('Tienda Rosa');
    expect(host.text).toBe(JSON.stringify(JSON.parse(host.text as string))); // compact
  });

  test.each([
    ['a sale', (s: AppState) => s.registerSale({ items: [{ productId: 'p-cafe', qty: 2 }], payment: 'efectivo' }), 'sales'],
    ['a stock movement', (s: AppState) => s.recordMovement({ productId: 'p-pan', type: 'in', qty: 5, note: '' }), 'movements'],
    ['a cash shift closed', (s: AppState) => s.closeCash(250), 'cashSessions'],
  ] as const)('%s is written right away, with the changes still waiting', async (_label, act, key) => {
    const { host, store } = await hydrated(JSON.stringify(await shopDocument()));
    const before = JSON.stringify(host.document()[key]);
    store.getState().addCategory('Lácteos');
    await vi.advanceTimersByTimeAsync(50);
    act(store.getState());
    await vi.advanceTimersByTimeAsync(SALE_SAVE_DELAY_MS - 1);
    expect(host.writes()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.writes()).toHaveLength(1);
    const written = host.document();
    expect(JSON.stringify(written[key])).not.toBe(before);
    expect(JSON.stringify(written[key])).toBe(JSON.stringify(store.getState()[key]));
    expect((written.categories as unknown[]).length).toBe(2);
    expect(JSON.stringify(written.products)).toBe(JSON.stringify(store.getState().products));
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.writes()).toHaveLength(1);
  });

  test('signing in or out alone writes nothing', async () => {
    const { host, store, session } = await hydrated(JSON.stringify(await shopDocument()));
    store.getState().login('  ADMIN ', await hashPassword('admin1234', ADMIN_SALT));
    expect(session.getItem(SESSION_STORAGE_KEY)).toBe('u-admin');
    await vi.advanceTimersByTimeAsync(1000);
    store.getState().logout();
    expect(session.getItem(SESSION_STORAGE_KEY)).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.writes()).toHaveLength(0);
  });

  test('changes that never pause for 180 ms are still written, a second after the first of them', async () => {
    const { host, store } = await hydrated(JSON.stringify(await shopDocument()));
    const writtenAt: number[] = [];
    for (let tick = 1; tick <= 30; tick++) {
      store.getState().addCategory(`Categoría ${tick}`);
      await vi.advanceTimersByTimeAsync(100);
      if (host.writes().length > writtenAt.length) writtenAt.push(tick * 100);
    }
    // Every second, while the changes keep coming every 100 ms.
    expect(writtenAt).toEqual([1000, 2000, 3000]);
    await vi.advanceTimersByTimeAsync(180);
    expect((host.document().categories as unknown[]).length).toBe(31);
  });

  test('leaving the page within 180 ms of a change still writes it, once', async () => {
    const { host, store, page } = await hydrated(JSON.stringify(await shopDocument()));
    store.getState().addCategory('Limpieza');
    await vi.advanceTimersByTimeAsync(60);
    page.dispatchEvent(new Event('beforeunload'));
    page.dispatchEvent(new Event('pagehide'));
    await vi.advanceTimersByTimeAsync(0);
    expect(host.writes()).toHaveLength(1);
    expect(JSON.stringify(host.document().categories)).toContain('Limpieza');
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.writes()).toHaveLength(1);
  });

  // The page may live on after an unload event: a leave that was cancelled,
  // or a page kept in the back-forward cache (pagehide, then pageshow).
  test.each([
    ['the write’s answer came before the next re-read', false],
    ['the next re-read comes before the write’s answer', true],
  ])('a page that lives on after its unload write counts that write once: %s', async (_label, answerLate) => {
    const host = new FakeHost(JSON.stringify(await shopDocument()));
    let held: Promise<void> | null = null;
    let release = () => undefined as void;
    const invoke: typeof host.invoke = async (name, args) => {
      const result = await host.invoke(name, args);
      if (name === 'write_db_if_revision' && held) await held;
      return result;
    };
    const { store, page } = storeOn({ invoke });
    await store.getState().hydrate();
    await vi.advanceTimersByTimeAsync(180);
    if (answerLate) held = new Promise<void>((resolve) => (release = resolve));
    store.getState().recordMovement({ productId: 'p-cafe', type: 'out', qty: 5, note: '' });
    page.dispatchEvent(new Event('pagehide'));
    await vi.advanceTimersByTimeAsync(0);
    expect((host.document().products as { stock: number }[])[0].stock).toBe(15); // landed
    page.dispatchEvent(new Event('pageshow'));
    await store.getState().refreshFromDisk();
    held = null;
    release();
    await vi.advanceTimersByTimeAsync(2000);
    await store.getState().refreshFromDisk();
    expect(product(store, 'p-cafe')?.stock).toBe(15);
    expect((host.document().products as { stock: number }[])[0].stock).toBe(15);
    // and the next change is merged from there
    host.serverChange((document) => applyServerSale(document, [{ productId: 'p-cafe', qty: 1 }]));
    await store.getState().refreshFromDisk();
    expect(product(store, 'p-cafe')?.stock).toBe(14);
    expect((host.document().movements as unknown[]).length).toBe(2);
  });

  test('a leave that was cancelled: a change made after it is written by the next unload', async () => {
    const { host, store, page } = await hydrated(JSON.stringify(await shopDocument()));
    store.getState().addCategory('Limpieza');
    page.dispatchEvent(new Event('beforeunload'));
    await vi.advanceTimersByTimeAsync(0);
    expect(host.writes()).toHaveLength(1);
    // The user stayed; another change, and this time the page goes.
    store.getState().recordMovement({ productId: 'p-pan', type: 'out', qty: 2, note: '' });
    await vi.advanceTimersByTimeAsync(60);
    page.dispatchEvent(new Event('pagehide'));
    await vi.advanceTimersByTimeAsync(0);
    expect(host.writes()).toHaveLength(2);
    expect(JSON.stringify(host.document().categories)).toContain('Limpieza');
    expect((host.document().products as { stock: number }[])[1].stock).toBe(48);
  });

  test('an unload write refused because a phone wrote since the last re-read: a page that lives on merges and writes the change', async () => {
    const { host, store, page } = await hydrated(JSON.stringify(await shopDocument()));
    host.serverChange((document) => applyServerSale(document, [{ productId: 'p-pan', qty: 1 }]));
    store.getState().recordMovement({ productId: 'p-pan', type: 'out', qty: 2, note: '' });
    page.dispatchEvent(new Event('pagehide'));
    await vi.advanceTimersByTimeAsync(0);
    expect(host.writes()).toHaveLength(1);
    expect((host.document().products as { stock: number }[])[1].stock).toBe(49); // refused
    page.dispatchEvent(new Event('pageshow'));
    await vi.advanceTimersByTimeAsync(180);
    expect((host.document().products as { stock: number }[])[1].stock).toBe(47);
    expect((host.document().movements as unknown[]).length).toBe(2);
    expect(product(store, 'p-pan')?.stock).toBe(47);
  });

  test('leaving with nothing waiting writes nothing', async () => {
    const { host, page } = await hydrated(JSON.stringify(await shopDocument()));
    page.dispatchEvent(new Event('pagehide'));
    await vi.advanceTimersByTimeAsync(0);
    expect(host.writes()).toHaveLength(0);
  });

  test('before the window closes, the waiting change is written and awaited', async () => {
    const host = new FakeHost(JSON.stringify(await shopDocument()));
    const store = createAppStore({
      backend: () => ({
        read: (known) => import('./storage').then((m) => m.hostBackend(host.invoke).read(known)),
        writeIfRevision: (text, base) => import('./storage').then((m) => m.hostBackend(host.invoke).writeIfRevision(text, base)),
      }),
      session: new MemoryStorage(),
      closeHook: true,
    });
    await store.getState().hydrate();
    const hook = (globalThis as { merkaboBeforeClose?: () => Promise<void> }).merkaboBeforeClose;
    expect(typeof hook).toBe('function');
    store.getState().addSupplier({ name: 'Distribuidora Sur' });
    let done = false;
    const closing = hook!().then(() => {
      done = true;
    });
    await vi.advanceTimersByTimeAsync(0);
    await closing;
    expect(done).toBe(true);
    expect(JSON.stringify(host.document().suppliers)).toContain('Distribuidora Sur');
    delete (globalThis as { merkaboBeforeClose?: unknown }).merkaboBeforeClose;
  });

  test('a failed write is kept in memory, shown, and written by a later re-read tick', async () => {
    const { host, store } = await hydrated(JSON.stringify(await shopDocument()));
    host.failures.set('write_db_if_revision', 'Error adquiriendo lock exclusivo: Input/output error');
    store.getState().addCategory('Frescos');
    await vi.advanceTimersByTimeAsync(180);
    expect(store.getState().saveError).toBe(
      'No se pudieron guardar los cambios (Error adquiriendo lock exclusivo: Input/output error); se volverá a intentar.',
    );
    expect(JSON.stringify(host.document())).not.toContain('Frescos');
    host.failures.clear();
    await store.getState().refreshFromDisk();
    await vi.advanceTimersByTimeAsync(0);
    expect(JSON.stringify(host.document())).toContain('Frescos');
    expect(store.getState().saveError).toBeNull();
  });

  test('replaceAll normalises the restored document and saves it; sign-in state stays', async () => {
    const { host, store } = await hydrated(JSON.stringify(await shopDocument()));
    store.setState({ currentUserId: 'u-admin' });
    store.getState().replaceAll({ products: [{ id: 'p-x', name: 'X', stock: 1 }], roles: [], users: [{ username: 'ana', role: 'admin' }] });
    expect(store.getState().currentUserId).toBe('u-admin');
    expect(store.getState().hydrated).toBe(true);
    expect(store.getState().roles.map((r) => r.id)).toEqual(['role-admin', 'role-vendedor']);
    await vi.advanceTimersByTimeAsync(180);
    const written = host.document();
    expect((written.products as { id: string }[]).map((p) => p.id)).toEqual(['p-x']);
    expect((written.users as { roleId: string }[])[0].roleId).toBe('role-admin');
  });
});

describe('a document that cannot be read is never written over', () => {
  test.each([
    ['the host fails to read', (host: FakeHost) => host.failures.set('read_db_revision', 'Error adquiriendo lock compartido: Resource deadlock avoided'),
      'No se pudo leer el archivo de datos: Error adquiriendo lock compartido: Resource deadlock avoided. No se guardará ningún cambio hasta que se pueda leer.'],
    ['the text is not JSON', (host: FakeHost) => host.replaceText('{"products":['),
      'El archivo de datos está dañado: no contiene un documento válido. No se guardará ningún cambio hasta que se pueda leer.'],
    ['the text is a plain value', (host: FakeHost) => host.replaceText('42'),
      'El archivo de datos está dañado: no contiene un documento válido. No se guardará ningún cambio hasta que se pueda leer.'],
  ])('%s: changes write nothing until a read succeeds, then nothing is lost', async (_label, breakIt, message) => {
    const good = JSON.stringify(await shopDocument());
    const host = new FakeHost(good);
    breakIt(host);
    const broken = host.text;
    const { store, page } = storeOn(host);
    await store.getState().hydrate();
    expect(store.getState()).toMatchObject({ hydrated: true, persistenceError: message });

    store.getState().addCategory('Nueva');
    await vi.advanceTimersByTimeAsync(2000);
    await store.getState().refreshFromDisk();
    await store.getState().flushPendingSave();
    page.dispatchEvent(new Event('pagehide'));
    expect(host.writes()).toHaveLength(0);
    expect(host.text).toBe(broken);

    // The file becomes readable again (repaired, or the lock released).
    host.failures.clear();
    host.replaceText(good);
    await store.getState().retryLoad();
    expect(store.getState().persistenceError).toBeNull();
    expect(store.getState().products).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(180);
    const names = (host.document().categories as { name: string }[]).map((c) => c.name);
    expect(names).toEqual(['Bebidas', 'Nueva']);
  });

  test('a corrupt file is parsed again only once it changed, and recovered by the re-read tick', async () => {
    const { host, store } = await hydrated(JSON.stringify(await shopDocument()));
    host.replaceText('{"products": nope');
    await store.getState().refreshFromDisk();
    expect(store.getState().persistenceError).toMatch(/dañado/);
    host.calls.length = 0;
    await store.getState().refreshFromDisk();
    await store.getState().refreshFromDisk();
    const reads = host.calls.filter((c) => c.name === 'read_db_revision');
    expect(reads).toHaveLength(2);
    for (const read of reads) expect(read.args.knownRevision).toBe(host.revision);

    host.replaceText(JSON.stringify(await shopDocument()));
    await store.getState().refreshFromDisk();
    expect(store.getState().persistenceError).toBeNull();
  });
});

describe('a file that cannot be read', () => {
  // A read that fails (a disk, a text that is not UTF-8) costs the host a read
  // of the whole file; failed re-reads in a row wait longer and longer (at most
  // 8 ticks, 12 s), and the file is read again as soon as it may have recovered.
  test.each([
    ['from the start', true, [1, 3, 7, 15], 23],
    ['after a good load', false, [1, 2, 4, 8, 16], 24],
  ])('%s (message shown: %s): read at ticks %j of 20, its recovery seen at tick %s', async (_label, fromStart, readTicks, recoveredAt) => {
    const host = new FakeHost(JSON.stringify(await shopDocument()));
    const { store } = storeOn(host);
    const failure = 'No se pudo leer data.json: el texto no es UTF-8 válido';
    const phoneSale = () => host.serverChange((document) => applyServerSale(document, [{ productId: 'p-pan', qty: 1 }]));
    if (fromStart) {
      phoneSale();
      host.failures.set('read_db_revision', failure);
    }
    await store.getState().hydrate();
    await vi.advanceTimersByTimeAsync(180);
    if (!fromStart) {
      phoneSale();
      host.failures.set('read_db_revision', failure);
    }
    const ticks: number[] = [];
    for (let tick = 1; tick <= 20; tick++) {
      host.calls.length = 0;
      await store.getState().refreshFromDisk();
      if (host.calls.some((c) => c.name === 'read_db_revision')) ticks.push(tick);
    }
    expect(ticks).toEqual(readTicks);
    expect(store.getState().persistenceError !== null).toBe(fromStart);
    host.failures.clear();
    let tick = 20;
    while (product(store, 'p-pan')?.stock !== 49 && tick < 40) {
      tick += 1;
      await store.getState().refreshFromDisk();
    }
    expect(tick).toBe(recoveredAt);
    expect(store.getState().persistenceError).toBeNull();
  });

  test('the retry reads at once, whatever the waiting', async () => {
    const host = new FakeHost(JSON.stringify(await shopDocument()));
    host.failures.set('read_db_revision', 'Error de disco');
    const { store } = storeOn(host);
    await store.getState().hydrate();
    for (let tick = 0; tick < 10; tick++) await store.getState().refreshFromDisk();
    host.failures.clear();
    await store.getState().retryLoad();
    expect(store.getState().persistenceError).toBeNull();
    expect(store.getState().products).toHaveLength(2);
  });
});

describe('re-reading', () => {
  test('an unchanged file is not read: the known revision goes along and no text comes back', async () => {
    const { host, store } = await hydrated(JSON.stringify(await shopDocument()));
    const before = store.getState().products;
    for (let i = 0; i < 3; i++) await store.getState().refreshFromDisk();
    // The host is asked for the changes since the revision the store holds.
    const reads = host.calls.filter((c) => c.name === 'read_db_changes' || c.name === 'read_db_revision');
    expect(reads).toHaveLength(3);
    expect(reads.every((c) => c.name === 'read_db_changes' && c.args.baseRevision === host.revision)).toBe(true);
    expect(store.getState().products).toBe(before);
    expect(host.writes()).toHaveLength(0);
  });

  test('a phone sale appears with its movements and the cash session; unchanged lists keep their identity', async () => {
    const { host, store } = await hydrated(JSON.stringify(await shopDocument()));
    const { users, suppliers, categories } = store.getState();
    host.serverChange((document) => applyServerSale(document, [{ productId: 'p-pan', qty: 4 }]));
    await store.getState().refreshFromDisk();
    const state = store.getState();
    expect(product(store, 'p-pan')?.stock).toBe(46);
    expect(state.movements).toHaveLength(1);
    expect(state.sales).toHaveLength(1);
    expect(state.cashSessions[0].cashSales).toBe(6);
    expect(state.users).toBe(users);
    expect(state.suppliers).toBe(suppliers);
    expect(state.categories).toBe(categories);
    // taking the file over is not itself written back
    await vi.advanceTimersByTimeAsync(2000);
    expect(host.writes()).toHaveLength(0);
  });

  describe('following the data file', () => {
    const waits = (host: FakeHost) => host.calls.filter((c) => c.name === 'wait_data_file_change');

    test('a phone sale written by the host shows at once, with no tick; the follow ends when aborted', async () => {
      const { host, store } = await hydrated(JSON.stringify(await shopDocument()));
      const following = new AbortController();
      const followed = store.getState().followDataFile(following.signal);
      await vi.advanceTimersByTimeAsync(10);
      expect(waits(host)).toHaveLength(1);
      expect(waits(host)[0].args).toMatchObject({ revision: host.revision, limitMs: 20_000 });
      host.serverChange((document) => applyServerSale(document, [{ productId: 'p-pan', qty: 4 }]));
      await vi.advanceTimersByTimeAsync(10);
      expect(product(store, 'p-pan')?.stock).toBe(46);
      expect(store.getState().sales).toHaveLength(1);
      // Waiting again, on the version now held; nothing was written back.
      expect(waits(host)).toHaveLength(2);
      expect(waits(host)[1].args.revision).toBe(host.revision);
      expect(host.writes()).toHaveLength(0);
      // A wait that runs out without a change is asked again.
      await vi.advanceTimersByTimeAsync(20_000);
      expect(waits(host)).toHaveLength(3);
      following.abort();
      host.serverChange((document) => applyServerSale(document, [{ productId: 'p-pan', qty: 1 }]));
      await followed;
      await vi.advanceTimersByTimeAsync(30_000);
      expect(waits(host)).toHaveLength(3);
    });

    test('while a save waits the re-read is let pass without waiting on the file in a loop; both changes end in the file', async () => {
      const { host, store } = await hydrated(JSON.stringify(await shopDocument()));
      const following = new AbortController();
      void store.getState().followDataFile(following.signal);
      await vi.advanceTimersByTimeAsync(10);
      store.getState().addCategory('Limpieza');
      host.serverChange((document) => applyServerSale(document, [{ productId: 'p-pan', qty: 4 }]));
      await vi.advanceTimersByTimeAsync(170);
      expect(waits(host).length).toBeLessThanOrEqual(2);
      await vi.advanceTimersByTimeAsync(1000);
      expect(product(store, 'p-pan')?.stock).toBe(46);
      expect(JSON.stringify(host.document().categories)).toContain('Limpieza');
      expect((host.document().sales as unknown[]).length).toBe(1);
      following.abort();
    });

    test('a host that cannot wait is asked again ever more rarely; the ticks still re-read', async () => {
      const { host, store } = await hydrated(JSON.stringify(await shopDocument()));
      host.failures.set('wait_data_file_change', 'Comando desconocido: wait_data_file_change');
      const following = new AbortController();
      void store.getState().followDataFile(following.signal);
      await vi.advanceTimersByTimeAsync(20_000);
      // 3 s, 6 s, 12 s apart after the first.
      expect(waits(host)).toHaveLength(3);
      host.serverChange((document) => applyServerSale(document, [{ productId: 'p-pan', qty: 4 }]));
      await store.getState().refreshFromDisk();
      expect(product(store, 'p-pan')?.stock).toBe(46);
      following.abort();
    });
  });

  test('nothing is re-read before hydration or while a save waits', async () => {
    const host = new FakeHost(JSON.stringify(await shopDocument()));
    const { store } = storeOn(host);
    await store.getState().refreshFromDisk();
    expect(host.calls).toHaveLength(0);
    await store.getState().hydrate();
    store.getState().addCategory('X');
    host.calls.length = 0;
    await store.getState().refreshFromDisk();
    expect(host.calls).toHaveLength(0);
  });
});

describe('in a browser', () => {
  test('the document lives under its local-storage key; a missing entry is the first start', async () => {
    const storage = new MemoryStorage();
    const store = createAppStore({ backend: browserBackend(storage), session: storage });
    await store.getState().hydrate();
    expect(store.getState()).toMatchObject({ hydrated: true, persistenceError: null });
    store.getState().addProduct({ name: 'Té', sku: '', categoryId: null, price: 5, cost: 2, stock: 0, minStock: 1, unit: '' });
    await vi.advanceTimersByTimeAsync(180);
    const text = storage.getItem('merkabo-pro-plus-db') as string;
    expect(Object.keys(JSON.parse(text))).toHaveLength(10);
    expect(JSON.parse(text).products[0].name).toBe('Té');

    // Another tab (or the developer) changed the entry: taken over by the re-read.
    const other = JSON.parse(text);
    other.categories.push({ id: 'c-x', name: 'Otra', createdAt: '2025-01-01T00:00:00.000Z' });
    storage.setItem('merkabo-pro-plus-db', JSON.stringify(other));
    await store.getState().refreshFromDisk();
    expect(store.getState().categories.map((c) => c.name)).toEqual(['Otra']);
  });
});
