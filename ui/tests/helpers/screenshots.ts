import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

/**
 * Keeps a screenshot for a person to look at when MERKABO_SCREENSHOTS names a
 * folder; does nothing otherwise, so test runs leave no files behind.
 */
export async function saveScreenshot(name: string, png: Buffer | Uint8Array): Promise<void> {
  const folder = process.env.MERKABO_SCREENSHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, name), png);
}
