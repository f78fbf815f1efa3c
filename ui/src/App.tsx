import { useCallback, useEffect, useState } from 'react';
import { commands } from './bridge/commands';
import { onRealtimeEvent, RealtimeEvent } from './bridge/realtime';
import { readStored, writeStored } from './bridge/storage';
import { ErrorBoundary } from './components/ErrorBoundary';
import { PermissionGate } from './components/PermissionGate';
import { Prompts } from './components/Prompts';
import { ServerEndedNotice } from './components/ServerEndedNotice';
import { Sidebar } from './components/Sidebar';
import { SplashScreen } from './components/Splash';
import { StatusFooter } from './components/StatusFooter';
import { UpdateBanner } from './components/UpdateBanner';
import { viewOf, type PageId } from './pages/registry';
import { SignInView } from './pages/SignInView';
import { authStore } from './stores/authStore';
import { useAuth, usePermission } from './stores/hooks';
import { startPermissionMonitor } from './stores/permission';
import { startPromptController } from './stores/prompts';
import { startSessionRuntime } from './stores/runtime';
import { catalogueStore } from './stores/catalogueStore';
import { sessionStore } from './stores/sessionStore';
import { settingsStore } from './stores/settingsStore';

export const AUTOSTART_KEY = 'vandrel.autostart-bootstrapped';

function CurrentPage({ page }: { page: PageId }) {
  const Page = viewOf(page)?.component;
  return Page ? <Page /> : null;
}

function MainLayout() {
  const page = useAuth((s) => s.activePage);
  return (
    <div className="h-full bg-slate-200 p-2">
      <div data-testid="main-layout" className="flex h-full overflow-hidden rounded-2xl border border-line bg-surface">
        <Prompts />
        <Sidebar />
        <div className="flex min-w-0 flex-1 flex-col">
          <main className={`flex-1 overflow-y-auto p-6 ${page === 'timer' ? 'layout-root' : ''}`}>
            <UpdateBanner />
            <ServerEndedNotice />
            {/* Keyed by page: moving to another page starts that one afresh. */}
            <ErrorBoundary
              key={page}
              actionLabel={page === 'timer' ? 'Try again' : 'Back to Timer'}
              onAction={() => authStore.getState().setPage('timer')}
            >
              <CurrentPage page={page} />
            </ErrorBoundary>
          </main>
          <StatusFooter />
        </div>
      </div>
    </div>
  );
}

// Services that live as long as the page, whatever screen shows.
function usePageServices() {
  useEffect(() => {
    const stops = [
      startPermissionMonitor(),
      startPromptController(),
      startSessionRuntime(),
      ...[RealtimeEvent.ManualTimeUpdated, RealtimeEvent.TimesheetUpdated].map((type) =>
        onRealtimeEvent(type, () => {
          if (authStore.getState().isAuthenticated) void sessionStore.getState().loadDailyStats();
        }),
      ),
      onRealtimeEvent(RealtimeEvent.SettingsUpdated, () => {
        if (authStore.getState().isAuthenticated) void settingsStore.getState().loadSettings();
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);
}

function useSignedInLoads(ready: boolean) {
  useEffect(() => {
    if (!ready) return;
    void catalogueStore.getState().loadProjects();
    void sessionStore.getState().loadDailyStats();
    const settings = settingsStore.getState();
    void settings.loadSettings();
    commands.setNotifyOnScreenshot(settings.notifyOnScreenshot).catch(() => {});
  }, [ready]);
}

// Turns start-at-login on once per installation, where the platform wants it.
function useAutostartSetup(signedIn: boolean) {
  useEffect(() => {
    if (!signedIn || readStored(AUTOSTART_KEY) !== null) return;
    let wanted = true;
    (async () => {
      const info = await commands.getLaunchInfo();
      if (!wanted) return;
      if (info?.platform === 'windows' && info.autostartEnabled === false) {
        await commands.setAutostartEnabled(true);
        if (!wanted) return;
      }
      writeStored(AUTOSTART_KEY, '1');
    })().catch(() => {});
    return () => {
      wanted = false;
    };
  }, [signedIn]);
}

export function App() {
  const [splash, setSplash] = useState(true);
  const [checked, setChecked] = useState(false);
  const signedIn = useAuth((s) => s.isAuthenticated);
  const permission = usePermission();

  useEffect(() => {
    void authStore
      .getState()
      .checkAuth()
      .finally(() => setChecked(true));
  }, []);
  usePageServices();
  useSignedInLoads(signedIn && permission === 'granted');
  useAutostartSetup(signedIn);
  const endSplash = useCallback(() => setSplash(false), []);

  if (splash) return <SplashScreen onFinished={endSplash} />;
  if (!checked) return null;
  if (signedIn && permission === 'checking') return <div data-testid="checking" className="h-full bg-surface" />;
  if (signedIn && permission === 'denied')
    return (
      <div className="h-full bg-surface">
        <PermissionGate />
      </div>
    );
  if (signedIn) return <MainLayout />;
  return <SignInView />;
}
