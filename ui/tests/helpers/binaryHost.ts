import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { HostInvoke } from '../../core';
import { hostBinary } from './paths';

/** True when the host binary has been built. */
export const hostBinaryExists = existsSync(hostBinary);

/**
 * The real host's command table through `merkabo-viz invoke`, plugged in where
 * the page's bridge would be: resolves with the parsed JSON result, rejects
 * with the failure text. Each call is one process with its own PROGRAMDATA.
 */
export function binaryInvoke(programData: string): HostInvoke {
  return (name, args) =>
    new Promise((resolve, reject) => {
      // The arguments go through standard input: a command-line argument holds
      // at most 128 KiB on Linux, a document can be far larger.
      const child = execFile(
        hostBinary,
        ['invoke', name, '-'],
        { env: { ...process.env, PROGRAMDATA: programData, GSETTINGS_BACKEND: 'memory' }, maxBuffer: 64 * 1024 * 1024 },
        (error, stdout, stderr) => {
          if (error) reject(stderr.trim() || error.message);
          else resolve(JSON.parse(stdout));
        },
      );
      child.stdin!.end(JSON.stringify(args));
    });
}

/** A temporary PROGRAMDATA folder, removed by the returned function. */
export function tempProgramData(): { programData: string; dataFolder: string; remove: () => void } {
  const programData = mkdtempSync(join(tmpdir(), 'merkabo-core-'));
  return {
    programData,
    dataFolder: join(programData, 'Merkabo VIZ Rari'),
    remove: () => rmSync(programData, { recursive: true, force: true }),
  };
}
