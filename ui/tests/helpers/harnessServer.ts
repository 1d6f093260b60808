import type { AddressInfo } from 'node:net';
import { createServer, type ViteDevServer } from 'vite';
import { repoRoot } from './paths';

/**
 * A development server for the pages in tests/harness, on a free loopback
 * port. It compiles the interface's own sources, so a harness page shows a
 * shared piece (the camera scan dialog) on its own.
 */
export async function startHarnessServer(): Promise<{ origin: string; close: () => Promise<void> }> {
  const server: ViteDevServer = await createServer({
    configFile: false,
    root: `${repoRoot}/ui`,
    logLevel: 'error',
    clearScreen: false,
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
    optimizeDeps: { entries: ['tests/harness/*.html'] },
  });
  await server.listen();
  const address = server.httpServer!.address() as AddressInfo;
  return { origin: `http://127.0.0.1:${address.port}`, close: () => server.close() };
}
