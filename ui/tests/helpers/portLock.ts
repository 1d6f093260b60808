import { closeSync, openSync } from 'node:fs';
import { spawnSync } from 'node:child_process';

/**
 * Several checkouts may run their browser tests at the same time, and the
 * desktop interface only runs as such on port 1420. This waits for a lock on
 * the port and returns its release. The lock is held by a child process that
 * reads its standard input until it closes, so the lock also goes away when
 * this process dies without releasing it.
 */
export async function lockPort(port: number): Promise<() => void> {
  const path = `/tmp/merkabo-port-${port}.lock`;
  closeSync(openSync(path, 'a'));
  const { spawn } = await import('node:child_process');
  const holder = spawn('flock', ['-x', path, '-c', 'echo locked; exec cat >/dev/null'], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise<void>((resolve, reject) => {
    holder.stdout!.once('data', () => resolve());
    holder.once('exit', (code) => reject(new Error(`flock terminó con ${code}`)));
  });
  return () => {
    holder.stdin!.end();
    holder.kill('SIGKILL');
  };
}

/** True when something answers on the port. */
export function portAnswers(port: number): boolean {
  return spawnSync('bash', ['-c', `exec 3<>/dev/tcp/127.0.0.1/${port}`], { stdio: 'ignore' }).status === 0;
}
