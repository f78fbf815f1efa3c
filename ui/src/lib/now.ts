// The page stores' one reading of the time. Tests replace this module to pin the clock.
export function now(): number {
  return Date.now();
}
