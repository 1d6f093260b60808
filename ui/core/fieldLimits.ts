// How long a text and how many lines a record may have: the same table as the
// phone server's (src/common/field_limits.hpp; fieldLimits.test.ts checks
// that both agree). Texts are counted in characters, the picture in bytes of
// its data URL. Generous for a shop; they only stop one entry from growing
// the document without bound.

export const TEXT_LIMITS = {
  productName: 200,
  sku: 64,
  categoryName: 100,
  unit: 30,
  note: 1000,
  payment: 40,
  recordId: 128,
  userName: 100,
  password: 256,
  image: 1_048_576,
} as const;

export type TextLimitKey = keyof typeof TEXT_LIMITS;

/** Lines of one sale. */
export const MAX_SALE_LINES = 500;

/** Characters of a text as the limits count them (code points). */
export function textCharacters(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

/** Whether the text is within its limit. */
export function withinLimit(key: TextLimitKey, text: string): boolean {
  const length = key === 'image' ? new TextEncoder().encode(text).length : textCharacters(text);
  return length <= TEXT_LIMITS[key];
}
