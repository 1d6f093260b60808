import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { mediumShopWith } from './tests/helpers/counterLoop';
import { PhoneClient } from './tests/helpers/phoneClient';
import { UserStartedWindow } from './tests/helpers/userStartedWindow';

const PRODUCT = { id: 'prod-banco', name: '0000 Producto del banco de pruebas', stock: 1_000_000 };
const preset = (process.env.PRESET ?? 'large') as 'large';
const root = mkdtempSync(join(tmpdir(), 'prof-'));
const programData = join(root, 'programdata');
mkdirSync(join(programData, 'Merkabo VIZ Rari'), { recursive: true });
const shop = mediumShopWith([PRODUCT], preset);
writeFileSync(join(programData, 'Merkabo VIZ Rari', 'data.json'), shop.text);
const w = await UserStartedWindow.start({ PROGRAMDATA: programData, XDG_DATA_HOME: join(root, 'xdg') }, root);
const phone = new PhoneClient('http://127.0.0.1:5000');
const events: any[] = [];
(w as any).socket.addEventListener('message', (e: MessageEvent) => {
  const m = JSON.parse(String(e.data));
  if (m.method === 'Target.dispatchMessageFromTarget') {
    const inner = JSON.parse(m.params.message);
    if (inner.method?.startsWith('ScriptProfiler')) events.push(inner);
  }
});
const STOCK = `(() => { const b = [...document.querySelectorAll('[data-sale-grid] button')].find((x) => x.textContent.includes(${JSON.stringify(PRODUCT.name)})); const s = b && b.querySelector('.sale-product__stock'); return s ? s.textContent.trim() : null; })()`;
try {
  await w.waitFor(`document.querySelector('input[name="username"]') !== null`, 120_000);
  await w.evaluate(`localStorage.setItem("merkabo-pro-plus-session", ${JSON.stringify(shop.adminId)}); location.hash = "#/venta"; setTimeout(() => location.reload(), 0); true`);
  await new Promise((r) => setTimeout(r, 2000));
  await w.waitFor(`document.querySelector("[data-sale-grid] button") !== null`, 120_000);
  await new Promise((r) => setTimeout(r, 23_000));
  await phone.waitUntilServing();
  await phone.signIn('admin', 'admin1234');
  for (let round = 0; round < 2; round++) {
    const before = await w.evaluate<string>(STOCK);
    events.length = 0;
    await (w as any).send('ScriptProfiler.startTracking', { includeSamples: true });
    const reply = await phone.change('/api/sales', { items: [{ productId: PRODUCT.id, qty: 1 }], payment: 'efectivo', requestId: `p-${round}` });
    const t0 = Date.now();
    await w.waitFor(`${STOCK} !== ${JSON.stringify(before)}`, 30_000);
    console.log('round', round, 'status', reply.status, 'shown after', Date.now() - t0, 'ms');
    await new Promise((r) => setTimeout(r, 800));
    await (w as any).send('ScriptProfiler.stopTracking', {});
    const deadline = Date.now() + 10_000;
    while (!events.some((e) => e.method === 'ScriptProfiler.trackingComplete') && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    const done = events.find((e) => e.method === 'ScriptProfiler.trackingComplete');
    const traces = done?.params?.samples?.stackTraces ?? [];
    const self = new Map<string, number>();
    const incl = new Map<string, number>();
    for (const t of traces) {
      const frames = t.stackFrames ?? [];
      if (!frames.length) continue;
      const key = (f: any) => `${f.name || '(anon)'} ${String(f.url).split('/').pop()}:${f.line}`;
      self.set(key(frames[0]), (self.get(key(frames[0])) ?? 0) + 1);
      for (const k of new Set(frames.map(key))) incl.set(k as string, (incl.get(k as string) ?? 0) + 1);
    }
    const events2 = (done?.params?.samples ? '' : JSON.stringify(done).slice(0, 300));
    console.log('samples', traces.length, events2);
    console.log('SELF', [...self].sort((a, b) => b[1] - a[1]).slice(0, 20).map(([k, v]) => `${v} ${k}`).join('\n'));
    console.log('INCL', [...incl].sort((a, b) => b[1] - a[1]).slice(0, 35).map(([k, v]) => `${v} ${k}`).join('\n'));
    await new Promise((r) => setTimeout(r, 1500));
  }
} finally {
  phone.close();
  await w.close();
  rmSync(root, { recursive: true, force: true });
}
