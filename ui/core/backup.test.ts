import { describe, expect, test } from 'vitest';
import { applyServerSale } from '../tests/helpers/serverRecords';
import { FakeHost } from '../tests/helpers/fakeHost';
import { shopDocument, storeOn } from '../tests/helpers/coreStore';
import {
  BackupWriter,
  backupFileName,
  backupPieces,
  backupText,
  documentCounts,
  INVALID_BACKUP_MESSAGE,
  NO_ADMIN_BACKUP_MESSAGE,
  normalizeDocument,
  readBackup,
  restoredDocument,
  restoredFromPieces,
  restorePieces,
  snapshotDocument,
} from './index';

describe('reading a backup', () => {
  test.each([
    ['not JSON', '{"products": [', INVALID_BACKUP_MESSAGE],
    ['a list', '[]', INVALID_BACKUP_MESSAGE],
    ['null', 'null', INVALID_BACKUP_MESSAGE],
    ['products that are not a list', '{"products": {}}', INVALID_BACKUP_MESSAGE],
    ['no products key', '{"users": []}', INVALID_BACKUP_MESSAGE],
    ['the empty shop that wiped everything', '{"products":[]}', NO_ADMIN_BACKUP_MESSAGE],
    [
      'users whose roles cannot manage users',
      JSON.stringify({ products: [], users: [{ id: 'u', username: 'v', name: 'V', roleId: 'role-vendedor', salt: '', hash: '' }] }),
      NO_ADMIN_BACKUP_MESSAGE,
    ],
    [
      'an administrator only through a role that lacks "usuarios"',
      JSON.stringify({
        products: [],
        users: [{ id: 'u', username: 'j', name: 'J', roleId: 'r-jefe', salt: '', hash: '' }],
        roles: [{ id: 'r-jefe', name: 'Jefe', permissions: ['panel', 'caja'] }],
      }),
      NO_ADMIN_BACKUP_MESSAGE,
    ],
  ])('%s is refused', (_label, text, message) => {
    expect(readBackup(text)).toEqual({ error: message });
  });

  test('a backup with a user of a custom role holding "usuarios" is accepted, normalised', () => {
    const read = readBackup(
      JSON.stringify({
        products: [{ id: 'p', name: 'Té', price: 3, stock: 2 }],
        users: [{ id: 'u', username: 'j', name: 'J', roleId: 'r-jefe', salt: 's', hash: 'h' }],
        roles: [{ id: 'r-jefe', name: 'Jefe', permissions: ['usuarios'] }],
      }),
    );
    expect('document' in read && read.document.products.length).toBe(1);
    expect('document' in read && read.document.sales).toEqual([]);
  });

  test('its own backup text reads back to the same document', async () => {
    const document = normalizeDocument(await shopDocument());
    const text = backupText(document);
    expect(Object.keys(JSON.parse(text))).toEqual(['products', 'categories', 'movements', 'sales', 'cashSessions', 'settings', 'users', 'roles', 'suppliers', 'quotes']);
    expect(text.split('\n')[1]).toBe('  "products": [');
    expect(readBackup(text)).toEqual({ document });
  });
});

