import { spawnSync } from 'node:child_process';

// Real input on the test's X display (XTEST, through xdotool), as a user at
// the screen gives it: for what WebDriver cannot reach (GTK's own dialogs) or
// must not drive (a program started without automation).

/** Runs xdotool; its output. */
export function xdotool(...args: string[]): string {
  const run = spawnSync('xdotool', args, { encoding: 'utf8', env: process.env, timeout: 20_000 });
  if (run.error) {
    throw new Error(`xdotool no está disponible (${run.error.message}): instálalo con scripts/install-deps.sh`);
  }
  if (run.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${run.stderr.trim() || `salió con ${run.status}`}`);
  return run.stdout;
}

/** The X windows now shown whose title matches the pattern (xdotool's regular expression). */
export function visibleWindows(pattern: string): string[] {
  // Exit status 1 only says that nothing matched.
  const run = spawnSync('xdotool', ['search', '--onlyvisible', '--name', pattern], { encoding: 'utf8', timeout: 20_000 });
  if (run.error) throw new Error(`xdotool no está disponible (${run.error.message}): instálalo con scripts/install-deps.sh`);
  return run.stdout.split('\n').filter((line) => line.trim() !== '');
}

/** The pattern that matches exactly this title. */
export function exactTitle(title: string): string {
  return `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Where a window sits on the screen. */
export function windowGeometry(id: string): Rect {
  const shell = xdotool('getwindowgeometry', '--shell', id).trim();
  const values = new Map(shell.split('\n').map((line) => line.split('=') as [string, string]));
  const value = (key: string) => Number(values.get(key));
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}
