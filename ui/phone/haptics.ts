/** A short vibration where the phone offers one; failures are ignored. */
export function haptic(pattern: number | number[] = 15): void {
  try {
    if (typeof navigator !== 'undefined' && typeof navigator.vibrate === 'function') navigator.vibrate(pattern);
  } catch {
    // No vibration on this device.
  }
}