describe('the backup written a few records at a time', () => {
  const odd = normalizeDocument({ products: [] });
  // Records as a hand-edited or older file may hold them: holes, undefined members, nesting, text with breaks.
  (odd as unknown as Record<string, unknown>).sales = [null, { id: 's', items: [{ qty: 1, note: undefined }], note: 'línea\nsegunda' }, 'texto', 3];
  (odd as unknown as Record<string, unknown>).settings = { businessName: 'Doña "Rosa"', nested: { list: [], empty: {} }, gone: undefined };

  test.each<[string, () => Promise<unknown> | unknown, number[]]>([
    ['the medium-sized shop', async () => normalizeDocument(await shopDocument()), [1, 7, 500]],
    ['an empty shop', () => normalizeDocument({ products: [] }), [1, 3]],
    ['odd records and settings', () => odd, [1, 2, 1000]],
    ['a document with no settings at all', () => ({ ...normalizeDocument({ products: [] }), settings: undefined }), [1]],
  ])('%s gives the same text as writing it at once, indented and compact', async (_label, make, sizes) => {
    const document = (await make()) as Parameters<typeof backupText>[0];
    const forms: [string, boolean, string][] = [
      ['backup', false, backupText(document)],
      // The data file's form: what a whole save would write.
      ['compact', true, JSON.stringify(snapshotDocument(document))],
    ];
    for (const [form, compact, expected] of forms) {
      for (const size of sizes) {
        const pieces = [...backupPieces(document)];
        const writer = new BackupWriter({ compact });
        for (let i = 0; i < pieces.length; i += size) writer.add(pieces.slice(i, i + size));
        expect(writer.text(), `${form}, slices of ${size}`).toBe(expected);
      }
    }
  });
});

describe('a backup read as pieces (as the documents worker hands it to the page)', () => {
  test('the pieces put back together are what reading it gives, with its counts first', async () => {
    const text = backupText(normalizeDocument(await shopDocument()));
    const read = readBackup(text);
    if (!('document' in read)) throw new Error('refused');
    const pieces = [...restorePieces(text)];
    expect(pieces[0]).toEqual({ counts: documentCounts(read.document) });
    // As the worker sends them: in slices, each one a copy.
    const copied = pieces.map((piece) => structuredClone(piece));
    const back = restoredFromPieces(copied);
    expect(back.counts).toEqual(documentCounts(read.document));
    expect(back.document).toEqual(read.document);
    expect(Object.keys(back.document)).toEqual(Object.keys(read.document));
    expect(JSON.stringify(back.document)).toBe(JSON.stringify(read.document));
  });

  test.each([
    ['not JSON', '{"products": [', INVALID_BACKUP_MESSAGE],
    ['the empty shop', '{"products":[]}', NO_ADMIN_BACKUP_MESSAGE],
  ])('%s is refused with the same message', (_label, text, message) => {
    expect(() => [...restorePieces(text)]).toThrow(message);
  });

  test('no pieces at all are no backup', () => {
    expect(() => restoredFromPieces([])).toThrow(INVALID_BACKUP_MESSAGE);
  });
});

test.each([
  ['2025-03-01T12:00:00.000Z', 'respaldo-2025-03-01.json'],
  // 22:00 in La Paz (UTC−4) is already the next day in UTC.
  ['2025-03-01T22:00:00.000-04:00', 'respaldo-2025-03-02.json'],
])('a backup made at %s is named %s', (at, name) => {
  expect(backupFileName(new Date(at))).toBe(name);
});

test('the confirmation counts the collections and finds the newest sale whatever the order', () => {
  const document = normalizeDocument({
    products: [{ id: 'a' }, { id: 'b' }],
    movements: [{ id: 'm' }],
    sales: [
      { id: 's1', createdAt: '2025-03-02T10:00:00.000Z' },
      { id: 's2', createdAt: '2025-01-01T10:00:00.000Z' },
      { id: 's3', createdAt: '2025-03-05T14:03:22.123456700+00:00' },
      { id: 's4', createdAt: 'ayer' },
    ],
  });
  expect(documentCounts(document)).toEqual({ products: 2, sales: 4, movements: 1, users: 0, newestSale: '2025-03-05T14:03:22.123Z' });
  expect(documentCounts(normalizeDocument({})).newestSale).toBeNull();
});

