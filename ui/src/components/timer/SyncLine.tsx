// The running session's sync line: synced, syncing or offline, with the last sync.
import { useCallback, useEffect, useState } from 'react';
import { now } from '../../lib/now';
import { formatSince } from '../../lib/format';
import { useSession } from '../../stores/hooks';
import { sessionStore } from '../../stores/sessionStore';
import { pageHidden, whileShown } from '../shown';
import { FreshText } from '../FreshText';

// The "ago" texts need the time each second, but only a text that changed renders again. While
// the session clock moves, the text is read in the same task as the clock's step, so both land in
// one frame: a timer of their own would draw a second frame each second at its own moment. The
// timer stays for seconds in which the clock did not move (paused, or waiting for the native clock),
// and rests while the page is hidden.
function useSecondsText(make: (at: number) => string): string {
  const [text, setText] = useState(() => make(now()));
  useEffect(() => {
    const refresh = () => setText(make(now()));
    let clockMoved = false;
    const endClock = sessionStore.subscribe((s, before) => {
      if (s.elapsedSeconds === before.elapsedSeconds || pageHidden()) return;
      clockMoved = true;
      refresh();
    });
    const endTimer = whileShown(() => {
      refresh();
      const timer = setInterval(() => {
        if (!clockMoved) refresh();
        clockMoved = false;
      }, 1000);
      return () => clearInterval(timer);
    });
    return () => {
      endTimer();
      endClock();
    };
  }, [make]);
  return text;
}

export function SyncLine() {
  const syncStatus = useSession((s) => s.syncStatus);
  const lastSyncAt = useSession((s) => s.lastSyncAt);
  const count = useSession((s) => s.heartbeatCount);
  const dot = syncStatus === 'synced' ? 'bg-green-500' : syncStatus === 'syncing' ? 'bg-amber-500' : 'bg-red-500';
  const describe = useCallback(
    (at: number) =>
      syncStatus === 'synced'
        ? `Synced · ${formatSince(lastSyncAt, at)}`
        : syncStatus === 'syncing'
          ? 'Syncing…'
          : `Offline · last sync ${formatSince(lastSyncAt, at)}`,
    [syncStatus, lastSyncAt],
  );
  const text = useSecondsText(describe);
  return (
    <div data-testid="sync-line" className="flex items-center gap-2 text-xs text-slate-500">
      <span data-testid="sync-dot" data-status={syncStatus} className={`h-2 w-2 rounded-full ${dot}`} />
      <span>
        <FreshText text={text} />
        {count > 0 ? ` · heartbeat #${count}` : ''}
      </span>
    </div>
  );
}
