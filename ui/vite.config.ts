import { defineConfig } from 'vite';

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
  },
});
