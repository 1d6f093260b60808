// No change is lost between the desktop and the mobile server: the same
// scenarios against a fake host that behaves like the real one, and against
// the real C++ store through `merkabo-viz invoke`.

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';
import { hostBackend, type AppStore, type HostInvoke } from './index';
import { FakeHost, sortKeys } from '../tests/helpers/fakeHost';
import { binaryInvoke, hostBinaryExists, tempProgramData } from '../tests/helpers/binaryHost';
import { MemoryStorage, shopDocument } from '../tests/helpers/coreStore';
import { applyServerSale } from '../tests/helpers/serverRecords';
import { createAppStore } from './store';

type Doc = Record<string, unknown>;

interface Host {
  invoke: HostInvoke;
  /** The mobile server's read-change-write of the file. */
  serverChange(change: (document: Doc) => void): Promise<void>;
  /** Raw bytes straight into data.json (a damaged or foreign file). */
  writeRaw(bytes: Buffer | string): void;
  stored(): Doc;
  storedBytes(): Buffer;
  /** Holds every command until the returned function is called. */
  hold(): () => void;
  cleanup(): void;
}

function fakeHost(initial: string): Host {
  const host = new FakeHost(initial);
  return {
    invoke: host.invoke,
    async serverChange(change) {
      host.serverChange(change);
    },
    writeRaw(bytes) {
      host.replaceText(bytes.toString());
    },
    stored: () => host.document(),
    storedBytes: () => Buffer.from(host.text ?? ''),
    hold() {
      let release!: () => void;
      host.gate = new Promise((resolve) => {
        release = resolve;
      });
      return () => {
        host.gate = null;
        release();
      };
    },
    cleanup: () => undefined,
  };
}

function realHost(initial: string): Host {
  const folder = tempProgramData();
  mkdirSync(folder.dataFolder, { recursive: true });
  const path = join(folder.dataFolder, 'data.json');
  writeFileSync(path, initial);
  const invoke = binaryInvoke(folder.programData);
  let gate: Promise<void> | null = null;
  const gated: HostInvoke = async (name, args) => {
    if (gate) await gate;
    return invoke(name, args);
  };
  return {
    invoke: gated,
    async serverChange(change) {
      // One read-change-write as the server does it (compact, keys sorted),
      // written only over the version it read, so that it is one step even
      // when the desktop writes in between.
      const appKey = 'Merkabo VIZ Rari';
      let read = (await invoke('read_db_revision', { appKey })) as { revision: string | null; data: string | null };
      for (;;) {
        const document = JSON.parse(read.data ?? 'null');
        change(document);
        const data = JSON.stringify(sortKeys(document));
        const write = (await invoke('write_db_if_revision', { appKey, data, baseRevision: read.revision })) as {
          written: boolean;
          revision: string | null;
          data: string | null;
        };
        if (write.written) return;
        read = { revision: write.revision, data: write.data };
      }
    },
    writeRaw(bytes) {
      writeFileSync(path, bytes);
    },
    stored: () => JSON.parse(readFileSync(path, 'utf8')),
    storedBytes: () => readFileSync(path),
    hold() {
      let release!: () => void;
      gate = new Promise((resolve) => {
        release = resolve;
      });
      return () => {
        gate = null;
        release();
      };
    },
    cleanup: folder.remove,
  };
}

const hosts: [string, (initial: string) => Host][] = [['a fake host', fakeHost]];
if (hostBinaryExists) hosts.push(['the real store through merkabo-viz invoke', realHost]);

let current: Host | null = null;
afterEach(() => {
  current?.cleanup();
  current = null;
});

async function start(make: (initial: string) => Host, wrap?: (invoke: HostInvoke) => HostInvoke) {
  const document = await shopDocument();
  const host = make(JSON.stringify(document));
  current = host;
  // Saves wait until flushed, so that each test decides what happens while one waits.
  const invoke = wrap ? wrap(host.invoke) : host.invoke;
  const store = createAppStore({ backend: hostBackend(invoke), session: new MemoryStorage(), saveDelayMs: 60_000, salesDelayMs: 60_000 });
  await store.getState().hydrate();
  await store.getState().flushPendingSave();
  return { host, store };
}

function stock(source: Doc | AppStore, id: string): number {
  const products = (typeof source.getState === 'function' ? (source as AppStore).getState().products : (source as Doc).products) as {
    id: string;
    stock: number;
  }[];
  return products.find((p) => p.id === id)!.stock;
}

function ids(list: unknown): string[] {
  return (list as { id: string }[]).map((r) => r.id);
}

