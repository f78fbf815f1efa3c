// The timer card: the clock, the server's figures, the buttons, the sync line and what offline
// means for the user's work.
import { useEffect, useState } from 'react';
import { commands } from '../../bridge/commands';
import { KEPT_OFFLINE } from '../../lib/errors';
import { formatClock, formatDuration } from '../../lib/format';
import { useSession } from '../../stores/hooks';
import { sessionStore } from '../../stores/sessionStore';
import type { SessionState } from '../../stores/sessionTypes';
import { useLiveText } from '../liveText';
import { EndShiftDialog } from './EndShiftDialog';
import { SessionButtons } from './SessionButtons';
import { SyncLine } from './SyncLine';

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

const clockText = (s: SessionState) => formatClock(s.elapsedSeconds);

function Clock() {
  const text = useLiveText<SessionState, HTMLDivElement>(sessionStore, clockText);
  return <div ref={text} data-testid="clock" className="tabular font-mono text-6xl font-semibold tracking-tight text-slate-900" />;
}

// Apart from the card, so that the heartbeat's figures render only themselves.
function ServerFigures() {
  const isRunning = useSession((s) => s.isRunning);
  const active = useSession((s) => s.serverActiveSeconds);
  const idle = useSession((s) => s.serverIdleSeconds);
  if (!isRunning || (active === null && idle === null)) return null;
  return (
    <div data-testid="server-figures" className="tabular text-sm text-slate-500">
      {`Active ${formatDuration(active)} · Idle ${formatDuration(idle)}`}
    </div>
  );
}

export function TimerCard() {
  const isRunning = useSession((s) => s.isRunning);
  const isPaused = useSession((s) => s.isPaused);
  const steady = useSession((s) => s.isRunning && !s.isPaused && s.transitionAction === null);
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
      <ServerFigures />
      {isPaused && <div className="animate-pulse text-sm font-bold tracking-widest text-yellow-500">PAUSED</div>}
      <SessionButtons onEndShift={() => setDialogOpen(true)} />
      {isRunning && <SyncLine />}
      <OfflineLines />
      <EndShiftDialog open={dialogOpen} onClose={() => setDialogOpen(false)} />
    </section>
  );
}
