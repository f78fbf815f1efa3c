// The timer card: the clock, the server's figures, the buttons, the sync line and what offline
// means for the user's work.
import { useEffect, useState } from 'react';
import { commands } from '../../bridge/commands';
import { KEPT_OFFLINE } from '../../lib/errors';
import { formatClock, formatDuration } from '../../lib/format';
import { useSession } from '../../stores/hooks';
import { sessionStore } from '../../stores/sessionStore';
import { useWhileShown } from '../shown';
import { EndShiftDialog } from './EndShiftDialog';
import { SessionButtons } from './SessionButtons';
import { SyncLine } from './SyncLine';
import { FreshText } from '../FreshText';

// What offline means for the user's work: kept, and sent by itself later.
function OfflineLines() {
  const notice = useSession((s) => s.offlineNotice);
  const kept = useSession((s) => s.isRunning && s.syncStatus === 'offline');
  if (notice === null && !kept) return null;
  return (
    <div className="flex max-w-md flex-col items-center gap-1 text-center text-xs text-slate-600">
      {notice !== null && <p data-testid="offline-notice">{notice}</p>}
      {kept && <p data-testid="offline-kept">{KEPT_OFFLINE}</p>}
    </div>
  );
}

// The clock alone follows the seconds, so nothing else of the card renders each second.
function Clock() {
  const elapsed = useWhileShown(sessionStore, (s) => s.elapsedSeconds);
  return (
    <div data-testid="clock" className="tabular font-mono text-6xl font-semibold tracking-tight text-slate-900">
      <FreshText text={formatClock(elapsed)} />
    </div>
  );
}

export function TimerCard() {
  const isRunning = useSession((s) => s.isRunning);
  const isPaused = useSession((s) => s.isPaused);
  const steady = useSession((s) => s.isRunning && !s.isPaused && s.transitionAction === null);
  const active = useSession((s) => s.serverActiveSeconds);
  const idle = useSession((s) => s.serverIdleSeconds);
  const [dialogOpen, setDialogOpen] = useState(false);

  // A late answer of the native clock is dropped.
  useEffect(() => {
    if (!steady) return;
    let wanted = true;
    commands.getSessionElapsed().then(
      (answer) => wanted && sessionStore.getState().raiseElapsed(answer),
      () => {},
    );
    return () => {
      wanted = false;
    };
  }, [steady]);

  return (
    <section data-testid="timer-card" className="flex flex-col items-center gap-4 rounded-2xl border border-line bg-white px-6 py-8">
      <Clock />
      {isRunning && (active !== null || idle !== null) && (
        <div data-testid="server-figures" className="tabular text-sm text-slate-500">
          {`Active ${formatDuration(active)} · Idle ${formatDuration(idle)}`}
        </div>
      )}
      {isPaused && <div className="animate-pulse text-sm font-bold tracking-widest text-yellow-500">PAUSED</div>}
      <SessionButtons onEndShift={() => setDialogOpen(true)} />
      {isRunning && <SyncLine />}
      <OfflineLines />
      <EndShiftDialog open={dialogOpen} onClose={() => setDialogOpen(false)} />
    </section>
  );
}
