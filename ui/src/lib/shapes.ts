// The backend's lists reach the views only in the shape the views read. An entry the page
// cannot use at all is left out; a field of the wrong type falls back to what a missing one
// shows, so one odd entry never takes the window down with it.
import type { Membership, Project, Task, User } from '../bridge/commands';
import type { ActivityRow, ActivitySummary, AppEntry, UrlEntry } from './activity';

export const UNNAMED_PROJECT = 'Unnamed project';
export const UNTITLED_TASK = 'Untitled task';
export const UNKNOWN_APP = '(unknown)';

type Entry = Record<string, unknown>;

export const isEntry = (value: unknown): value is Entry =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

const text = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);
const seconds = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const hasId = (entry: Entry): entry is Entry & { id: string } => typeof entry.id === 'string' && entry.id !== '';

// Entries of a list answer; anything else counts as an empty list.
const entriesOf = (answer: unknown): Entry[] => (Array.isArray(answer) ? answer.filter(isEntry) : []);

// Without an id a project cannot be chosen, started against or expanded.
export function projectList(answer: unknown): Project[] {
  return entriesOf(answer)
    .filter(hasId)
    .map((entry) => ({
      id: entry.id,
      name: text(entry.name, UNNAMED_PROJECT),
      ...(typeof entry.color === 'string' ? { color: entry.color } : {}),
      ...(typeof entry.isDefault === 'boolean' ? { isDefault: entry.isDefault } : {}),
    }));
}

export function taskList(answer: unknown): Task[] {
  return entriesOf(answer)
    .filter(hasId)
    .map((entry) => ({
      id: entry.id,
      title: text(entry.title, UNTITLED_TASK),
      ...(typeof entry.isDefault === 'boolean' ? { isDefault: entry.isDefault } : {}),
    }));
}

export type ScreenshotEntry = { id: string; capturedAt: string; thumbnailPath: string | null };

// A capture without a readable time is listed under "Earlier"; without a thumbnail it shows
// the camera placeholder, as the page does for those already.
export function screenshotList(answer: unknown): ScreenshotEntry[] | null {
  if (!Array.isArray(answer)) return null;
  return entriesOf(answer).map((entry) => ({
    id: text(entry.id, ''),
    capturedAt: text(entry.capturedAt, ''),
    thumbnailPath: typeof entry.thumbnailPath === 'string' && entry.thumbnailPath !== '' ? entry.thumbnailPath : null,
  }));
}

function appEntry(entry: Entry): AppEntry {
  return {
    appName: text(entry.appName, UNKNOWN_APP),
    category: text(entry.category, ''),
    durationSeconds: seconds(entry.durationSeconds),
    segmentCount: seconds(entry.segmentCount),
  };
}

function urlEntry(entry: Entry): UrlEntry {
  return {
    url: text(entry.url, ''),
    windowTitle: text(entry.windowTitle, ''),
    appName: text(entry.appName, UNKNOWN_APP),
    durationSeconds: seconds(entry.durationSeconds),
    visitCount: seconds(entry.visitCount),
  };
}

// A part of the summary in the wrong shape counts as absent, so the page computes it from the
// local rows instead.
export function activitySummary(answer: unknown): ActivitySummary | null {
  if (!isEntry(answer)) return null;
  const summary: ActivitySummary = {};
  if (typeof answer.totalSeconds === 'number' && Number.isFinite(answer.totalSeconds)) summary.totalSeconds = answer.totalSeconds;
  if (Array.isArray(answer.apps)) summary.apps = entriesOf(answer.apps).map(appEntry);
  if (Array.isArray(answer.urls)) summary.urls = entriesOf(answer.urls).map(urlEntry);
  return summary;
}

export function activityRows(answer: unknown): ActivityRow[] {
  return entriesOf(answer).map((entry) => ({
    appName: text(entry.appName, UNKNOWN_APP),
    windowTitle: text(entry.windowTitle, ''),
    url: typeof entry.url === 'string' ? entry.url : null,
    category: text(entry.category, ''),
    startedAt: text(entry.startedAt, ''),
    endedAt: text(entry.endedAt, ''),
    durationSeconds: seconds(entry.durationSeconds),
  }));
}

export type RequestEntry = {
  id: string;
  date: string;
  requestedSeconds: number;
  reason: string;
  status: string;
  project: { name: string } | null;
  task: { title: string } | null;
  reviewNotes: string | null;
};

export function manualRequestList(answer: unknown): RequestEntry[] {
  return entriesOf(answer).map((entry) => ({
    id: text(entry.id, ''),
    date: text(entry.date, ''),
    requestedSeconds: seconds(entry.requestedSeconds),
    reason: text(entry.reason, ''),
    status: text(entry.status, 'pending'),
    project: isEntry(entry.project) ? { name: text(entry.project.name, UNNAMED_PROJECT) } : null,
    task: isEntry(entry.task) ? { title: text(entry.task.title, UNTITLED_TASK) } : null,
    reviewNotes: typeof entry.reviewNotes === 'string' ? entry.reviewNotes : null,
  }));
}

// A membership without an organisation id still shows; choosing it passes an empty id.
export function membershipList(answer: unknown): Membership[] {
  return entriesOf(answer).map((entry) => {
    const org = isEntry(entry.organization) ? entry.organization : null;
    return {
      ...(org
        ? {
            organization: {
              ...(typeof org.id === 'string' ? { id: org.id } : {}),
              ...(typeof org.name === 'string' ? { name: org.name } : {}),
            },
          }
        : {}),
      ...(typeof entry.role === 'string' ? { role: entry.role } : {}),
    };
  });
}

// The user as the backend gives it, with the name and address fields the views show held to text.
export function userOf(value: unknown): User | null {
  if (!isEntry(value)) return null;
  const user: User = { ...value };
  for (const key of ['id', 'firstName', 'lastName', 'email'] as const) {
    if (key in user && typeof user[key] !== 'string') delete user[key];
  }
  return user;
}
