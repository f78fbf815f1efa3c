import { beforeEach, describe, expect, it } from 'vitest';
import { FakeNative, settle } from '../test/native';
import { authStore, resetAuthStore } from './authStore';
import { SECURITY_POLICY_KEY } from './policy';
import { initialSettingsFields, resetSettingsStore, settingsStore } from './settingsStore';

let native: FakeNative;
const state = () => settingsStore.getState();

beforeEach(() => {
  localStorage.clear();
  resetAuthStore();
  resetSettingsStore();
  native = new FakeNative().install();
  native.on('get_settings', () => null);
});

describe('security policy', () => {
  const stored = () => localStorage.getItem(SECURITY_POLICY_KEY);

  it.each([
    [null, [70, 2, true]],
    ['abc', [70, 2, true]],
    ['null', [70, 2, true]],
    ['{"riskScoreThreshold":10,"suspiciousStreakThreshold":9.9,"immediatePauseOnInjected":false}', [40, 6, false]],
    ['{"riskScoreThreshold":"90","suspiciousStreakThreshold":0,"immediatePauseOnInjected":"no"}', [70, 1, true]],
    ['{"riskScoreThreshold":88.7}', [88.7, 2, true]],
    ['{"riskScoreThreshold":100.5,"suspiciousStreakThreshold":3.7}', [100, 3, true]],
  ])('stored %s reads as %j', (text, [risk, streak, immediate]) => {
    if (text !== null) localStorage.setItem(SECURITY_POLICY_KEY, text);
    const fields = initialSettingsFields();
    expect([fields.securityRiskScoreThreshold, fields.securityStreakThreshold, fields.securityImmediatePauseOnInjected]).toEqual([
      risk,
      streak,
      immediate,
    ]);
  });

  it.each([
    ['setSecurityRiskScoreThreshold', 120.5, 'securityRiskScoreThreshold', 100],
    ['setSecurityRiskScoreThreshold', 39, 'securityRiskScoreThreshold', 40],
    ['setSecurityRiskScoreThreshold', 55.9, 'securityRiskScoreThreshold', 55],
    ['setSecurityStreakThreshold', 0, 'securityStreakThreshold', 1],
    ['setSecurityStreakThreshold', 7, 'securityStreakThreshold', 6],
    ['setSecurityStreakThreshold', 3.99, 'securityStreakThreshold', 3],
  ] as const)('%s(%d) holds %s at %d and stores the whole policy', (action, input, field, expected) => {
    state()[action](input);
    expect(state()[field]).toBe(expected);
    const policy = JSON.parse(stored()!);
    expect(Object.keys(policy)).toEqual(['riskScoreThreshold', 'suspiciousStreakThreshold', 'immediatePauseOnInjected']);
    expect(policy).toEqual({
      riskScoreThreshold: state().securityRiskScoreThreshold,
      suspiciousStreakThreshold: state().securityStreakThreshold,
      immediatePauseOnInjected: state().securityImmediatePauseOnInjected,
    });
  });

  it('resets to the defaults', () => {
    state().setSecurityImmediatePauseOnInjected(false);
    state().setSecurityStreakThreshold(5);
    state().resetSecurityPolicyDefaults();
    expect(stored()).toBe('{"riskScoreThreshold":70,"suspiciousStreakThreshold":2,"immediatePauseOnInjected":true}');
    expect(state().securityStreakThreshold).toBe(2);
  });
});

describe('loadSettings', () => {
  it('leaves the stored policy unlocked when the organisation sets none', async () => {
    state().setSecurityRiskScoreThreshold(80);
    native.on('get_settings', () => ({ screenshotIntervalSeconds: 300, screenshotsEnabled: false }));
    await state().loadSettings();
    expect(state()).toMatchObject({
      screenshotIntervalSeconds: 300,
      screenshotsEnabled: false,
      securityRiskScoreThreshold: 80,
      securityPolicyManagedByAdmin: false,
    });
  });

  it('takes the organisation policy key by key, clamps it, stores it and locks it', async () => {
    state().setSecurityRiskScoreThreshold(80);
    state().setSecurityImmediatePauseOnInjected(false);
    native.on('get_settings', () => ({ inputSuspiciousStreak: 9, screenshotIntervalSeconds: null }));
    await state().loadSettings();
    expect(state()).toMatchObject({
      securityStreakThreshold: 6,
      securityRiskScoreThreshold: 80,
      securityImmediatePauseOnInjected: false,
      securityPolicyManagedByAdmin: true,
      screenshotIntervalSeconds: 600,
      screenshotsEnabled: true,
    });
    expect(JSON.parse(localStorage.getItem(SECURITY_POLICY_KEY)!)).toEqual({
      riskScoreThreshold: 80,
      suspiciousStreakThreshold: 6,
      immediatePauseOnInjected: false,
    });
  });

  it('changes nothing on a null answer or a failure', async () => {
    settingsStore.setState({ screenshotIntervalSeconds: 123 });
    await state().loadSettings();
    native.on('get_settings', () => {
      throw 'offline';
    });
    await state().loadSettings();
    expect(state().screenshotIntervalSeconds).toBe(123);
  });
});

describe('notice preference', () => {
  it('reads true unless the stored text is exactly "true"', () => {
    expect(initialSettingsFields().notifyOnScreenshot).toBe(true);
    localStorage.setItem('vandrel-notify-on-screenshot', 'false');
    expect(initialSettingsFields().notifyOnScreenshot).toBe(false);
    localStorage.setItem('vandrel-notify-on-screenshot', 'yes');
    expect(initialSettingsFields().notifyOnScreenshot).toBe(false);
  });

  it('stores, pushes to both sides and updates the held user', async () => {
    native.on('set_notify_on_screenshot', () => null).on('update_user_preferences', () => ({}));
    authStore.setState({ user: { firstName: 'Ada', notifyOnScreenshot: true } });
    state().setNotifyOnScreenshot(false);
    await settle();
    expect(localStorage.getItem('vandrel-notify-on-screenshot')).toBe('false');
    expect(native.callsOf('set_notify_on_screenshot')[0].args).toEqual({ enabled: false });
    expect(native.callsOf('update_user_preferences')[0].args).toEqual({ updates: { notifyOnScreenshot: false } });
    expect(authStore.getState().user).toEqual({ firstName: 'Ada', notifyOnScreenshot: false });
  });

  it('hydrates only from a boolean and never tells the server', async () => {
    native.on('set_notify_on_screenshot', () => null);
    state().hydrateUserPreferences({ notifyOnScreenshot: 'no' as unknown as boolean });
    expect(native.calls).toHaveLength(0);
    state().hydrateUserPreferences({ notifyOnScreenshot: false });
    await settle();
    expect(state().notifyOnScreenshot).toBe(false);
    expect(native.callsOf('set_notify_on_screenshot')).toHaveLength(1);
    expect(native.callsOf('update_user_preferences')).toHaveLength(0);
  });
});
