import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Activity, AppWindow, ChevronLeft, ChevronRight, Globe, RefreshCw, Sparkles, type LucideIcon } from 'lucide-react';
import { holdSubscription } from '../bridge/bridge';
import { commands } from '../bridge/commands';
import {
  activityFigures,
  formatActivityDuration,
  mergeActivityRows,
  pageCount,
  type ActivityRow,
  type ActivitySummary,
} from '../lib/activity';
import { now } from '../lib/now';
import { activityRows, activitySummary } from '../lib/shapes';

export const FRESH_MS = 10_000;
export const ACTIVITY_REFRESH_MS = 30_000;
const PER_PAGE = { apps: 3, urls: 3, rows: 7 } as const;

// Kept for the life of the page, across visits, sign-outs and workspace changes.
export const activityCache: { summary: ActivitySummary | null; local: ActivityRow[]; lastFetched: number } = {
  summary: null,
  local: [],
  lastFetched: 0,
};

const CATEGORY_LOOK: Record<string, string> = {
  browser: 'bg-blue-50 text-blue-700',
  app: 'bg-green-50 text-green-700',
  system: 'bg-slate-100 text-slate-600',
  idle: 'bg-amber-50 text-amber-700',
};

function ListPager(props: { first: number; last: number; count: number; page: number; pages: number; onPage: (page: number) => void }) {
  return (
    <div data-testid="pager" className="mt-3 flex items-center justify-between text-xs text-slate-500">
      <span data-testid="pager-range">{`${props.first}–${props.last} of ${props.count}`}</span>
      <span className="flex items-center gap-2">
        <button type="button" aria-label="Previous page" disabled={props.page === 0} onClick={() => props.onPage(props.page - 1)} className="rounded p-1 hover:bg-slate-100 disabled:opacity-40">
          <ChevronLeft size={14} />
        </button>
        <span data-testid="pager-page">{`${props.page + 1} / ${props.pages}`}</span>
        <button type="button" aria-label="Next page" disabled={props.page >= props.pages - 1} onClick={() => props.onPage(props.page + 1)} className="rounded p-1 hover:bg-slate-100 disabled:opacity-40">
          <ChevronRight size={14} />
        </button>
      </span>
    </div>
  );
}

function usePaged<T>(list: T[], perPage: number) {
  const [page, setPage] = useState(0);
  const pages = pageCount(list.length, perPage);
  const current = Math.min(page, pages - 1);
  const start = current * perPage;
  return {
    rows: list.slice(start, start + perPage),
    pager: { first: list.length === 0 ? 0 : start + 1, last: Math.min(start + perPage, list.length), count: list.length, page: current, pages, onPage: setPage },
  };
}

function Panel(props: { testId: string; title: string; icon: LucideIcon; empty: [string, string] | null; children: ReactNode; className?: string }) {
  const Icon = props.icon;
  return (
    <section data-testid={props.testId} className={`rounded-2xl border border-line bg-white p-5 ${props.className ?? ''}`}>
      <h2 className="mb-3 flex items-center gap-2 text-sm font-semibold text-slate-900">
        <Icon size={16} className="text-slate-500" /> {props.title}
      </h2>
      {props.empty ? (
        <div className="flex flex-col items-center gap-1 py-6 text-center">
          <Icon size={24} className="text-slate-300" />
          <div className="text-sm font-medium text-slate-700">{props.empty[0]}</div>
          <div className="text-xs text-slate-500">{props.empty[1]}</div>
        </div>
      ) : (
        props.children
      )}
    </section>
  );
}

const startTime = (startedAt: string) => {
  const date = new Date(startedAt);
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
};

