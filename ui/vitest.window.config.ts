import { defineConfig } from 'vitest/config';

// Window tests: the real program under Xvfb, driven by WebKitWebDriver.
export default defineConfig({
  test: {
    include: ['tests/window/**/*.test.ts'],
    environment: 'node',
    testTimeout: 90_000,
    hookTimeout: 90_000,
    fileParallelism: false,
  },
});
