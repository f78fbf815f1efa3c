const two = (n: number) => String(n).padStart(2, '0');

function wholeSeconds(value: number | null | undefined): number {
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return 0;
  return Math.floor(value);
}

export function formatClock(seconds: number): string {
  const s = wholeSeconds(seconds);
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

export function formatDuration(seconds: number | null | undefined): string {
  const s = wholeSeconds(seconds);
  const minutes = Math.floor((s % 3600) / 60);
  if (s < 3600) return `${minutes}m`;
  return `${Math.floor(s / 3600)}h ${minutes}m`;
}

export function formatSince(at: number | null | undefined, now: number): string {
  if (at === null || at === undefined) return 'never';
  const n = Math.max(0, Math.floor((now - at) / 1000));
  if (n < 5) return 'just now';
  if (n < 60) return `${n}s ago`;
  if (n < 3600) return `${Math.floor(n / 60)}m ago`;
  return `${Math.floor(n / 3600)}h ago`;
}

export function formatIdleDuration(seconds: number): string {
  const s = wholeSeconds(seconds);
  const h = Math.floor(s / 3600);
  let m = Math.floor((s % 3600) / 60);
  if (h >= 1) {
    if (m === 0) return h === 1 ? '1 hour' : `${h} hours`;
    return `${h}h ${m}m`;
  }
  m = Math.max(1, m);
  return m === 1 ? '1 minute' : `${m} minutes`;
}

export function formatRequestDuration(seconds: number | null | undefined): string {
  const s = wholeSeconds(seconds);
  if (s === 0) return '0m';
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h > 0 && m > 0) return `${h}h ${m}m`;
  if (h > 0) return `${h}h`;
  return `${m}m`;
}
