import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { lockPort, portAnswers } from './portLock';
import { repoRoot, uiDist } from './paths';

export const previewPort = 1420;
export const previewOrigin = `http://127.0.0.1:${previewPort}`;

let server: ChildProcess | undefined;
let release: (() => void) | undefined;

/**
 * Vitest global setup: serves the built interface on 127.0.0.1:1420, where it
 * runs as the desktop application with its document in local storage.
 */
export async function setup(): Promise<void> {
  if (!existsSync(resolve(uiDist, 'index.html'))) {
    throw new Error('Falta ui/dist: compile primero (cmake --build build)');
  }
  release = await lockPort(previewPort);
  if (portAnswers(previewPort)) throw new Error(`El puerto ${previewPort} ya está ocupado`);
  server = spawn(resolve(repoRoot, 'ui/node_modules/.bin/vite'), ['preview', '--host', '127.0.0.1', '--port', String(previewPort), '--strictPort'], {
    cwd: resolve(repoRoot, 'ui'),
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const deadline = Date.now() + 20_000;
  while (!portAnswers(previewPort)) {
    if (Date.now() > deadline) throw new Error('vite preview no respondió');
    await new Promise((r) => setTimeout(r, 100));
  }
}

export async function teardown(): Promise<void> {
  server?.kill('SIGTERM');
  release?.();
}
