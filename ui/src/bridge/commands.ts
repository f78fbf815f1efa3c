// One thin wrapper per native command, with exactly the arguments we send.
import { callCommand } from './bridge';
import type { CommandName } from './commandNames';

export type User = {
  id?: string;
  firstName?: string;
  lastName?: string;
  email?: string;
  notifyOnScreenshot?: boolean;
  [key: string]: unknown;
};
export type Membership = { organization?: { id?: string; name?: string }; role?: string; [key: string]: unknown };
export type PairingInit = { state: string; authUrl: string; interval?: number };
export type PairingResult = { user: User; memberships?: Membership[]; [key: string]: unknown };
export type Project = { id: string; name: string; isDefault?: boolean; color?: string };
export type Task = { id: string; title: string; isDefault?: boolean };
export type ActivityCounts = { fakeDetected?: boolean; mouse?: number; keyboard?: number; [key: string]: unknown };
export type LaunchInfo = { platform?: string; autostartEnabled?: boolean; launchedAtUnix?: number; wasAutostarted?: boolean; isWorkingDay?: boolean };
export type UpdateInfo = { available?: boolean; version?: string; body?: string };
export type PermissionStatus = { hasPermission?: boolean; message?: string; needsRestart?: boolean };

const none = {};

// A command of the native table by its listed name.
const call = <T>(name: CommandName, args: Record<string, unknown>) => callCommand<T>(name, args);

export const commands = {
  desktopAuthInit: () => call<PairingInit>('desktop_auth_init', { deviceName: undefined }),
  desktopAuthPoll: (pairingState: string) => call<PairingResult | null>('desktop_auth_poll', { pairingState }),
  openExternalUrl: (url: string) => call<null>('open_external_url', { url }),
  logout: () => call<null>('logout', none),
  getCurrentUser: () => call<unknown>('get_current_user', none),
  getActiveOrg: () => call<string | null>('get_active_org', none),
  setActiveOrg: (orgId: string) => call<null>('set_active_org', { orgId }),
  getProjects: () => call<unknown>('get_projects', none),
  getTasks: (projectId: string) => call<unknown>('get_tasks', { projectId }),
  startSession: (projectId: string, taskId: string) => call<unknown>('start_session', { projectId, taskId }),
  stopSession: () => call<unknown>('stop_session', none),
  pauseSession: () => call<unknown>('pause_session', none),
  resumeSession: () => call<unknown>('resume_session', none),
  getSessionElapsed: () => call<unknown>('get_session_elapsed', none),
  sendHeartbeat: () => call<unknown>('send_heartbeat', { status: 'active' }),
  updateSessionNotes: (notes: string) => call<unknown>('update_session_notes', { notes }),
  getSettings: () => call<unknown>('get_settings', none),
  getDailyStats: () => call<unknown>('get_daily_stats', none),
  getRecentScreenshots: () => call<unknown>('get_recent_screenshots', none),
  takeScreenshot: () => call<unknown>('take_screenshot', none),
  getActivityCounts: () => call<ActivityCounts>('get_activity_counts', none),
  focusMainWindow: () => call<null>('focus_main_window', none),
  setNotifyOnScreenshot: (enabled: boolean) => call<null>('set_notify_on_screenshot', { enabled }),
  updateUserPreferences: (updates: { notifyOnScreenshot: boolean }) =>
    call<unknown>('update_user_preferences', { updates }),
  getOsIdleSeconds: () => call<number | null>('get_os_idle_seconds', none),
  checkScreenRecordingPermission: () => call<PermissionStatus>('check_screen_recording_permission', none),
  requestScreenRecordingPermission: () => call<PermissionStatus>('request_screen_recording_permission', none),
  discardSessionInterval: (fromUnix: number, toUnix: number) =>
    call<unknown>('discard_session_interval', { fromUnix, toUnix }),
  getLaunchInfo: () => call<LaunchInfo>('get_launch_info', none),
  checkForUpdates: () => call<UpdateInfo | null>('check_for_updates', none),
  installUpdate: () => call<unknown>('install_update', none),
  setAutostartEnabled: (enable: boolean) => call<unknown>('set_autostart_enabled', { enable }),
  isAutostartEnabled: () => call<boolean>('is_autostart_enabled', none),
  testScreenshot: () => call<unknown>('test_screenshot', none),
  getAppActivityToday: () => call<unknown>('get_app_activity_today', { userId: null }),
  getAppActivityLocal: () => call<unknown>('get_app_activity_local', none),
  createManualTimeRequest: (request: {
    date: string;
    requestedSeconds: number;
    reason: string;
    projectId: string | null;
    taskId: string | null;
  }) => call<unknown>('create_manual_time_request', request),
  getManualTimeRequests: () => call<unknown>('get_manual_time_requests', { status: null }),
};
