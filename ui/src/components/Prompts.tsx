import { useEffect, useState, type ReactNode } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { Clock, Play, RotateCw, X, type LucideIcon } from 'lucide-react';
import { formatIdleDuration } from '../lib/format';
import { now as pageNow } from '../lib/now';
import { authStore } from '../stores/authStore';
import { useAuth, useCatalogue, useSession } from '../stores/hooks';
import { sessionStore } from '../stores/sessionStore';

export const IDLE_CLOCK_MS = 30_000;

function PromptFrame(props: {
  testId: string;
  icon: LucideIcon;
  amber?: boolean;
  title: string;
  closeTip: string;
  onClose: () => void;
  children: ReactNode;
}) {
  const Icon = props.icon;
  return (
    <Dialog.Root open onOpenChange={(open) => !open && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-slate-900/60 backdrop-blur-sm" />
        <Dialog.Content
          data-testid={props.testId}
          aria-describedby={undefined}
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
          className={`fixed left-1/2 top-1/2 z-50 w-[460px] -translate-x-1/2 -translate-y-1/2 rounded-2xl border bg-white p-6 shadow-xl ${
            props.amber ? 'border-amber-300' : 'border-line'
          }`}
        >
          <div className="flex items-start justify-between">
            <div className={`rounded-xl p-2 ${props.amber ? 'bg-amber-50 text-amber-600' : 'bg-brand-light text-brand'}`}>
              <Icon size={24} />
            </div>
            <button
              type="button"
              aria-label={props.closeTip}
              title={props.closeTip}
              onClick={props.onClose}
              className="rounded p-1 text-slate-400 hover:bg-slate-100"
            >
              <X size={16} />
            </button>
          </div>
          <Dialog.Title className="mt-3 text-lg font-semibold text-slate-900">{props.title}</Dialog.Title>
          {props.children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

const primary = 'rounded-lg bg-brand px-4 py-2 text-sm font-medium text-white hover:bg-blue-700 disabled:opacity-50';
const secondary = 'rounded-lg border border-line px-4 py-2 text-sm font-medium text-slate-700 hover:bg-slate-50';

export function StartPrompt() {
  const prompt = useSession((s) => s.activePrompt);
  const hasProject = useCatalogue((s) => s.selectedProjectId !== '');
  const hasWorkspace = useAuth((s) => s.currentOrgId !== null);
  if (prompt?.kind !== 'start') return null;
  const autostart = prompt.reason === 'autostart';
  const handled = () => sessionStore.getState().markStartPromptHandled();
  // The Start button's rule holds here too: without a workspace picked on the page nothing
  // starts, whatever the native side still remembers; the prompt leads to the picker instead.
  const pickWorkspace = () => {
    handled();
    authStore.getState().setPage('timer');
  };
  return (
    <PromptFrame
      testId="start-prompt"
      icon={Play}
      title={autostart ? "Welcome back — let's start tracking?" : 'Ready to start your session?'}
      closeTip="Skip"
      onClose={handled}
    >
      <p className="mt-2 text-sm text-slate-600">
        {autostart
          ? "Vandrel launched with Windows. It's been 5 minutes since startup and your session hasn't started yet."
          : "It's been 5 minutes since you opened Vandrel and you haven't started a session. Want to start one now?"}
      </p>
      {!hasWorkspace ? (
        <div className="mt-3 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-sm text-amber-800">
          You must select a workspace before tracking time.
        </div>
      ) : (
        !hasProject && (
          <div className="mt-3 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-sm text-amber-800">
            Pick a project from the sidebar first — then click Start Session.
          </div>
        )
      )}
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" className={secondary} onClick={handled}>
          Skip for now
        </button>
        {hasWorkspace ? (
          <button
            type="button"
            className={primary}
            disabled={!hasProject}
            onClick={() => {
              handled();
              void sessionStore.getState().start();
            }}
          >
            Start Session
          </button>
        ) : (
          <button type="button" className={primary} onClick={pickWorkspace}>
            Pick a workspace
          </button>
        )}
      </div>
    </PromptFrame>
  );
}

export function RestartPrompt() {
  const prompt = useSession((s) => s.activePrompt);
  if (prompt?.kind !== 'restart') return null;
  const dismiss = () => sessionStore.getState().dismissRestartPrompt();
  return (
    <PromptFrame testId="restart-prompt" icon={RotateCw} title="Activity detected — restart your session?" closeTip="Dismiss" onClose={dismiss}>
      <p className="mt-2 text-sm text-slate-600">
        Your session ended a moment ago and we're seeing input activity. Resume tracking?
      </p>
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" className={secondary} onClick={dismiss}>
          No, I'm done
        </button>
        <button type="button" className={primary} onClick={() => void sessionStore.getState().restartLastSession(prompt.lastProjectId, prompt.lastTaskId)}>
          Restart Session
        </button>
      </div>
    </PromptFrame>
  );
}

export function IdlePrompt() {
  const prompt = useSession((s) => s.activePrompt);
  const [now, setNow] = useState(() => pageNow());
  const open = prompt?.kind === 'idle';

  useEffect(() => {
    if (!open) return;
    setNow(pageNow());
    const timer = setInterval(() => setNow(pageNow()), IDLE_CLOCK_MS);
    return () => clearInterval(timer);
  }, [open]);

  if (prompt?.kind !== 'idle') return null;
  const seconds = Math.max(prompt.idleSeconds, Math.floor((now - prompt.idleStartedAt) / 1000));
  const keep = () => sessionStore.getState().acknowledgeIdle();
  return (
    <PromptFrame testId="idle-prompt" icon={Clock} amber title="Still working?" closeTip="Keep tracking" onClose={keep}>
      <p className="mt-2 text-sm text-slate-600">
        We haven't seen any keyboard or mouse activity for about <b data-testid="idle-duration">{formatIdleDuration(seconds)}</b>.
      </p>
      <p className="mt-2 text-sm text-slate-500">
        If you're reading on a phone or in a doc, keep the time. If you stepped away, discard it.
      </p>
      <div className="mt-5 flex flex-col gap-2">
        <button type="button" className={primary} onClick={keep}>
          Keep tracking — I'm still working
        </button>
        <div className="flex gap-2">
          <button type="button" className={`${secondary} flex-1`} onClick={() => void sessionStore.getState().discardIdle()}>
            Discard idle time
          </button>
          <button
            type="button"
            className={`${secondary} flex-1`}
            onClick={() => void sessionStore.getState().stopFromIdle()}
          >
            Stop session
          </button>
        </div>
      </div>
    </PromptFrame>
  );
}

export function Prompts() {
  return (
    <>
      <StartPrompt />
      <RestartPrompt />
      <IdlePrompt />
    </>
  );
}
