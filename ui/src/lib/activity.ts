// Figures of the Activity page, computed from local rows when the server has none.

export type ActivityRow = {
  appName: string;
  windowTitle: string;
  url: string | null;
  category: string;
  startedAt: string;
  endedAt: string;
  durationSeconds: number;
};
export type AppEntry = { appName: string; category: string; durationSeconds: number; segmentCount: number };
export type UrlEntry = { url: string; windowTitle: string; appName: string; durationSeconds: number; visitCount: number };
export type ActivitySummary = { totalSeconds?: number | null; apps?: AppEntry[] | null; urls?: UrlEntry[] | null };

export function formatActivityDuration(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '0s';
  const s = Math.floor(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const rest = s % 60;
  if (h >= 1) return `${h}h ${m}m`;
  if (m >= 1) return `${m}m ${rest}s`;
  return `${rest}s`;
}

const rowKey = (row: ActivityRow) => JSON.stringify([row.startedAt, row.appName, row.windowTitle]);
const timeOf = (row: ActivityRow) => {
  const t = Date.parse(row.startedAt);
  return Number.isNaN(t) ? -Infinity : t;
};

export function mergeActivityRows(cached: ActivityRow[], fresh: ActivityRow[]): ActivityRow[] {
  if (cached.length === 0) return fresh;
  const freshByKey = new Map(fresh.map((row) => [rowKey(row), row]));
  const merged = cached.map((row) => {
    const key = rowKey(row);
    const twin = freshByKey.get(key);
    if (twin) freshByKey.delete(key);
    return twin ?? row;
  });
  merged.push(...freshByKey.values());
  // Array sort is stable, so equal times keep their order.
  return merged.sort((a, b) => timeOf(b) - timeOf(a));
}

const byDurationDesc = <T extends { durationSeconds: number }>(list: T[]) =>
  list.sort((a, b) => b.durationSeconds - a.durationSeconds);
const seconds = (row: ActivityRow) => (typeof row.durationSeconds === 'number' ? row.durationSeconds : 0);

export function summariseApps(rows: ActivityRow[]): AppEntry[] {
  const entries = new Map<string, AppEntry>();
  for (const row of rows) {
    const key = JSON.stringify([row.appName, row.category]);
    const entry = entries.get(key);
    if (entry) {
      entry.durationSeconds += seconds(row);
      entry.segmentCount += 1;
    } else {
      entries.set(key, { appName: row.appName, category: row.category, durationSeconds: seconds(row), segmentCount: 1 });
    }
  }
  return byDurationDesc([...entries.values()]);
}

export function summariseUrls(rows: ActivityRow[]): UrlEntry[] {
  const entries = new Map<string, UrlEntry>();
  for (const row of rows) {
    if (!row.url) continue;
    const entry = entries.get(row.url);
    if (entry) {
      entry.durationSeconds += seconds(row);
      entry.visitCount += 1;
    } else {
      entries.set(row.url, { url: row.url, windowTitle: row.windowTitle, appName: row.appName, durationSeconds: seconds(row), visitCount: 1 });
    }
  }
  return byDurationDesc([...entries.values()]);
}

const present = (summary: ActivitySummary | null, key: keyof ActivitySummary) =>
  summary !== null && summary[key] !== undefined && summary[key] !== null;

export function activityFigures(summary: ActivitySummary | null, rows: ActivityRow[]) {
  const total = present(summary, 'totalSeconds')
    ? (summary!.totalSeconds as number)
    : rows.reduce((sum, row) => sum + seconds(row), 0);
  const apps = present(summary, 'apps') ? (summary!.apps as AppEntry[]) : summariseApps(rows);
  const urls = present(summary, 'urls') ? (summary!.urls as UrlEntry[]) : summariseUrls(rows);
  const largest = Math.max(0, ...apps.map((a) => (typeof a.durationSeconds === 'number' ? a.durationSeconds : 0)));
  return { total, apps, urls, scale: largest > 0 ? largest : 1 };
}

export function pageCount(rows: number, perPage: number) {
  return Math.max(1, Math.ceil(rows / perPage));
}
