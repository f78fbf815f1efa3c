// The organisation's capture settings, the capture-notice preference, the daily goal and the
// input security policy.
import { createStore } from 'zustand/vanilla';
import { commands, type User } from '../bridge/commands';
import { authStore } from './authStore';
import {
  clampRiskThreshold,
  clampStreakThreshold,
  defaultSecurityPolicy,
  isNumber,
  readNotifyPreference,
  readSecurityPolicy,
  writeNotifyPreference,
  writeSecurityPolicy,
  type SecurityPolicy,
} from './policy';
import { followWorkspace } from './workspace';

export type SettingsFields = {
  dailyGoalHours: number;
  screenshotIntervalSeconds: number;
  screenshotsEnabled: boolean;
  notifyOnScreenshot: boolean;
  securityRiskScoreThreshold: number;
  securityStreakThreshold: number;
  securityImmediatePauseOnInjected: boolean;
  securityPolicyManagedByAdmin: boolean;
};

export type SettingsActions = {
  loadSettings(): Promise<void>;
  setDailyGoalHours(hours: number): void;
  setSecurityRiskScoreThreshold(value: number): void;
  setSecurityStreakThreshold(value: number): void;
  setSecurityImmediatePauseOnInjected(flag: boolean): void;
  resetSecurityPolicyDefaults(): void;
  setNotifyOnScreenshot(flag: boolean): void;
  hydrateUserPreferences(user: User | null | undefined): void;
};

export type SettingsState = SettingsFields & SettingsActions;

export function initialSettingsFields(): SettingsFields {
  const policy = readSecurityPolicy();
  return {
    dailyGoalHours: 8,
    screenshotIntervalSeconds: 600,
    screenshotsEnabled: true,
    notifyOnScreenshot: readNotifyPreference(),
    securityRiskScoreThreshold: policy.riskScoreThreshold,
    securityStreakThreshold: policy.suspiciousStreakThreshold,
    securityImmediatePauseOnInjected: policy.immediatePauseOnInjected,
    securityPolicyManagedByAdmin: false,
  };
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

const policyOf = (s: SettingsFields): SecurityPolicy => ({
  riskScoreThreshold: s.securityRiskScoreThreshold,
  suspiciousStreakThreshold: s.securityStreakThreshold,
  immediatePauseOnInjected: s.securityImmediatePauseOnInjected,
});

const policyFields = (policy: SecurityPolicy) => ({
  securityRiskScoreThreshold: policy.riskScoreThreshold,
  securityStreakThreshold: policy.suspiciousStreakThreshold,
  securityImmediatePauseOnInjected: policy.immediatePauseOnInjected,
});

export const settingsStore = createStore<SettingsState>()((set, get) => {
  // Settings belong to one workspace; a switch while signed in brings the new one's.
  const workspace = followWorkspace(() => void get().loadSettings());

  // Each sign-in brings the user's notice preference.
  authStore.subscribe((auth, before) => {
    if (auth.isAuthenticated && !before.isAuthenticated) get().hydrateUserPreferences(auth.user);
  });

  const setPolicy = (policy: SecurityPolicy) => {
    writeSecurityPolicy(policy);
    set(policyFields(policy));
  };

  return {
    ...initialSettingsFields(),

    async loadSettings() {
      const mine = workspace.mark();
      let answer: unknown;
      try {
        answer = await commands.getSettings();
      } catch {
        return;
      }
      if (!workspace.still(mine) || !isObject(answer)) return;
      const s = get();
      const risk = answer.inputRiskScoreThreshold;
      const streak = answer.inputSuspiciousStreak;
      const immediate = answer.inputImmediatePauseInjected;
      const managed = isNumber(risk) || isNumber(streak) || typeof immediate === 'boolean';
      const policy: SecurityPolicy = {
        riskScoreThreshold: isNumber(risk) ? clampRiskThreshold(risk) : s.securityRiskScoreThreshold,
        suspiciousStreakThreshold: isNumber(streak) ? clampStreakThreshold(streak) : s.securityStreakThreshold,
        immediatePauseOnInjected: typeof immediate === 'boolean' ? immediate : s.securityImmediatePauseOnInjected,
      };
      if (managed) writeSecurityPolicy(policy);
      const interval = answer.screenshotIntervalSeconds;
      const enabled = answer.screenshotsEnabled;
      set({
        screenshotIntervalSeconds: isNumber(interval) ? interval : 600,
        screenshotsEnabled: typeof enabled === 'boolean' ? enabled : true,
        ...policyFields(policy),
        securityPolicyManagedByAdmin: managed,
      });
    },

    setDailyGoalHours(hours) {
      set({ dailyGoalHours: hours });
    },

    setSecurityRiskScoreThreshold(value) {
      setPolicy({ ...policyOf(get()), riskScoreThreshold: clampRiskThreshold(value) });
    },

    setSecurityStreakThreshold(value) {
      setPolicy({ ...policyOf(get()), suspiciousStreakThreshold: clampStreakThreshold(value) });
    },

    setSecurityImmediatePauseOnInjected(flag) {
      setPolicy({ ...policyOf(get()), immediatePauseOnInjected: flag });
    },

    resetSecurityPolicyDefaults() {
      setPolicy({ ...defaultSecurityPolicy });
    },

    setNotifyOnScreenshot(flag) {
      writeNotifyPreference(flag);
      set({ notifyOnScreenshot: flag });
      commands.setNotifyOnScreenshot(flag).catch(() => {});
      commands.updateUserPreferences({ notifyOnScreenshot: flag }).catch(() => {});
      authStore.getState().setUserNotifyOnScreenshot(flag);
    },

    hydrateUserPreferences(user) {
      if (typeof user?.notifyOnScreenshot !== 'boolean') return;
      const flag = user.notifyOnScreenshot;
      writeNotifyPreference(flag);
      set({ notifyOnScreenshot: flag });
      commands.setNotifyOnScreenshot(flag).catch(() => {});
    },
  };
});

export function resetSettingsStore() {
  settingsStore.setState(initialSettingsFields());
}
