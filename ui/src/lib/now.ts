// The page's one reading of the wall-clock time (stamps; spans read ./steady). Tests replace this module to pin the clock.
export function now(): number {
  return Date.now();
}
