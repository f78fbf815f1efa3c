import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Camera, Clock, Power, Settings, ShieldAlert, Target } from 'lucide-react';
import { errorText } from '../bridge/bridge';
import { userMessage } from '../lib/errors';
import { commands } from '../bridge/commands';
import { useAuth, useSettings } from '../stores/hooks';
import { settingsStore } from '../stores/settingsStore';
import { PageHeading } from './ProjectsPage';

export const PLATFORM_TEXT = 'Desktop (WebKitGTK)';

export function formatInterval(seconds: number): string {
  if (seconds >= 60) return `${Math.round(seconds / 60)} min`;
  return `${seconds}s`;
}

function Card({ title, icon, badge, children }: { title: string; icon?: ReactNode; badge?: ReactNode; children: ReactNode }) {
  return (
    <section data-testid={`card-${title}`} className="rounded-2xl border border-line bg-white p-5">
      <div className="mb-3 flex items-center gap-2">
        {icon}
        <h2 className="flex-1 text-xs font-semibold uppercase tracking-wide text-slate-500">{title}</h2>
        {badge}
      </div>
      {children}
    </section>
  );
}

const managedBadge = (
  <span className="rounded-full bg-slate-100 px-2 py-0.5 text-xs font-medium text-slate-500">Managed by admin</span>
);

// A value given as text is cut to the row with its full text as the hover tip.
function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 py-1.5 text-sm">
      <span className="shrink-0 text-slate-500">{label}</span>
      <span
        className="min-w-0 truncate text-right font-medium text-slate-900"
        title={typeof children === 'string' ? children : undefined}
      >
        {children}
      </span>
    </div>
  );
}

// A number field whose text follows the store and commits on blur or Enter.
function NumberField(props: {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  disabled?: boolean;
  onCommit: (text: string) => void;
}) {
  const [text, setText] = useState(String(props.value));
  useEffect(() => setText(String(props.value)), [props.value]);
  return (
    <input
      type="number"
      aria-label={props.label}
      min={props.min}
      max={props.max}
      step={props.step}
      disabled={props.disabled}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => props.onCommit(text)}
      onKeyDown={(e) => e.key === 'Enter' && props.onCommit(text)}
      className="w-24 rounded-lg border border-line px-3 py-1.5 text-sm outline-none focus:border-brand disabled:bg-slate-50 disabled:text-slate-400"
    />
  );
}

export function commitGoal(text: string) {
  const hours = Number(text.trim() === '' ? NaN : text);
  if (Number.isFinite(hours) && hours > 0 && hours <= 24) settingsStore.getState().setDailyGoalHours(hours);
}

export function commitWhole(text: string, apply: (value: number) => void) {
  const value = parseInt(text, 10);
  if (!Number.isNaN(value)) apply(value);
}

