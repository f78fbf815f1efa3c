import { describe, expect, it } from 'vitest';
import { activityFigures, formatActivityDuration, mergeActivityRows, pageCount, summariseApps, summariseUrls, type ActivityRow } from './activity';

const row = (startedAt: string, appName: string, extra: Partial<ActivityRow> = {}): ActivityRow => ({
  appName,
  windowTitle: `${appName} window`,
  url: null,
  category: 'app',
  startedAt,
  endedAt: startedAt,
  durationSeconds: 10,
  ...extra,
});

describe('formatActivityDuration', () => {
  it.each([
    [undefined, '0s'],
    [0, '0s'],
    [-5, '0s'],
    [59, '59s'],
    [60, '1m 0s'],
    [125, '2m 5s'],
    [3600, '1h 0m'],
    [3725, '1h 2m'],
  ])('%s reads %s', (value, text) => {
    expect(formatActivityDuration(value as number)).toBe(text);
  });
});

describe('mergeActivityRows', () => {
  it('takes the new rows as they are into an empty cache', () => {
    const fresh = [row('2026-01-05T09:00:00Z', 'A'), row('2026-01-05T10:00:00Z', 'B')];
    expect(mergeActivityRows([], fresh)).toBe(fresh);
  });

  it('replaces twins, keeps rows a later read lost, adds new ones, newest first', () => {
    const cached = [row('2026-01-05T10:00:00Z', 'A', { durationSeconds: 5 }), row('2026-01-05T08:00:00Z', 'Old')];
    const fresh = [row('2026-01-05T10:00:00Z', 'A', { durationSeconds: 50 }), row('2026-01-05T12:30:00+01:00', 'Zoned'), row('2026-01-05T12:00:00Z', 'New')];
    const merged = mergeActivityRows(cached, fresh);
    expect(merged.map((r) => [r.appName, r.durationSeconds])).toEqual([
      ['New', 10],
      ['Zoned', 10],
      ['A', 50],
      ['Old', 10],
    ]);
  });

  it('tells rows apart by app and title at the same start', () => {
    const cached = [row('2026-01-05T10:00:00Z', 'A')];
    const merged = mergeActivityRows(cached, [row('2026-01-05T10:00:00Z', 'A', { windowTitle: 'other' })]);
    expect(merged).toHaveLength(2);
  });
});

describe('summaries', () => {
  const rows = [
    row('t1', 'Code', { category: 'app', durationSeconds: 100 }),
    row('t2', 'Firefox', { category: 'browser', url: 'https://a.test', durationSeconds: 30 }),
    row('t3', 'Code', { category: 'system', durationSeconds: 20 }),
    row('t4', 'Firefox', { category: 'browser', url: 'https://a.test', durationSeconds: 40, windowTitle: 'later' }),
    row('t5', 'Firefox', { category: 'browser', url: 'https://a.test', durationSeconds: 5 }),
    row('t6', 'Code', { category: 'app', durationSeconds: 1 }),
  ];

  it('gives one app entry per app and category, largest first', () => {
    expect(summariseApps(rows)).toEqual([
      { appName: 'Code', category: 'app', durationSeconds: 101, segmentCount: 2 },
      { appName: 'Firefox', category: 'browser', durationSeconds: 75, segmentCount: 3 },
      { appName: 'Code', category: 'system', durationSeconds: 20, segmentCount: 1 },
    ]);
  });

  it('counts visits per URL with the first row title, skipping rows without a URL', () => {
    expect(summariseUrls(rows)).toEqual([
      { url: 'https://a.test', windowTitle: 'Firefox window', appName: 'Firefox', durationSeconds: 75, visitCount: 3 },
    ]);
  });

  it('falls back figure by figure when the summary lacks a key', () => {
    const figures = activityFigures({ totalSeconds: 3600, apps: null }, rows);
    expect(figures.total).toBe(3600);
    expect(figures.apps).toHaveLength(3);
    expect(figures.scale).toBe(101);
    expect(activityFigures({ totalSeconds: null, apps: [], urls: [] }, rows)).toEqual({ total: 196, apps: [], urls: [], scale: 1 });
  });

  it.each([
    [0, 7, 1],
    [7, 7, 1],
    [8, 7, 2],
    [3, 3, 1],
    [4, 3, 2],
  ])('%d rows at %d a page make %d pages', (rows, per, pages) => {
    expect(pageCount(rows, per)).toBe(pages);
  });
});
