import { describe, expect, it } from 'vitest';
import { formatClock, formatDuration, formatIdleDuration, formatRequestDuration, formatSince } from './format';

describe('formatClock', () => {
  it.each([
    [0, '00:00:00'],
    [9, '00:00:09'],
    [600, '00:10:00'],
    [3599, '00:59:59'],
    [3600, '01:00:00'],
    [86_399, '23:59:59'],
    [360_000, '100:00:00'],
    [-5, '00:00:00'],
  ])('%d seconds read %s', (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });
});

describe('formatDuration', () => {
  it.each([
    [null, '0m'],
    [undefined, '0m'],
    [0, '0m'],
    [-30, '0m'],
    [59, '0m'],
    [60, '1m'],
    [100, '1m'],
    [3599, '59m'],
    [3600, '1h 0m'],
    [4200, '1h 10m'],
    [7322, '2h 2m'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(formatDuration(seconds as number | null)).toBe(text);
  });
});

describe('formatSince', () => {
  const now = 1_700_000_000_000;
  it.each([
    [null, 'never'],
    [now, 'just now'],
    [now - 4_000, 'just now'],
    [now + 60_000, 'just now'],
    [now - 5_000, '5s ago'],
    [now - 59_999, '59s ago'],
    [now - 75_000, '1m ago'],
    [now - 3_599_000, '59m ago'],
    [now - 3_600_000, '1h ago'],
    [now - (2 * 3600 + 600) * 1000, '2h ago'],
  ])('%s reads %s', (at, text) => {
    expect(formatSince(at, now)).toBe(text);
  });
});

describe('formatIdleDuration', () => {
  it.each([
    [0, '1 minute'],
    [59, '1 minute'],
    [120, '2 minutes'],
    [601, '10 minutes'],
    [3600, '1 hour'],
    [7200, '2 hours'],
    [3900, '1h 5m'],
  ])('%d seconds read %s', (seconds, text) => {
    expect(formatIdleDuration(seconds)).toBe(text);
  });
});

describe('formatRequestDuration', () => {
  it.each([
    [undefined, '0m'],
    [0, '0m'],
    [-60, '0m'],
    [59, '0m'],
    [1800, '30m'],
    [3600, '1h'],
    [5400, '1h 30m'],
    [7200, '2h'],
    [86_400, '24h'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(formatRequestDuration(seconds as number)).toBe(text);
  });
});