export function ActivityPage() {
  const [shown, setShown] = useState({ summary: activityCache.summary, local: activityCache.local });
  const [loading, setLoading] = useState(false);
  const live = useRef(true);

  const refresh = useCallback(async () => {
    if (activityCache.local.length === 0 && activityCache.summary === null) setLoading(true);
    const [summary, rows] = await Promise.all([
      commands.getAppActivityToday().then(activitySummary, () => null),
      commands.getAppActivityLocal().then(activityRows, () => [] as ActivityRow[]),
    ]);
    activityCache.local = mergeActivityRows(activityCache.local, rows);
    if (summary !== null) activityCache.summary = summary;
    activityCache.lastFetched = now();
    if (live.current) {
      setShown({ summary: activityCache.summary, local: activityCache.local });
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    live.current = true;
    if (now() - activityCache.lastFetched > FRESH_MS || activityCache.local.length === 0) void refresh();
    const timer = setInterval(() => void refresh(), ACTIVITY_REFRESH_MS);
    const stop = holdSubscription('app-activity-segment', () => void refresh());
    return () => {
      live.current = false;
      clearInterval(timer);
      stop();
    };
  }, [refresh]);

  const { total, apps, urls, scale } = activityFigures(shown.summary, shown.local);
  const appPages = usePaged(apps, PER_PAGE.apps);
  const urlPages = usePaged(urls, PER_PAGE.urls);
  const rowPages = usePaged(shown.local, PER_PAGE.rows);
  const nothing = apps.length === 0 && urls.length === 0 && shown.local.length === 0;

  return (
    <div data-testid="activity-page">
      <div className="mb-5 flex items-start justify-between">
        <div>
          <h1 className="text-2xl font-bold text-slate-900">App &amp; Web Activity</h1>
          <p data-testid="activity-total" className="mt-1 text-sm text-slate-500">{`Today · ${formatActivityDuration(total)} tracked`}</p>
        </div>
        <button
          type="button"
          onClick={() => void refresh()}
          className="flex items-center gap-2 rounded-lg border border-line bg-white px-3 py-2 text-sm font-medium text-slate-700 hover:bg-slate-50"
        >
          <RefreshCw size={16} className={loading ? 'animate-spin' : ''} /> Refresh
        </button>
      </div>
      {nothing ? (
        <section data-testid="activity-empty" className="rounded-2xl border border-line bg-white p-8 text-center">
          <Sparkles size={28} className="mx-auto text-brand" />
          <h2 className="mt-2 font-semibold text-slate-900">No activity yet today</h2>
          <p className="mt-1 text-sm text-slate-500">
            Start a timer and your active apps, visited URLs, and recent segments will start showing up here automatically.
          </p>
          <div className="mt-5 grid grid-cols-3 gap-3 text-left">
            {[
              ['Apps', 'See which apps you used and for how long.'],
              ['URLs', 'Track web pages visited during a session.'],
              ['Segments', 'Get a live timeline of every app switch.'],
            ].map(([title, line]) => (
              <div key={title} className="rounded-xl bg-slate-50 p-3">
                <div className="text-sm font-medium text-slate-800">{title}</div>
                <div className="text-xs text-slate-500">{line}</div>
              </div>
            ))}
          </div>
        </section>
      ) : (
        <>
          <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
            <Panel
              testId="top-apps"
              title="Top apps"
              icon={AppWindow}
              empty={apps.length === 0 ? ['No apps tracked yet', 'Start a session and switch between apps to see them here.'] : null}
            >
              <ul className="flex flex-col gap-3">
                {appPages.rows.map((app, i) => (
                  <li key={`${app.appName}-${app.category}-${i}`} data-testid="app-row">
                    <div className="flex items-center gap-2 text-sm">
                      <span className="min-w-0 truncate font-medium text-slate-900" title={app.appName}>
                        {app.appName}
                      </span>
                      <span className={`shrink-0 rounded px-1.5 py-0.5 text-[10px] font-semibold uppercase ${CATEGORY_LOOK[app.category] ?? CATEGORY_LOOK.app}`}>
                        {app.category}
                      </span>
                      <span className="flex-1" />
                      <span className="shrink-0 font-mono text-xs text-slate-600">{formatActivityDuration(app.durationSeconds)}</span>
                    </div>
                    <div className="mt-1 h-1.5 rounded-full bg-slate-100">
                      <div data-testid="app-bar" className="h-full rounded-full bg-brand-bar" style={{ width: `${Math.max(2, (app.durationSeconds / scale) * 100)}%` }} />
                    </div>
                    <div className="mt-1 text-xs text-slate-400">{`${app.segmentCount} ${app.segmentCount === 1 ? 'segment' : 'segments'}`}</div>
                  </li>
                ))}
              </ul>
              {apps.length > PER_PAGE.apps && <ListPager {...appPages.pager} />}
            </Panel>
            <Panel
              testId="top-urls"
              title="Top pages / URLs"
              icon={Globe}
              empty={urls.length === 0 ? ['No browser activity', 'Visited pages will appear here when you browse during a session.'] : null}
            >
              <ul className="flex flex-col gap-3">
                {urlPages.rows.map((entry, i) => (
                  <li key={`${entry.url}-${i}`} data-testid="url-row" className="flex items-center gap-2 text-sm">
                    <div className="min-w-0 flex-1">
                      <div className="truncate font-medium text-slate-900" title={entry.url || entry.windowTitle || undefined}>
                        {entry.url || entry.windowTitle || '(unknown)'}
                      </div>
                      <div className="truncate text-xs text-slate-500" title={entry.appName}>
                        {`${entry.appName} · ${entry.visitCount} ${entry.visitCount === 1 ? 'visit' : 'visits'}`}
                      </div>
                    </div>
                    <span className="shrink-0 font-mono text-xs text-slate-600">{formatActivityDuration(entry.durationSeconds)}</span>
                  </li>
                ))}
              </ul>
              {urls.length > PER_PAGE.urls && <ListPager {...urlPages.pager} />}
            </Panel>
          </div>
          <Panel
            testId="recent-activities"
            title="Recent Activities"
            icon={Activity}
            className="mt-4"
            empty={shown.local.length === 0 ? ['No segments captured', 'Each app or window switch will be logged here in real time.'] : null}
          >
            <table className="w-full text-left text-sm">
              <thead className="text-xs text-slate-500">
                <tr>
                  <th className="py-1 font-medium">Time</th>
                  <th className="py-1 font-medium">App</th>
                  <th className="py-1 font-medium">Title / URL</th>
                  <th className="py-1 text-right font-medium">Duration</th>
                </tr>
              </thead>
              <tbody>
                {rowPages.rows.map((r, i) => (
                  <tr key={`${r.startedAt}-${r.appName}-${i}`} data-testid="activity-row" className="border-t border-line">
                    <td className="tabular py-1.5 text-slate-500">{startTime(r.startedAt)}</td>
                    {/* A table cell grows with its text whatever its own width says; the box inside it holds the cut. */}
                    <td className="py-1.5 text-slate-900">
                      <div className="max-w-[160px] truncate" title={r.appName}>
                        {r.appName}
                      </div>
                    </td>
                    <td className="py-1.5 text-slate-600">
                      <div className="max-w-[280px] truncate" title={r.url || r.windowTitle}>
                        {r.url || r.windowTitle}
                      </div>
                    </td>
                    <td className="py-1.5 text-right font-mono text-xs text-slate-600">{formatActivityDuration(r.durationSeconds)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
            <ListPager {...rowPages.pager} />
          </Panel>
        </>
      )}
    </div>
  );
}
