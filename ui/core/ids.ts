// Identifiers of desktop records.

interface CryptoLike {
  randomUUID?: () => string;
  getRandomValues?: <T extends ArrayBufferView | null>(array: T) => T;
}

function platformCrypto(): CryptoLike | undefined {
  const c = (globalThis as { crypto?: CryptoLike }).crypto;
  return c && typeof c === 'object' ? c : undefined;
}

function hex(bytes: Uint8Array): string {
  let out = '';
  for (const b of bytes) out += b.toString(16).padStart(2, '0');
  return out;
}

/** Random bytes from the platform's cryptographic source, or null when there is none. */
export function randomBytes(count: number): Uint8Array | null {
  const c = platformCrypto();
  if (!c || typeof c.getRandomValues !== 'function') return null;
  const bytes = new Uint8Array(count);
  c.getRandomValues(bytes);
  return bytes;
}

/**
 * A random version-4 UUID (36 lowercase characters). Pages served over plain
 * HTTP have no randomUUID but still a random source, from which the UUID is
 * built; only without any random source the fallback is the time in base 36,
 * a hyphen and eight random base-36 characters.
 */
export function newId(): string {
  const c = platformCrypto();
  if (c && typeof c.randomUUID === 'function') {
    try {
      return c.randomUUID().toLowerCase();
    } catch {
      // insecure context: fall through
    }
  }
  const bytes = randomBytes(16);
  if (bytes) {
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    const h = hex(bytes);
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
  }
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

export { hex as bytesToHex };
