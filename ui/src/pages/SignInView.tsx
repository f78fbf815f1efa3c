import { useEffect } from 'react';
import { WEB_DOMAIN } from '../config';
import { authStore } from '../stores/authStore';
import { useAuth } from '../stores/hooks';

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function SignInView() {
  const phase = useAuth((s) => s.signInPhase);
  const error = useAuth((s) => s.signInError);

  useEffect(() => () => authStore.getState().cancelSignIn(), []);

  return (
    <div data-testid="sign-in" className="flex h-full items-center justify-center bg-gradient-to-b from-blue-50 to-white">
      <div className="w-full max-w-sm px-6">
        <div className="mb-6 flex flex-col items-center gap-2">
          <img src="/logo.png" alt="" className="h-10 w-10 rounded-lg" />
          <h1 className="text-2xl font-bold text-slate-900">Vandrel</h1>
        </div>
        <div className="rounded-2xl border border-line bg-white p-6 shadow-sm">
          <h2 className="text-lg font-semibold text-slate-900">Welcome to Vandrel</h2>
          <p className="mt-1 text-sm text-slate-600">Sign in through your browser to start tracking time.</p>
          {phase === 'waiting-for-web' ? (
            <div data-testid="waiting" className="mt-5 flex flex-col items-center gap-3 text-center">
              <div className="h-6 w-6 animate-spin rounded-full border-2 border-blue-200 border-t-brand" />
              <p className="text-sm text-slate-700">
                Finish signing in in your browser.
                <br />
                We'll automatically continue once you're done.
              </p>
              <button
                type="button"
                onClick={() => authStore.getState().cancelSignIn()}
                className="rounded-md px-3 py-1 text-xs font-medium text-slate-500 hover:bg-slate-100"
              >
                Cancel
              </button>
            </div>
          ) : (
            <button
              type="button"
              disabled={phase === 'opening-browser'}
              onClick={() => void authStore.getState().startSignIn()}
              className="mt-5 w-full rounded-lg bg-brand px-4 py-2.5 text-sm font-medium text-white hover:bg-blue-700 disabled:opacity-60"
            >
              {phase === 'opening-browser' ? 'Opening browser…' : `Sign in with ${capitalised(WEB_DOMAIN)}`}
            </button>
          )}
          {phase === 'error' && error !== '' && (
            <div data-testid="sign-in-error" role="alert" className="mt-4 rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700">
              {error}
            </div>
          )}
        </div>
        <p className="mt-4 text-center text-xs text-slate-500">
          Don't have an account? Sign up at {WEB_DOMAIN} first.
        </p>
      </div>
    </div>
  );
}
