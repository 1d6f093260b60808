import { defineConfig } from 'vitest/config';

// Window tests: the real program under Xvfb, driven by WebKitWebDriver (or,
// where automation changes what the program does, through real input with
// WebKit's remote inspector looking on: its client is Node's WebSocket).
export default defineConfig({
  test: {
    include: ['tests/window/**/*.test.ts'],
    environment: 'node',
    testTimeout: 90_000,
    hookTimeout: 90_000,
    fileParallelism: false,
    poolOptions: { forks: { execArgv: ['--experimental-websocket'] } },
  },
});
