// The processes of a window started for a test, found through /proc: the
// host (by its binary and its data root) and the web process it started, and
// how much memory one holds.

import { readdirSync, readFileSync } from 'node:fs';
import { hostBinary } from './paths';

/** The host process started for this data root (found by its environment). */
export function hostPid(programData: string): number | null {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const command = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0];
      if (command !== hostBinary) continue;
      const environment = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environment.includes(`PROGRAMDATA=${programData}`)) return Number(entry);
    } catch {
      // gone or not ours
    }
  }
  return null;
}

function children(pid: number): number[] {
  const out: number[] = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const listed = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (listed) out.push(...listed.split(/\s+/).map(Number));
    }
  } catch {
    // gone
  }
  return out;
}

/** The web process under the host (WebKitWebProcess), or null. */
export function webProcessPid(host: number): number | null {
  const queue = children(host);
  while (queue.length > 0) {
    const pid = queue.shift()!;
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('WebKitWebProces')) return pid;
    } catch {
      continue;
    }
    queue.push(...children(pid));
  }
  return null;
}

/** Resident memory of a process in MiB, or null when it is gone. */
export function residentMiB(pid: number): number | null {
  try {
    const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
    return line ? Number(line.split(/\s+/)[1]) / 1024 : null;
  } catch {
    return null;
  }
}
