// One thin wrapper per native command, with exactly the arguments we send.
import { callCommand } from './bridge';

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

export const commands = {
  desktopAuthInit: () => callCommand<PairingInit>('desktop_auth_init', { deviceName: undefined }),
  desktopAuthPoll: (pairingState: string) => callCommand<PairingResult | null>('desktop_auth_poll', { pairingState }),
  openExternalUrl: (url: string) => callCommand<null>('open_external_url', { url }),
  logout: () => callCommand<null>('logout', none),
  getCurrentUser: () => callCommand<unknown>('get_current_user', none),
  getActiveOrg: () => callCommand<string | null>('get_active_org', none),
  setActiveOrg: (orgId: string) => callCommand<null>('set_active_org', { orgId }),
  getProjects: () => callCommand<unknown>('get_projects', none),
  getTasks: (projectId: string) => callCommand<unknown>('get_tasks', { projectId }),
  startSession: (projectId: string, taskId: string) => callCommand<unknown>('start_session', { projectId, taskId }),
  stopSession: () => callCommand<unknown>('stop_session', none),
  pauseSession: () => callCommand<unknown>('pause_session', none),
  resumeSession: () => callCommand<unknown>('resume_session', none),
  getSessionElapsed: () => callCommand<unknown>('get_session_elapsed', none),
  sendHeartbeat: () => callCommand<unknown>('send_heartbeat', { status: 'active' }),
  updateSessionNotes: (notes: string) => callCommand<unknown>('update_session_notes', { notes }),
  getSettings: () => callCommand<unknown>('get_settings', none),
  getDailyStats: () => callCommand<unknown>('get_daily_stats', none),
  getRecentScreenshots: () => callCommand<unknown>('get_recent_screenshots', none),
  takeScreenshot: () => callCommand<unknown>('take_screenshot', none),
  getActivityCounts: () => callCommand<ActivityCounts>('get_activity_counts', none),
  focusMainWindow: () => callCommand<null>('focus_main_window', none),
  setNotifyOnScreenshot: (enabled: boolean) => callCommand<null>('set_notify_on_screenshot', { enabled }),
  updateUserPreferences: (updates: { notifyOnScreenshot: boolean }) =>
    callCommand<unknown>('update_user_preferences', { updates }),
  getOsIdleSeconds: () => callCommand<number | null>('get_os_idle_seconds', none),
  checkScreenRecordingPermission: () => callCommand<PermissionStatus>('check_screen_recording_permission', none),
  requestScreenRecordingPermission: () => callCommand<PermissionStatus>('request_screen_recording_permission', none),
  discardSessionInterval: (fromUnix: number, toUnix: number) =>
    callCommand<unknown>('discard_session_interval', { fromUnix, toUnix }),
  getLaunchInfo: () => callCommand<LaunchInfo>('get_launch_info', none),
  checkForUpdates: () => callCommand<UpdateInfo | null>('check_for_updates', none),
  installUpdate: () => callCommand<unknown>('install_update', none),
  setAutostartEnabled: (enable: boolean) => callCommand<unknown>('set_autostart_enabled', { enable }),
  isAutostartEnabled: () => callCommand<boolean>('is_autostart_enabled', none),
  testScreenshot: () => callCommand<unknown>('test_screenshot', none),
  getAppActivityToday: () => callCommand<unknown>('get_app_activity_today', { userId: null }),
  getAppActivityLocal: () => callCommand<unknown>('get_app_activity_local', none),
  createManualTimeRequest: (request: {
    date: string;
    requestedSeconds: number;
    reason: string;
    projectId: string | null;
    taskId: string | null;
  }) => callCommand<unknown>('create_manual_time_request', request),
  getManualTimeRequests: () => callCommand<unknown>('get_manual_time_requests', { status: null }),
};
