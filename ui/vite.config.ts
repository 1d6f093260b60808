import { defineConfig } from 'vite';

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
    include: ['core/**/*.test.ts', 'desktop/**/*.test.{ts,tsx}', 'phone/**/*.test.{ts,tsx}', 'shared/**/*.test.{ts,tsx}'],
    environment: 'node',
    // Each test file in its own process: a test may switch the zone (a
    // daylight-saving case) without touching another file.
    pool: 'forks',
  },
});
