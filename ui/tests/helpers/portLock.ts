import { closeSync, openSync } from 'node:fs';
import { spawnSync } from 'node:child_process';

/**
 * Several checkouts may run their browser tests at the same time, and the
 * desktop interface only runs as such on port 1420. This waits for a lock on
 * the port (an flock held by a sleeping child process) and returns its release.
 */
export async function lockPort(port: number): Promise<() => void> {
  const path = `/tmp/merkabo-port-${port}.lock`;
  closeSync(openSync(path, 'a'));
  const { spawn } = await import('node:child_process');
  // flock holds the lock itself (-o keeps it out of the child), so killing it
  // releases the lock at once. The child only waits: it ends, and with it
  // flock and the lock, when this process or flock goes away, so a run stopped
  // by a time-out never leaves other checkouts waiting.
  const watch = `echo locked; while kill -0 ${process.pid} 2>/dev/null && kill -0 $PPID 2>/dev/null; do sleep 1; done`;
  const holder = spawn('flock', ['-o', '-x', path, '-c', watch], { stdio: ['ignore', 'pipe', 'ignore'] });
  await new Promise<void>((resolve, reject) => {
    holder.stdout!.once('data', () => resolve());
    holder.once('exit', (code) => reject(new Error(`flock terminó con ${code}`)));
  });
  return () => {
    holder.kill('SIGKILL');
  };
}

/** True when something answers on the port. */
export function portAnswers(port: number): boolean {
  return spawnSync('bash', ['-c', `exec 3<>/dev/tcp/127.0.0.1/${port}`], { stdio: 'ignore' }).status === 0;
}
