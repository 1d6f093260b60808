import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

/** The repository's root folder. */
export const repoRoot = resolve(here, '../../..');
/** The host binary built by CMake. */
export const hostBinary = process.env.MERKABO_BINARY ?? resolve(repoRoot, 'build/merkabo-viz');
/**
 * The shop generator shared by every test: in MERKABO_SHARED_TOOLS, else in the
 * nearest "shared/tools" folder above the checkout (worktrees sit one level
 * deeper than the main checkout).
 */
export const makeShopScript = findSharedTool('make-shop.py');
/** The interface build that the host embeds. */
export const uiDist = resolve(repoRoot, 'ui/dist');

function findSharedTool(name: string): string {
  if (process.env.MERKABO_SHARED_TOOLS) return resolve(process.env.MERKABO_SHARED_TOOLS, name);
  for (let folder = dirname(repoRoot); ; folder = dirname(folder)) {
    const candidate = resolve(folder, 'shared/tools', name);
    if (existsSync(candidate)) return candidate;
    if (dirname(folder) === folder) return resolve(repoRoot, '../shared/tools', name);
  }
}
