import { execFileSync } from 'node:child_process';
import { makeShopScript } from './paths';

export type ShopPreset = 'tiny' | 'small' | 'medium' | 'large';

/**
 * A realistic shop document as compact JSON text, made by the shared
 * generator (accounts admin/admin1234 and vendedor/vende1234).
 */
export function makeShopText(options: { preset?: ShopPreset; products?: number; photos?: number; days?: number; seed?: number } = {}): string {
  const args = [makeShopScript];
  if (options.products !== undefined) {
    args.push('--products', String(options.products));
    if (options.photos !== undefined) args.push('--photos', String(options.photos));
    if (options.days !== undefined) args.push('--days', String(options.days));
  } else {
    args.push('--preset', options.preset ?? 'tiny');
  }
  args.push('--seed', String(options.seed ?? 7));
  return execFileSync('python3', args, { encoding: 'utf8', maxBuffer: 512 * 1024 * 1024 });
}
