// Run under far-apart time zones (the suite sets TZ): every expectation is
// built from local calendar parts, so it must hold in each.
import { describe, expect, it } from 'vitest';
import { dayLabel, formatCalendarDate, groupByDay, timeText, todayLocalDate } from './dates';

const local = (y: number, m: number, d: number, h = 12, min = 0, s = 0) => new Date(y, m - 1, d, h, min, s).getTime();
const iso = (ms: number) => new Date(ms).toISOString();

describe('day labels', () => {
  const now = local(2026, 3, 1, 0, 30);
  it.each([
    ['the same local day, just after midnight', iso(local(2026, 3, 1, 0, 1)), 'Today'],
    ['late on the day before', iso(local(2026, 2, 28, 23, 59)), 'Yesterday'],
    ['early on the day before', iso(local(2026, 2, 28, 0, 0)), 'Yesterday'],
    ['missing', undefined, 'Earlier'],
    ['unreadable', 'not a date', 'Earlier'],
  ])('%s', (_name, capturedAt, label) => {
    expect(dayLabel(capturedAt, now)).toBe(label);
  });

  it('shows an older day as the short month and day', () => {
    const old = local(2026, 2, 26);
    expect(dayLabel(iso(old), now)).toBe(new Date(old).toLocaleDateString(undefined, { month: 'short', day: 'numeric' }));
  });

  it('reads the offset in the text, whatever the zone of the computer', () => {
    const at = local(2026, 3, 1, 9, 5, 7);
    expect(timeText(iso(at))).toBe(new Date(at).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' }));
    expect(timeText(undefined)).toBe('');
  });
});

describe('grouping', () => {
  it('keeps groups in order of first appearance and captures in list order', () => {
    const now = local(2026, 3, 10, 18);
    const list = [
      { id: 'a', capturedAt: iso(local(2026, 3, 10, 9)) },
      { id: 'b', capturedAt: iso(local(2026, 3, 9, 23)) },
      { id: 'c' },
      { id: 'd', capturedAt: iso(local(2026, 3, 10, 8)) },
      { id: 'e', capturedAt: iso(local(2026, 3, 7, 8)) },
    ];
    const groups = groupByDay(list, now);
    expect(groups.map((g) => [g.label, g.items.map((i) => i.id)])).toEqual([
      ['Today', ['a', 'd']],
      ['Yesterday', ['b']],
      ['Earlier', ['c']],
      [dayLabel(list[4].capturedAt, now), ['e']],
    ]);
  });
});

describe('calendar dates', () => {
  it('builds today from the local calendar', () => {
    expect(todayLocalDate(local(2026, 1, 5, 0, 0, 1))).toBe('2026-01-05');
    expect(todayLocalDate(local(2026, 12, 31, 23, 59, 59))).toBe('2026-12-31');
  });

  it.each([
    ['2025-01-05', 'Jan 5, 2025'],
    ['2024-12-31', 'Dec 31, 2024'],
    ['2026-02-28T00:00:00Z', 'Feb 28, 2026'],
    ['garbage', 'garbage'],
  ])('%s reads %s in every zone', (date, text) => {
    expect(formatCalendarDate(date)).toBe(text);
  });
});
