import { beforeEach, describe, expect, it } from 'vitest';
import { FakeNative } from '../test/native';
import { resetSettingsStore, settingsStore } from '../stores/settingsStore';
import { commitGoal, commitWhole, formatInterval } from './SettingsPage';

beforeEach(() => {
  localStorage.clear();
  new FakeNative().install();
  resetSettingsStore();
});

describe('capture interval text', () => {
  it.each([
    [600, '10 min'],
    [720, '12 min'],
    [90, '2 min'],
    [150, '3 min'],
    [60, '1 min'],
    [59, '59s'],
    [30, '30s'],
  ])('%d seconds read %s', (seconds, text) => {
    expect(formatInterval(seconds)).toBe(text);
  });
});

describe('committing number fields', () => {
  it.each([
    ['0.5', 0.5],
    ['7.5', 7.5],
    ['24', 24],
    ['0', 8],
    ['25', 8],
    ['-3', 8],
    ['', 8],
    ['abc', 8],
  ])('goal text %j leaves the goal at %d', (text, goal) => {
    commitGoal(text);
    expect(settingsStore.getState().dailyGoalHours).toBe(goal);
  });

  it.each([
    ['75.9', 75],
    ['150', 100],
    ['30', 40],
    ['88abc', 88],
    ['abc', 70],
  ])('risk text %j stores %d', (text, stored) => {
    commitWhole(text, (v) => settingsStore.getState().setSecurityRiskScoreThreshold(v));
    expect(settingsStore.getState().securityRiskScoreThreshold).toBe(stored);
  });
});
