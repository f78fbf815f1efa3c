import { useEffect } from 'react';
import { TriangleAlert, X } from 'lucide-react';
import { onRealtimeEvent, RealtimeEvent } from '../bridge/realtime';
import { formatDuration } from '../lib/format';
import { useSession } from '../stores/hooks';
import { sessionStore } from '../stores/sessionStore';

export const NOTICE_MS = 30_000;

export function ServerEndedNotice() {
  const ended = useSession((s) => s.serverEndedSession);

  useEffect(
    () =>
      onRealtimeEvent(RealtimeEvent.SessionUpdated, (message) => {
        const payload = (message.payload ?? {}) as Record<string, unknown>;
        if (payload.status !== 'completed' || typeof payload.sessionId !== 'string' || payload.reason !== 'stale') return;
        sessionStore.getState().handleServerSessionClosed({
          sessionId: payload.sessionId,
          reason: String(payload.reason),
          totalSeconds: typeof payload.totalSeconds === 'number' ? payload.totalSeconds : 0,
        });
      }),
    [],
  );

  // Each new close gets its own 30 seconds.
  useEffect(() => {
    if (!ended) return;
    const timer = setTimeout(() => sessionStore.getState().dismissServerEndedSession(), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [ended]);

  if (!ended) return null;
  return (
    <div data-testid="server-ended" role="status" className="mb-4 flex gap-3 rounded-xl border border-amber-300 bg-amber-50 px-4 py-3 text-sm text-amber-900">
      <TriangleAlert size={18} className="mt-0.5 shrink-0 text-amber-600" />
      <div className="flex-1">
        <div className="font-semibold">Your session was ended by the server</div>
        <div className="mt-1">
          {'No heartbeat reached the server for 10+ minutes (network drop, sleep, or app crash), so we closed the session and recorded ' +
            formatDuration(ended.totalSeconds) +
            ' up to the last heartbeat. Start a new session to keep tracking.'}
        </div>
      </div>
      <button
        type="button"
        aria-label="Dismiss"
        onClick={() => sessionStore.getState().dismissServerEndedSession()}
        className="self-start rounded p-1 hover:bg-amber-100"
      >
        <X size={16} />
      </button>
    </div>
  );
}