describe('the newest sale', () => {
  const newest = (...times: unknown[]) => documentCounts(normalizeDocument({ sales: times.map((createdAt, i) => ({ id: `s${i}`, createdAt })) })).newestSale;
  // Many days of sales in the file's order, the newest somewhere in the middle.
  const OLD = '2024-01-01T00:00:00.000Z';
  const days = Array.from({ length: 60 }, (_, i) => `2025-02-${String((i % 28) + 1).padStart(2, '0')}T12:00:00.000Z`);

  test.each<[string, unknown[], string | null]>([
    ['oldest first', ['2025-03-01T10:00:00.000Z', '2025-03-02T10:00:00.000Z', '2025-03-03T10:00:00.000Z'], '2025-03-03T10:00:00.000Z'],
    ['newest first', ['2025-03-03T10:00:00.000Z', '2025-03-02T10:00:00.000Z', '2025-03-01T10:00:00.000Z'], '2025-03-03T10:00:00.000Z'],
    ['in the middle of many days', [...days.slice(0, 30), '2025-03-09T08:00:00.000Z', ...days.slice(30)], '2025-03-09T08:00:00.000Z'],
    // Between older sales at both ends: an earlier day on its face, but 12 hours behind UTC.
    ['a zone that moves it past a later day', [OLD, '2025-03-03T02:00:00.000Z', '2025-03-02T22:00:00.000-12:00', OLD], '2025-03-03T10:00:00.000Z'],
    ['a day before the newest day, later in UTC', [OLD, '2025-03-03T00:30:00+00:00', '2025-03-02T23:00:00.000-04:00', OLD], '2025-03-03T03:00:00.000Z'],
    ['a time not written the ISO way', [OLD, '2025-03-03T10:00:00.000Z', 'Mar 9, 2025 10:00 UTC', OLD], '2025-03-09T10:00:00.000Z'],
    ['texts that are no time, and no text at all', ['ayer', null, 20250309, '2025-03-01T10:00:00.000Z'], '2025-03-01T10:00:00.000Z'],
    ['no time at all', ['ayer', ''], null],
  ])('%s', (_label, times, expected) => {
    expect(newest(...times)).toBe(expected);
  });
});

