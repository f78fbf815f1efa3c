// The page's reading for spans: milliseconds on a clock that setting the system's date and
// time never moves (unlike Date.now(), which stays the reading for stamps, in ./now).
export function steadyNow(): number {
  return performance.now();
}