/**
 * Faults put between the store and a host: the next write lands and still
 * answers with a failure ('landed'), or fails without landing ('lost'); the
 * next `failReads` reads fail.
 */
function faulty() {
  const plan: { write: 'landed' | 'lost' | null; failReads: number } = { write: null, failReads: 0 };
  const wrap = (invoke: HostInvoke): HostInvoke => async (name, args) => {
    if (name === 'apply_db_changes' && plan.write) {
      // A save of the changes only: faulted the same way, unless the host
      // refuses it (then the whole document is written, and faulted).
      if (plan.write === 'lost') {
        plan.write = null;
        throw 'Error de comunicación';
      }
      const result = (await invoke(name, args)) as { applied: boolean };
      if (!result.applied) return result;
      plan.write = null;
      throw 'Error de comunicación';
    }
    if (name === 'write_db_if_revision' && plan.write) {
      const how = plan.write;
      plan.write = null;
      if (how === 'landed') await invoke(name, args);
      throw 'Error de comunicación';
    }
    if (name === 'read_db_revision' && plan.failReads > 0) {
      plan.failReads -= 1;
      throw 'Error adquiriendo lock compartido: Resource deadlock avoided';
    }
    return invoke(name, args);
  };
  return { plan, wrap };
}

/**
 * The store's writes, each answered only when the test says so: held before
 * it reaches the file, or after it landed there. Reads pass at once; the
 * answers of those issued are kept, so that a test can wait for them.
 */
function holdingWrites() {
  let hold: { when: 'before' | 'after'; gate: Promise<void>; release: () => void } | null = null;
  const reads: Promise<unknown>[] = [];
  const wrap = (invoke: HostInvoke): HostInvoke => async (name, args) => {
    if (name === 'read_db_revision') {
      const answer = invoke(name, args);
      reads.push(answer.catch(() => undefined));
      return answer;
    }
    if ((name !== 'write_db_if_revision' && name !== 'apply_db_changes') || !hold) return invoke(name, args);
    const { when, gate } = hold;
    if (when === 'before') await gate;
    const result = await invoke(name, args);
    if (when === 'after') await gate;
    return result;
  };
  return {
    wrap,
    reads,
    hold(when: 'before' | 'after') {
      let release!: () => void;
      const gate = new Promise<void>((resolve) => {
        release = resolve;
      });
      hold = { when, gate, release };
      return () => {
        hold = null;
        release();
      };
    },
  };
}

/** Lets every answer already on its way arrive and be handled. */
async function settle(): Promise<void> {
  await new Promise((resolve) => setImmediate(resolve));
}

