import { readStored, writeStored } from '../bridge/storage';

export const SECURITY_POLICY_KEY = 'vandrel-security-policy';
export const NOTIFY_KEY = 'vandrel-notify-on-screenshot';

export type SecurityPolicy = {
  riskScoreThreshold: number;
  suspiciousStreakThreshold: number;
  immediatePauseOnInjected: boolean;
};

export const defaultSecurityPolicy: SecurityPolicy = {
  riskScoreThreshold: 70,
  suspiciousStreakThreshold: 2,
  immediatePauseOnInjected: true,
};

export const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

const within = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
export const clampRiskThreshold = (value: number) => within(Math.floor(value), 40, 100);
export const clampStreakThreshold = (value: number) => within(Math.floor(value), 1, 6);

export function readSecurityPolicy(): SecurityPolicy {
  const text = readStored(SECURITY_POLICY_KEY);
  if (text === null) return { ...defaultSecurityPolicy };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { ...defaultSecurityPolicy };
  }
  if (parsed === null || typeof parsed !== 'object') return { ...defaultSecurityPolicy };
  const stored = parsed as Record<string, unknown>;
  return {
    // A stored risk threshold is only held to its range; the streak is also rounded down.
    riskScoreThreshold: isNumber(stored.riskScoreThreshold)
      ? within(stored.riskScoreThreshold, 40, 100)
      : defaultSecurityPolicy.riskScoreThreshold,
    suspiciousStreakThreshold: isNumber(stored.suspiciousStreakThreshold)
      ? clampStreakThreshold(stored.suspiciousStreakThreshold)
      : defaultSecurityPolicy.suspiciousStreakThreshold,
    immediatePauseOnInjected:
      typeof stored.immediatePauseOnInjected === 'boolean'
        ? stored.immediatePauseOnInjected
        : defaultSecurityPolicy.immediatePauseOnInjected,
  };
}

export function writeSecurityPolicy(policy: SecurityPolicy) {
  // Key order is part of the stored form.
  writeStored(
    SECURITY_POLICY_KEY,
    JSON.stringify({
      riskScoreThreshold: policy.riskScoreThreshold,
      suspiciousStreakThreshold: policy.suspiciousStreakThreshold,
      immediatePauseOnInjected: policy.immediatePauseOnInjected,
    }),
  );
}

export function readNotifyPreference(): boolean {
  const text = readStored(NOTIFY_KEY);
  return text === null ? true : text === 'true';
}

export function writeNotifyPreference(enabled: boolean) {
  writeStored(NOTIFY_KEY, enabled ? 'true' : 'false');
}
