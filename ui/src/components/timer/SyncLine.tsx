// The running session's sync line: synced, syncing or offline, with the last sync.
import { now } from '../../lib/now';
import { formatSince } from '../../lib/format';
import { useSession } from '../../stores/hooks';
import { sessionStore } from '../../stores/sessionStore';
import type { SessionState } from '../../stores/sessionTypes';
import { useLiveText } from '../liveText';

function syncLineText(s: SessionState, at: number): string {
  const status =
    s.syncStatus === 'synced'
      ? `Synced · ${formatSince(s.lastSyncAt, at)}`
      : s.syncStatus === 'syncing'
        ? 'Syncing…'
        : `Offline · last sync ${formatSince(s.lastSyncAt, at)}`;
  return s.heartbeatCount > 0 ? `${status} · heartbeat #${s.heartbeatCount}` : status;
}

// Read when the clock steps, in the same task, so that both land in one frame; the text's own
// timer is left for seconds in which the clock does not move (paused, or waiting for the native
// clock).
const readSyncLine = (s: SessionState) => syncLineText(s, now());

export function SyncLine() {
  const syncStatus = useSession((s) => s.syncStatus);
  const text = useLiveText<SessionState, HTMLSpanElement>(sessionStore, readSyncLine, { everySecond: true });
  const dot = syncStatus === 'synced' ? 'bg-green-500' : syncStatus === 'syncing' ? 'bg-amber-500' : 'bg-red-500';
  return (
    <div data-testid="sync-line" className="flex items-center gap-2 text-xs text-slate-500">
      <span data-testid="sync-dot" data-status={syncStatus} className={`h-2 w-2 rounded-full ${dot}`} />
      <span ref={text} />
    </div>
  );
}
