// Units whose quantities are weighed or measured rather than counted: a sale
// or a stock correction of these takes decimals (0,75 kg), the others step by
// whole units.

const WEIGHED_UNITS = new Set(['kg', 'g', 'gr', 'l', 'lt', 'ml', 'm', 'cm', 'mt']);

/** Whether a product's unit takes decimal quantities ("kg", "lt", "m", ...). */
export function isWeighedUnit(unit: unknown): boolean {
  if (typeof unit !== 'string') return false;
  const key = unit.trim().toLowerCase().replace(/\.+$/, '');
  return WEIGHED_UNITS.has(key);
}
