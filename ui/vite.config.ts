import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { defineConfig, type Plugin } from 'vite';

/**
 * A gzip twin ("<file>.gz") beside every text file of the build worth
 * compressing, made once here: the server sends it to browsers that accept
 * gzip instead of compressing on every load.
 */
function gzipTwins(): Plugin {
  const compressible = /\.(js|css|html|svg|wasm|json)$/;
  return {
    name: 'merkabo-gzip-twins',
    apply: 'build',
    // After the files are written: the bundle's code is final only then.
    writeBundle(options, bundle) {
      const dir = options.dir ?? 'dist';
      for (const fileName of Object.keys(bundle)) {
        if (!compressible.test(fileName)) continue;
        const bytes = readFileSync(join(dir, fileName));
        if (bytes.length < 1024) continue;
        const packed = gzipSync(bytes, { level: 9 });
        if (packed.length < bytes.length) writeFileSync(join(dir, `${fileName}.gz`), packed);
      }
    },
  };
}

// The unit tests run in La Paz time (UTC-4), so that a rule meant for local
// days (a quote's validity, today's sales, the daily series) fails when it is
// written with UTC dates. Set here, in the process that starts the test
// workers, the zone holds in child processes and worker threads alike; a
// build is left alone.
if (process.env.VITEST) process.env.TZ = 'America/La_Paz';

// The build output is embedded in the host binary and served by the mobile
// server, so asset URLs are absolute ("/assets/...") and every file the
// interface needs at run time (the barcode decoder's .wasm included) is emitted
// into dist/.
export default defineConfig({
  root: '.',
  base: '/',
  esbuild: { jsx: 'automatic' },
  plugins: [gzipTwins()],
  // The documents' worker loads as a module (the PDF library splits into chunks, which a classic worker cannot load).
  worker: { format: 'es' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      onwarn(warning, warn) {
        // React server-component markers in the icon package mean nothing here.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  preview: { host: '127.0.0.1', port: 1420, strictPort: true },
  test: {
    include: ['core/**/*.test.ts', 'scripts/**/*.test.ts', 'desktop/**/*.test.{ts,tsx}', 'phone/**/*.test.{ts,tsx}', 'shared/**/*.test.{ts,tsx}'],
    environment: 'node',
    // Each test file in its own process: a test may switch the zone (a
    // daylight-saving case) without touching another file.
    pool: 'forks',
    // The sync tests drive the real host program, one process per call; on a
    // busy two-core machine a call can take seconds.
    testTimeout: 30_000,
  },
});
