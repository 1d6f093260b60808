// Slows down guessing of passwords at the counter, with the same rule as the
// phone server: after five failed sign-ins for one user name each further
// attempt must wait a delay that doubles with every failure (2 s, 4 s, 8 s …
// up to 5 minutes) and is refused, without looking at the password, until
// then. A success clears the name; failures are forgotten 15 minutes after
// the last one.

export const FREE_SIGN_IN_FAILURES = 5;
export const LONGEST_SIGN_IN_WAIT_MS = 300_000;
export const FORGET_SIGN_IN_FAILURES_MS = 900_000;

interface Failures {
  count: number;
  last: number;
  blockedUntil: number;
}

export interface SignInThrottle {
  /** Whole seconds the attempt must still wait (at least 1), or 0. */
  waitSeconds(key: string): number;
  failed(key: string): void;
  succeeded(key: string): void;
}

export function createSignInThrottle(now: () => number = () => Date.now()): SignInThrottle {
  const table = new Map<string, Failures>();
  const current = (key: string): Failures | undefined => {
    const failures = table.get(key);
    if (failures && now() - failures.last >= FORGET_SIGN_IN_FAILURES_MS) {
      table.delete(key);
      return undefined;
    }
    return failures;
  };
  return {
    waitSeconds(key) {
      const failures = current(key);
      if (!failures) return 0;
      const left = failures.blockedUntil - now();
      return left > 0 ? Math.max(1, Math.ceil(left / 1000)) : 0;
    },
    failed(key) {
      const at = now();
      const failures = current(key) ?? { count: 0, last: at, blockedUntil: 0 };
      failures.count += 1;
      failures.last = at;
      if (failures.count >= FREE_SIGN_IN_FAILURES) {
        const doublings = Math.min(failures.count - FREE_SIGN_IN_FAILURES + 1, 9);
        failures.blockedUntil = at + Math.min(1000 * 2 ** doublings, LONGEST_SIGN_IN_WAIT_MS);
      }
      table.set(key, failures);
    },
    succeeded(key) {
      table.delete(key);
    },
  };
}

/** The refusal of a sign-in that has to wait. */
export function waitBeforeSignIn(seconds: number): string {
  return `Demasiados intentos fallidos. Espere ${seconds} ${seconds === 1 ? 'segundo' : 'segundos'} antes de intentar de nuevo.`;
}