describe.each(hosts)('against %s', (_name, make) => {
  test('(a) a phone sale written while a desktop save waits: the file ends with both sales and both stock changes', async () => {
    const { host, store } = await start(make);
    const desktopSale = store.getState().registerSale({ items: [{ productId: 'p-cafe', qty: 2 }], payment: 'efectivo' });
    // The save now waits for its delay; the server writes first.
    let phoneSale: Doc = {};
    await host.serverChange((document) => {
      phoneSale = applyServerSale(document, [{ productId: 'p-cafe', qty: 3 }, { productId: 'p-pan', qty: 1 }]);
    });
    await store.getState().flushPendingSave();

    const stored = host.stored();
    expect(ids(stored.sales)).toEqual([desktopSale.id, phoneSale.id]);
    expect(stock(stored, 'p-cafe')).toBe(15);
    expect(stock(stored, 'p-pan')).toBe(49);
    expect((stored.movements as { type: string }[]).map((m) => m.type)).toEqual(['out', 'salida', 'salida']);
    expect((stored.cashSessions as Doc[])[0].cashSales).toBe(31.5);
    // The store shows the same.
    expect(stock(store, 'p-cafe')).toBe(15);
    expect(ids(store.getState().sales)).toEqual([desktopSale.id, phoneSale.id]);
    // The server's record is kept exactly as it wrote it.
    expect(store.getState().sales[1]).toEqual(phoneSale);
  });

  test.each([
    ['the desktop saves first', true],
    ['the phone writes first', false],
  ])('(b) a desktop sale and a phone sale of one product within one re-read interval, %s: stock drops by both', async (_label, desktopFirst) => {
    const { host, store } = await start(make);
    const phone = () => host.serverChange((document) => void applyServerSale(document, [{ productId: 'p-cafe', qty: 4 }]));
    if (!desktopFirst) await phone();
    store.getState().registerSale({ items: [{ productId: 'p-cafe', qty: 5 }], payment: 'qr' });
    if (desktopFirst) {
      await store.getState().flushPendingSave();
      await phone();
    } else {
      await store.getState().flushPendingSave();
    }
    await store.getState().refreshFromDisk();
    expect(stock(store, 'p-cafe')).toBe(11);
    expect(stock(host.stored(), 'p-cafe')).toBe(11);
    expect(store.getState().sales).toHaveLength(2);
    expect(store.getState().movements).toHaveLength(2);
  });

  test.each([
    ['its write waits for the file; the phone writes first', 'before'],
    ['its write landed, its answer is on the way; the phone writes on top', 'after'],
  ] as const)('(c) a re-read during a save under way never rolls the store back nor counts the save twice: %s', async (_label, when) => {
    const writes = holdingWrites();
    const { host, store } = await start(make, writes.wrap);
    const release = writes.hold(when);
    const sale = store.getState().registerSale({ items: [{ productId: 'p-pan', qty: 10 }], payment: 'efectivo' });
    const saving = store.getState().flushPendingSave();
    await settle();
    await host.serverChange((document) => void applyServerSale(document, [{ productId: 'p-pan', qty: 1 }]));
    // The re-read tick comes while the save is under way; whatever it reads
    // is handled before the save's answer arrives.
    const readsBefore = writes.reads.length;
    const refresh = store.getState().refreshFromDisk();
    await settle();
    await Promise.all(writes.reads.slice(readsBefore));
    await settle();
    // Not rolled back (the sale and its 10 still there), not counted twice
    // (40, or 39 with the phone's sale merged in).
    expect(store.getState().sales[0]).toBe(sale);
    expect([40, 39]).toContain(stock(store, 'p-pan'));
    release();
    await Promise.all([saving, refresh]);
    await store.getState().refreshFromDisk();
    await store.getState().flushPendingSave();
    expect(stock(store, 'p-pan')).toBe(39);
    expect(store.getState().sales.map((s) => s.id)).toContain(sale.id);
    expect(stock(host.stored(), 'p-pan')).toBe(39);
    expect(ids(host.stored().sales)).toContain(sale.id);
    expect((host.stored().movements as unknown[]).length).toBe(2);
  });

  // A write may answer with a failure and still have landed. Asked at once
  // whether it did (the first read) or, when that read fails too, on the next
  // re-read or save, its changes count once: the movement of 5 below leaves
  // the stock of 20 at 15, not 10.
  test.each([
    ['landed; the check right after sees it', 'landed', 0, 0, 'refresh', 15],
    ['landed; the check fails, the next re-read finds its text', 'landed', 1, 0, 'refresh', 15],
    ['landed; the check fails, a phone sale of 1 is written on top before the re-read', 'landed', 1, 1, 'refresh', 14],
    ['landed; the check fails, the next save finds its text first (then an entry of 1)', 'landed', 1, 0, 'change', 16],
    ['landed; the check fails, a phone sale on top, then the next save (an entry of 1)', 'landed', 1, 1, 'change', 15],
    ['not landed; the check sees the file unchanged', 'lost', 0, 0, 'refresh', 15],
    ['not landed; the check fails, a phone sale of 1 is written before the re-read', 'lost', 1, 1, 'refresh', 14],
  ] as const)('a write that failed: %s', async (_label, how, failReads, phoneQty, next, expected) => {
    const faults = faulty();
    const { host, store } = await start(make, faults.wrap);
    faults.plan.write = how;
    faults.plan.failReads = failReads;
    const movement = store.getState().recordMovement({ productId: 'p-cafe', type: 'out', qty: 5, note: '' });
    await store.getState().flushPendingSave();
    // Shown while it is not known to be in the file.
    expect(store.getState().saveError !== null).toBe(how === 'lost' || failReads > 0);
    if (phoneQty > 0) await host.serverChange((document) => void applyServerSale(document, [{ productId: 'p-cafe', qty: phoneQty }]));
    if (next === 'refresh') await store.getState().refreshFromDisk();
    else store.getState().recordMovement({ productId: 'p-cafe', type: 'in', qty: 1, note: '' });
    await store.getState().flushPendingSave();
    expect(stock(store, 'p-cafe')).toBe(expected);
    expect(stock(host.stored(), 'p-cafe')).toBe(expected);
    expect(ids(host.stored().movements).filter((id) => id === movement.id)).toHaveLength(1);
    expect(ids(host.stored().movements)).toHaveLength(1 + (phoneQty > 0 ? 1 : 0) + (next === 'change' ? 1 : 0));
    expect(store.getState().saveError).toBeNull();
  });

  test('(c) a sale made while a re-read waits for the file is kept, and the phone sale the re-read brings too', async () => {
    const { host, store } = await start(make);
    await host.serverChange((document) => void applyServerSale(document, [{ productId: 'p-cafe', qty: 1 }]));
    const release = host.hold();
    const refresh = store.getState().refreshFromDisk();
    const sale = store.getState().registerSale({ items: [{ productId: 'p-cafe', qty: 2 }], payment: 'efectivo' });
    const saving = store.getState().flushPendingSave();
    release();
    await Promise.all([refresh, saving]);
    expect(store.getState().sales.map((s) => s.id)).toEqual([sale.id, expect.stringMatching(/^sale-/)]);
    expect(stock(store, 'p-cafe')).toBe(17);
    expect(stock(host.stored(), 'p-cafe')).toBe(17);
    expect(ids(host.stored().sales)[0]).toBe(sale.id);
  });

  test.each([
    ['text that is not JSON', '{"products":[{"id":'],
    ['bytes that are not UTF-8', Buffer.from([0x7b, 0xff, 0xfe, 0x7d])],
  ])('(d) a failed read followed by changes writes nothing: %s', async (_label, bytes) => {
    const document = JSON.stringify(await shopDocument());
    const host = make(document);
    current = host;
    host.writeRaw(bytes);
    const before = host.storedBytes();
    const store = createAppStore({ backend: hostBackend(host.invoke), session: new MemoryStorage(), saveDelayMs: 60_000, salesDelayMs: 60_000 });
    await store.getState().hydrate();
    expect(store.getState().hydrated).toBe(true);
    expect(store.getState().persistenceError).toMatch(/^(El archivo de datos está dañado|No se pudo leer el archivo de datos)/);
    store.getState().addCategory('Nueva');
    store.getState().openCash(0);
    await store.getState().flushPendingSave();
    await store.getState().refreshFromDisk();
    await store.getState().flushPendingSave();
    expect(host.storedBytes().equals(before)).toBe(true);

    // Repaired: the changes made meanwhile join the stored document.
    host.writeRaw(document);
    await store.getState().retryLoad();
    await store.getState().flushPendingSave();
    expect(store.getState().persistenceError).toBeNull();
    const stored = host.stored();
    expect((stored.categories as { name: string }[]).map((c) => c.name)).toEqual(['Bebidas', 'Nueva']);
    expect((stored.cashSessions as unknown[]).length).toBe(2);
    expect((stored.products as unknown[]).length).toBe(2);
  });

  test('a cash session closed on the desktop counts the phone cash sales that arrived meanwhile', async () => {
    const { host, store } = await start(make);
    await host.serverChange((document) => void applyServerSale(document, [{ productId: 'p-cafe', qty: 1 }]));
    await store.getState().refreshFromDisk();
    store.getState().registerSale({ items: [{ productId: 'p-pan', qty: 2 }], payment: 'efectivo' });
    const closed = store.getState().closeCash(113);
    expect(closed.expectedAmount).toBe(113); // 100 + desktop 3 + phone 10
    await host.serverChange((document) => void applyServerSale(document, [{ productId: 'p-cafe', qty: 2 }]));
    await store.getState().flushPendingSave();
    const session = (host.stored().cashSessions as Doc[])[0];
    expect(session).toMatchObject({ cashSales: 30, expectedAmount: 133, countedAmount: 113, difference: -20 });
  });
});

describe('a fake host only', () => {
  test('a data file lost and started again by the server loses nothing of the desktop', async () => {
    const { host, store } = await start(fakeHost);
    store.getState().addSupplier({ name: 'Proveedor Uno' });
    await store.getState().flushPendingSave();
    // The file is gone; a phone adds a product into the server's minimal document.
    host.writeRaw('');
    await host.serverChange((document) => {
      (document.products as Doc[]).push({ id: 'prod-9', name: 'Nuevo', stock: 1, price: 1, cost: 0, minStock: 3, unit: 'u.' });
    });
    await store.getState().refreshFromDisk();
    await store.getState().flushPendingSave();
    const stored = host.stored();
    expect(ids(stored.products)).toEqual(['p-cafe', 'p-pan', 'prod-9']);
    expect((stored.suppliers as { name: string }[]).map((s) => s.name)).toEqual(['Proveedor Uno']);
    expect((stored.users as unknown[]).length).toBe(1);
  });
});
