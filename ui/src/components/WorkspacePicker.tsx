import { useState } from 'react';
import { Building2, Check, ChevronDown, Lock } from 'lucide-react';
import { userMessage } from '../lib/errors';
import { authStore } from '../stores/authStore';
import { useAuth, useSession } from '../stores/hooks';

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function WorkspacePicker() {
  const memberships = useAuth((s) => s.memberships);
  const currentOrgId = useAuth((s) => s.currentOrgId);
  const orgName = useAuth((s) => s.orgName);
  const locked = useSession((s) => s.isRunning || s.isPaused);
  const [open, setOpen] = useState(false);
  const [switching, setSwitching] = useState(false);
  const [error, setError] = useState('');

  const current = currentOrgId === null ? undefined : memberships.find((m) => m.organization?.id === currentOrgId);
  let title: string;
  if (currentOrgId === null) title = 'Select a workspace to start';
  else if (current) title = current.organization?.name || 'Workspace';
  else title = orgName || 'Select a workspace';

  const tip = locked
    ? 'Stop the current session before switching workspace.'
    : currentOrgId !== null
      ? 'Click to switch workspace'
      : 'You must select a workspace before tracking time.';
  const look = locked
    ? 'border-line bg-slate-100 text-slate-500'
    : currentOrgId !== null
      ? 'border-line bg-white text-slate-900 hover:bg-slate-50'
      : 'border-amber-300 bg-amber-50 text-amber-900';

  const choose = async (orgId: string) => {
    if (orgId === currentOrgId) {
      setOpen(false);
      return;
    }
    setError('');
    setSwitching(true);
    try {
      await authStore.getState().setCurrentOrg(orgId);
      setOpen(false);
    } catch (failure) {
      setError(userMessage(failure));
    } finally {
      setSwitching(false);
    }
  };

  return (
    <div className="relative mb-4" data-testid="workspace-picker">
      <button
        type="button"
        title={tip}
        disabled={locked || switching}
        onClick={() => setOpen((was) => !was)}
        className={`flex w-full items-center gap-3 rounded-xl border px-4 py-3 text-left ${look}`}
      >
        <Building2 size={20} className="shrink-0" />
        <div className="min-w-0 flex-1">
          <div data-testid="workspace-title" className="truncate text-sm font-semibold">
            {title}
          </div>
          {currentOrgId !== null && (
            <div data-testid="workspace-subtitle" className="truncate text-xs text-slate-500">
              {'Tracking against this workspace' + (current?.role ? ` · ${current.role}` : '')}
            </div>
          )}
        </div>
        {locked ? <Lock size={16} data-testid="workspace-lock" /> : <ChevronDown size={16} />}
      </button>
      {open && !locked && (
        <div role="listbox" className="absolute left-0 right-0 top-full z-20 mt-1 rounded-xl border border-line bg-white p-1 shadow-lg">
          {memberships.length === 0 ? (
            <div className="px-3 py-2 text-sm text-slate-500">You are not a member of any workspace.</div>
          ) : (
            memberships.map((m, index) => {
              const id = m.organization?.id ?? '';
              const isCurrent = currentOrgId !== null && id === currentOrgId;
              return (
                <button
                  key={`${id}-${index}`}
                  type="button"
                  role="option"
                  aria-selected={isCurrent}
                  disabled={switching}
                  onClick={() => void choose(id)}
                  className={`flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left disabled:opacity-60 ${
                    isCurrent ? 'bg-brand-light' : 'hover:bg-slate-50'
                  }`}
                >
                  <div className="min-w-0 flex-1">
                    <div className="truncate text-sm font-medium text-slate-900" title={m.organization?.name || 'Workspace'}>
                      {m.organization?.name || 'Workspace'}
                    </div>
                    <div className="text-xs text-slate-500">{capitalised(m.role || 'member')}</div>
                  </div>
                  {isCurrent && <Check size={16} className="text-brand" />}
                </button>
              );
            })
          )}
        </div>
      )}
      {error !== '' && (
        <div data-testid="workspace-error" className="mt-1 text-sm text-red-600">
          {error}
        </div>
      )}
    </div>
  );
}