export function SettingsPage() {
  const user = useAuth((s) => s.user);
  const orgName = useAuth((s) => s.orgName);
  const enabled = useSettings((s) => s.screenshotsEnabled);
  const interval = useSettings((s) => s.screenshotIntervalSeconds);
  const notify = useSettings((s) => s.notifyOnScreenshot);
  const goal = useSettings((s) => s.dailyGoalHours);
  const risk = useSettings((s) => s.securityRiskScoreThreshold);
  const streak = useSettings((s) => s.securityStreakThreshold);
  const immediate = useSettings((s) => s.securityImmediatePauseOnInjected);
  const managed = useSettings((s) => s.securityPolicyManagedByAdmin);

  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<{ success: boolean; message: string } | null>(null);
  const [startupShown, setStartupShown] = useState(true);
  const [autostart, setAutostart] = useState<boolean | null>(null);
  const [autostartBusy, setAutostartBusy] = useState(false);
  const [autostartError, setAutostartError] = useState<string | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    void settingsStore.getState().loadSettings();
    commands.getLaunchInfo().then(
      (info) => live.current && setStartupShown(info?.platform === 'windows'),
      () => {},
    );
    commands.isAutostartEnabled().then(
      (on) => live.current && typeof on === 'boolean' && setAutostart(on),
      () => {},
    );
    return () => {
      live.current = false;
    };
  }, [live]);

  const testScreenshot = async () => {
    if (testing) return;
    setTesting(true);
    setResult(null);
    try {
      const answer = (await commands.testScreenshot()) as { success?: unknown; message?: unknown } | null;
      if (live.current) setResult({ success: answer?.success === true, message: String(answer?.message ?? '') });
    } catch (error) {
      if (live.current) setResult({ success: false, message: errorText(error) ? userMessage(error) : 'Unknown error' });
    } finally {
      if (live.current) setTesting(false);
    }
  };

  const changeAutostart = async (enable: boolean) => {
    setAutostartBusy(true);
    setAutostartError(null);
    try {
      const answer = await commands.setAutostartEnabled(enable);
      if (live.current && typeof answer === 'boolean') setAutostart(answer);
    } catch (error) {
      if (live.current) setAutostartError(userMessage(error));
    } finally {
      if (live.current) setAutostartBusy(false);
    }
  };

  const store = settingsStore.getState();
  const check = 'h-4 w-4 accent-[#2563eb] disabled:opacity-50';
  return (
    <div data-testid="settings-page">
      <PageHeading title="Settings" line="Your workspace configuration" />
      <div className="flex flex-col gap-4">
        <Card title="Account">
          <Row label="Name">{`${user?.firstName ?? ''} ${user?.lastName ?? ''}`}</Row>
          <Row label="Email">{user?.email ?? ''}</Row>
          <Row label="Organization">{orgName}</Row>
        </Card>

        <Card title="Screenshots" icon={<Camera size={16} className="text-slate-500" />} badge={managedBadge}>
          <Row label="Status">
            <span className={enabled ? 'text-green-600' : 'text-red-600'}>{enabled ? 'Enabled' : 'Disabled'}</span>
          </Row>
          <Row label="Capture Interval">{formatInterval(interval)}</Row>
          <label className="flex items-center justify-between gap-4 py-2">
            <span>
              <span className="block text-sm font-medium text-slate-900">Show screenshot notifications</span>
              <span className="block text-xs text-slate-500">Saved to your account — screenshots are still captured either way.</span>
            </span>
            <input
              type="checkbox"
              aria-label="Show notification when a screenshot is captured"
              checked={notify}
              onChange={(e) => store.setNotifyOnScreenshot(e.target.checked)}
              className={check}
            />
          </label>
          <div className="mt-2 border-t border-line pt-3">
            <button
              type="button"
              disabled={testing}
              onClick={() => void testScreenshot()}
              className="text-sm font-medium text-brand hover:underline disabled:text-slate-400"
            >
              {testing ? 'Capturing…' : 'Test Screenshot Now'}
            </button>
            {result && (
              <div data-testid="test-result" className={`mt-2 text-sm ${result.success ? 'text-green-600' : 'text-red-600'}`}>
                {result.message}
              </div>
            )}
          </div>
        </Card>

        {startupShown && (
          <Card title="Startup" icon={<Power size={16} className="text-slate-500" />}>
            <label className="flex items-center justify-between gap-4 py-2">
              <span>
                <span className="block text-sm font-medium text-slate-900">Launch Vandrel when I sign in to Windows</span>
                <span className="block text-xs text-slate-500">
                  On working days, you'll be prompted to start your session 5 minutes after launch.
                </span>
              </span>
              <input
                type="checkbox"
                aria-label="Launch Vandrel when I sign in to Windows"
                checked={autostart === true}
                disabled={autostart === null || autostartBusy}
                onChange={(e) => void changeAutostart(e.target.checked)}
                className={check}
              />
            </label>
            {autostartError !== null && (
              <div className="text-sm text-red-600">{`Could not update autostart: ${autostartError}`}</div>
            )}
          </Card>
        )}

        <Card title="Daily Goal" icon={<Target size={16} className="text-slate-500" />}>
          <div className="flex items-center gap-2 text-sm text-slate-600">
            <Clock size={16} className="text-slate-400" />
            <NumberField label="Daily goal" value={goal} min={1} max={24} step={0.5} onCommit={commitGoal} />
            hours per day
          </div>
        </Card>

        <Card title="Input Security Policy" icon={<ShieldAlert size={16} className="text-red-500" />} badge={managed ? managedBadge : undefined}>
          <div className="flex items-center justify-between py-1.5 text-sm">
            <span className="text-slate-500">Risk score threshold</span>
            <span className="flex items-center gap-1">
              <NumberField
                label="Risk score threshold"
                value={risk}
                min={40}
                max={100}
                disabled={managed}
                onCommit={(text) => commitWhole(text, (v) => settingsStore.getState().setSecurityRiskScoreThreshold(v))}
              />
              %
            </span>
          </div>
          <div className="flex items-center justify-between py-1.5 text-sm">
            <span className="text-slate-500">Suspicious heartbeat streak</span>
            <NumberField
              label="Suspicious heartbeat streak"
              value={streak}
              min={1}
              max={6}
              disabled={managed}
              onCommit={(text) => commitWhole(text, (v) => settingsStore.getState().setSecurityStreakThreshold(v))}
            />
          </div>
          <label className="flex items-center justify-between py-1.5 text-sm">
            <span className="text-slate-500">Immediate pause on injected events</span>
            <input
              type="checkbox"
              aria-label="Immediate pause on injected events"
              checked={immediate}
              disabled={managed}
              onChange={(e) => store.setSecurityImmediatePauseOnInjected(e.target.checked)}
              className={check}
            />
          </label>
          <button
            type="button"
            disabled={managed}
            onClick={() => store.resetSecurityPolicyDefaults()}
            className="mt-2 text-sm font-medium text-brand hover:underline disabled:text-slate-400 disabled:no-underline"
          >
            Reset Security Policy to Defaults
          </button>
        </Card>

        <Card title="Application" icon={<Settings size={16} className="text-slate-500" />}>
          <Row label="Version">1.0.0</Row>
          <Row label="Platform">{PLATFORM_TEXT}</Row>
        </Card>
      </div>
    </div>
  );
}