describe('restoring through the store', () => {
  async function shop() {
    const base = await shopDocument();
    const host = new FakeHost(JSON.stringify(base));
    const { store } = storeOn(host);
    await store.getState().hydrate();
    await store.getState().flushPendingSave();
    return { host, store, base };
  }

  test('the backup replaces what was shown; a phone sale taken during the confirmation is kept', async () => {
    const { host, store } = await shop();
    // The backup: an older state with one product less and another name.
    const older = await shopDocument();
    (older.products as { id: string; name: string }[]).splice(1, 1);
    (older.settings as Record<string, unknown>).businessName = 'Tienda Antigua';
    const read = readBackup(JSON.stringify(older));
    if (!('document' in read)) throw new Error(read.error);

    const shown = snapshotDocument(store.getState());
    // While the confirmation is open a phone sells one coffee; the re-read brings it in.
    let phoneSaleId = '';
    host.serverChange((doc) => {
      phoneSaleId = String(applyServerSale(doc, [{ productId: 'p-cafe', qty: 1 }]).id);
    });
    await store.getState().refreshFromDisk();
    expect(store.getState().sales.map((s) => s.id)).toEqual([phoneSaleId]);

    store.getState().replaceAll(restoredDocument(shown, read.document, snapshotDocument(store.getState())));
    await store.getState().flushPendingSave();
    const stored = host.document() as { products: { id: string; stock: number }[]; sales: { id: string }[]; settings: { businessName: string } };
    expect(stored.products.map((p) => p.id)).toEqual(['p-cafe']);
    expect(stored.products[0].stock).toBe(19);
    expect(stored.sales.map((s) => s.id)).toEqual([phoneSaleId]);
    expect(stored.settings.businessName).toBe('Tienda Antigua');
  });

  test('a phone sale written after the restore but before its save is kept too', async () => {
    const { host, store } = await shop();
    const backup = normalizeDocument(await shopDocument());
    const shown = snapshotDocument(store.getState());
    store.getState().replaceAll(restoredDocument(shown, { ...backup, products: backup.products.slice(0, 1) }, snapshotDocument(store.getState())));
    let phoneSaleId = '';
    host.serverChange((doc) => {
      phoneSaleId = String(applyServerSale(doc, [{ productId: 'p-cafe', qty: 2 }]).id);
    });
    await store.getState().flushPendingSave();
    const stored = host.document() as { products: { id: string; stock: number }[]; sales: { id: string }[] };
    expect(stored.sales.map((s) => s.id)).toEqual([phoneSaleId]);
    expect(stored.products).toEqual([expect.objectContaining({ id: 'p-cafe', stock: 18 })]);
  });

  test('a restore of a large shop goes whole, its text made by the encoder; the next small change is offered as changes', async () => {
    const base = await shopDocument();
    // More records than a save sends as changes: a restore replaces every one of them.
    base.movements = Array.from({ length: 1500 }, (_, i) => ({ id: `m-${i}`, productId: 'p-cafe', type: 'entrada', quantity: 1, createdAt: '2025-03-01T12:00:00.000Z' }));
    const host = new FakeHost(JSON.stringify(base));
    const encoded: number[] = [];
    const { store } = storeOn(host, {
      encodeDocument: async (document) => {
        encoded.push(document.movements.length);
        return JSON.stringify(document);
      },
    });
    await store.getState().hydrate();
    await store.getState().flushPendingSave();
    const read = readBackup(backupText(normalizeDocument(base)));
    if (!('document' in read)) throw new Error(read.error);
    (read.document.settings as unknown as Record<string, unknown>).businessName = 'Tienda Restaurada';

    // The load's look at whether the file is in the store's form stays on the page, as every whole
    // write but a restore's does (the encoder's round trip would hold up the sales after a start).
    expect(encoded).toEqual([]);
    host.calls.length = 0;
    const shown = snapshotDocument(store.getState());
    store.getState().replaceAll(restoredDocument(shown, read.document, snapshotDocument(store.getState())));
    await store.getState().flushPendingSave();
    expect(host.calls.map((call) => call.name)).toEqual(['write_db_if_revision']);
    expect(encoded).toEqual([1500]);
    expect(host.calls[0].args.data).toBe(JSON.stringify(snapshotDocument(store.getState())));
    expect((host.document() as { settings: { businessName: string } }).settings.businessName).toBe('Tienda Restaurada');

    host.calls.length = 0;
    store.setState({ suppliers: [...store.getState().suppliers, { id: 'sup-1', name: 'Proveedor Uno' } as never] });
    await store.getState().flushPendingSave();
    // Offered as changes first (this stand-in refuses them, so it goes whole after).
    expect(host.calls[0].name).toBe('apply_db_changes');
    expect((host.document() as { suppliers: { id: string }[]; movements: unknown[] }).suppliers.map((s) => s.id)).toEqual(['sup-1']);
  });

  test('an encoder that fails leaves the whole text to the page: the restore is still written', async () => {
    const base = await shopDocument();
    base.movements = Array.from({ length: 1200 }, (_, i) => ({ id: `m-${i}`, productId: 'p-cafe', type: 'entrada', quantity: 1, createdAt: '2025-03-01T12:00:00.000Z' }));
    const host = new FakeHost(JSON.stringify(base));
    const { store } = storeOn(host, { encodeDocument: () => Promise.reject(new Error('sin worker')) });
    await store.getState().hydrate();
    await store.getState().flushPendingSave();
    const read = readBackup(JSON.stringify({ ...base, movements: (base.movements as unknown[]).slice(0, 1100) }));
    if (!('document' in read)) throw new Error(read.error);
    const shown = snapshotDocument(store.getState());
    store.getState().replaceAll(restoredDocument(shown, read.document, snapshotDocument(store.getState())));
    await store.getState().flushPendingSave();
    expect((host.document() as { movements: unknown[] }).movements).toHaveLength(1100);
    expect(store.getState().saveError).toBeNull();
  });
});
