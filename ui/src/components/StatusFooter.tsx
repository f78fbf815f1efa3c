import { Activity, CircleHelp } from 'lucide-react';
import { useSession } from '../stores/hooks';

const LOOK = {
  synced: { dot: 'bg-green-500', status: 'System Synced', connection: 'Connected' },
  syncing: { dot: 'bg-amber-500', status: 'Syncing', connection: 'Reconnecting' },
  offline: { dot: 'bg-red-500', status: 'System Offline', connection: 'Reconnecting' },
} as const;

export function StatusFooter() {
  const syncStatus = useSession((s) => s.syncStatus);
  const look = LOOK[syncStatus] ?? LOOK.offline;
  return (
    <footer data-testid="status-footer" className="flex h-9 shrink-0 items-center justify-between border-t border-line bg-white px-4 text-xs text-slate-500">
      <div className="flex items-center gap-2">
        <span data-testid="footer-dot" data-status={syncStatus} className={`h-2 w-2 rounded-full ${look.dot}`} />
        <span data-testid="footer-status">{look.status}</span>
        <span>•</span>
        <span data-testid="footer-connection">{look.connection}</span>
      </div>
      <div className="flex items-center gap-1">
        <button type="button" className="flex items-center gap-1 rounded px-2 py-1 hover:bg-slate-100">
          <Activity size={12} /> Status
        </button>
        <button type="button" className="flex items-center gap-1 rounded px-2 py-1 hover:bg-slate-100">
          <CircleHelp size={12} /> Help
        </button>
      </div>
    </footer>
  );
}
