// The session's buttons: start, pause or resume, and end of shift.
import { Pause, Play, RotateCw, Square } from 'lucide-react';
import { useAuth, useCatalogue, useSession } from '../../stores/hooks';
import { sessionStore } from '../../stores/sessionStore';
import type { SessionState } from '../../stores/sessionTypes';

const act = (pick: (s: SessionState) => () => Promise<void>) => () => void pick(sessionStore.getState())();

const buttonBase =
  'flex items-center justify-center gap-2 rounded-xl px-5 py-3 text-sm font-semibold disabled:cursor-not-allowed disabled:opacity-50';

export function SessionButtons({ onEndShift }: { onEndShift: () => void }) {
  const isRunning = useSession((s) => s.isRunning);
  const isPaused = useSession((s) => s.isPaused);
  const transition = useSession((s) => s.transitionAction);
  const currentOrgId = useAuth((s) => s.currentOrgId);
  const projectsLoading = useCatalogue((s) => s.projectsLoading);

  if (!isRunning && transition !== 'stop') {
    const ready = currentOrgId !== null;
    return (
      <button
        type="button"
        disabled={!ready || projectsLoading}
        title={ready ? (projectsLoading ? "Loading the workspace's projects…" : undefined) : 'Pick a workspace above to start tracking.'}
        onClick={act((s) => s.start)}
        className={`${buttonBase} w-full max-w-sm bg-brand text-white hover:bg-blue-700`}
      >
        <Play size={18} /> {ready ? 'Start Timer' : 'Pick a workspace to start'}
      </button>
    );
  }

  const busy = transition !== null;
  const endShift = (
    <button
      type="button"
      disabled={busy}
      title="End your shift. You'll be asked to confirm."
      onClick={onEndShift}
      className={`${buttonBase} border border-red-200 bg-red-50 text-red-700 hover:bg-red-100`}
    >
      <Square size={16} /> {transition === 'stop' ? 'Ending shift…' : 'End Shift'}
    </button>
  );
  if (isPaused && !busy) {
    return (
      <div className="flex gap-3">
        <button type="button" onClick={act((s) => s.resume)} className={`${buttonBase} bg-green-600 text-white hover:bg-green-700`}>
          <RotateCw size={16} /> Resume
        </button>
        {endShift}
      </div>
    );
  }
  return (
    <div className="flex gap-3">
      <button
        type="button"
        disabled={busy}
        onClick={act((s) => s.pause)}
        className={`${buttonBase} border border-line bg-white text-slate-800 hover:bg-slate-50`}
      >
        <Pause size={16} /> {transition === 'pause' ? 'Pausing...' : 'Pause'}
      </button>
      {endShift}
    </div>
  );
}
