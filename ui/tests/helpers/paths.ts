import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

/** The repository's root folder. */
export const repoRoot = resolve(here, '../../..');
/** The host binary built by CMake. */
export const hostBinary = process.env.MERKABO_BINARY ?? resolve(repoRoot, 'build/merkabo-viz');
/** The shop generator shared by every test (next to the checkout, or one level up from a worktree). */
export const makeShopScript =
  [resolve(repoRoot, '../shared/tools/make-shop.py'), resolve(repoRoot, '../../shared/tools/make-shop.py')].find((path) =>
    existsSync(path),
  ) ?? resolve(repoRoot, '../shared/tools/make-shop.py');
/** The interface build that the host embeds. */
export const uiDist = resolve(repoRoot, 'ui/dist');
