import { defineConfig } from 'vitest/config';

// Browser tests: the built interface in Debian's Chromium on 127.0.0.1:1420.
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    globalSetup: ['tests/helpers/previewServer.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
