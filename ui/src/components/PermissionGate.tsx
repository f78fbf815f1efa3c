import { LogOut, ShieldAlert, ShieldCheck } from 'lucide-react';
import { useStore } from 'zustand';
import { authStore } from '../stores/authStore';
import { permissionStore, requestPermission } from '../stores/permission';

export function PermissionGate() {
  const requesting = useStore(permissionStore, (s) => s.requesting);
  return (
    <div data-testid="permission-gate" className="fixed inset-0 z-40 flex items-center justify-center bg-slate-900/40 backdrop-blur-sm">
      <div role="dialog" aria-labelledby="permission-title" className="w-[460px] rounded-2xl bg-white p-6 shadow-xl">
        <ShieldAlert size={32} className="text-amber-500" />
        <h2 id="permission-title" className="mt-3 text-lg font-semibold text-slate-900">
          Screen Recording Permission Required
        </h2>
        <p className="mt-2 text-sm text-slate-600">
          Vandrel captures screenshots while you're tracking time. macOS needs your permission first.
        </p>
        <div className="mt-4 rounded-lg bg-slate-100 p-3 text-sm text-slate-700">
          Click <b>Grant Permission</b>. macOS will ask you to allow it — choose <b>Open System Settings</b> if prompted,
          then toggle <b>Vandrel</b> on. The dashboard unlocks automatically.
        </div>
        <div className="mt-5 flex justify-end gap-2">
          <button
            type="button"
            onClick={() => authStore.getState().logout().catch(() => {})}
            className="flex items-center gap-2 rounded-lg border border-line px-4 py-2 text-sm font-medium text-slate-700 hover:bg-slate-50"
          >
            <LogOut size={16} /> Sign Out
          </button>
          <button
            type="button"
            disabled={requesting}
            onClick={() => void requestPermission()}
            className="flex items-center gap-2 rounded-lg bg-brand px-4 py-2 text-sm font-medium text-white disabled:opacity-60"
          >
            <ShieldCheck size={16} /> {requesting ? 'Requesting…' : 'Grant Permission'}
          </button>
        </div>
      </div>
    </div>
  );
}
