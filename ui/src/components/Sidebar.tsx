import { useEffect, useState } from 'react';
import { LogOut } from 'lucide-react';
import { getAppVersion } from '../bridge/bridge';
import { VIEWS } from '../pages/registry';
import { authStore } from '../stores/authStore';
import { useAuth } from '../stores/hooks';

export function initials(user: { firstName?: unknown; lastName?: unknown } | null): string {
  if (!user) return '??';
  const first = (name: unknown) => (typeof name === 'string' ? name.charAt(0) : '');
  return first(user.firstName) + first(user.lastName);
}

export function Sidebar() {
  const activePage = useAuth((s) => s.activePage);
  const user = useAuth((s) => s.user);
  const orgName = useAuth((s) => s.orgName);
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    let wanted = true;
    getAppVersion().then(
      (v) => wanted && setVersion(String(v)),
      () => {},
    );
    return () => {
      wanted = false;
    };
  }, []);

  const fullName = user ? `${user.firstName ?? ''} ${user.lastName ?? ''}` : '';
  return (
    <aside data-testid="sidebar" className="flex w-[220px] shrink-0 flex-col border-r border-line bg-white">
      <div className="flex items-center gap-2 px-4 py-4">
        <img src="/logo.png" alt="" className="h-9 w-9 rounded-lg" />
        <span className="text-lg font-bold text-slate-900">Vandrel</span>
      </div>
      <nav className="flex flex-1 flex-col gap-1 px-3">
        {VIEWS.map(({ id, title, sidebar: { icon: Icon } }) => (
          <button
            key={id}
            type="button"
            data-page={id}
            aria-current={activePage === id ? 'page' : undefined}
            onClick={() => authStore.getState().setPage(id)}
            className={`flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left text-sm font-medium ${
              activePage === id ? 'bg-brand-light text-brand' : 'text-slate-600 hover:bg-slate-50'
            }`}
          >
            <Icon size={18} />
            {title}
          </button>
        ))}
      </nav>
      <div className="border-t border-line px-3 py-3">
        <div className="flex items-center gap-2">
          <div
            data-testid="initials"
            className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-brand text-sm font-semibold text-white"
          >
            {initials(user)}
          </div>
          <div className="min-w-0 flex-1">
            <div data-testid="user-name" className="truncate text-sm font-medium text-slate-900" title={fullName}>
              {fullName}
            </div>
            <div data-testid="org-name" className="truncate text-xs text-slate-500" title={orgName}>
              {orgName}
            </div>
          </div>
          <button
            type="button"
            aria-label="Sign Out"
            title="Sign Out"
            onClick={() => authStore.getState().logout().catch(() => {})}
            className="rounded-md p-2 text-slate-500 hover:bg-slate-100 hover:text-slate-900"
          >
            <LogOut size={16} />
          </button>
        </div>
        {version !== null && (
          <div data-testid="version" className="mt-2 px-1 text-xs text-slate-400">
            v{version}
          </div>
        )}
      </div>
    </aside>
  );
}
