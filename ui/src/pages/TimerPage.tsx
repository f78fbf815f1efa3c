import { useCallback, useEffect, useRef, useState } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import {
  CircleAlert,
  CircleStop,
  ClipboardPen,
  Folder,
  ListChecks,
  Pause,
  PenLine,
  Play,
  RotateCw,
  Square,
  Timer,
  type LucideIcon,
} from 'lucide-react';
import { commands } from '../bridge/commands';
import { pageHidden, useWhileShown, whileShown } from '../components/shown';
import { WorkspacePicker } from '../components/WorkspacePicker';
import { describeError, KEPT_OFFLINE, userMessage } from '../lib/errors';
import { formatClock, formatDuration, formatSince } from '../lib/format';
import { choiceLabel } from '../lib/names';
import { catalogueStore } from '../stores/catalogueStore';
import { useAuth, useCatalogue, useSession, useSettings } from '../stores/hooks';
import { sessionStore, type SessionState } from '../stores/sessionStore';

export const NOTE_LIMIT = 500;

const act = (pick: (s: SessionState) => () => Promise<void>) => () => void pick(sessionStore.getState())();

const buttonBase =
  'flex items-center justify-center gap-2 rounded-xl px-5 py-3 text-sm font-semibold disabled:cursor-not-allowed disabled:opacity-50';

function SessionButtons({ onEndShift }: { onEndShift: () => void }) {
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

// The "ago" texts need the time each second, but only a text that changed renders again. While
// the session clock moves, the text is read in the same task as the clock's step, so both land in
// one frame: a timer of their own would draw a second frame each second at its own moment. The
// timer stays for seconds in which the clock did not move (paused, or waiting for the native clock),
// and rests while the page is hidden.
function useSecondsText(make: (now: number) => string): string {
  const [text, setText] = useState(() => make(Date.now()));
  useEffect(() => {
    const refresh = () => setText(make(Date.now()));
    let clockMoved = false;
    const endClock = sessionStore.subscribe((s, before) => {
      if (s.elapsedSeconds === before.elapsedSeconds || pageHidden()) return;
      clockMoved = true;
      refresh();
    });
    const endTimer = whileShown(() => {
      refresh();
      const timer = setInterval(() => {
        if (!clockMoved) refresh();
        clockMoved = false;
      }, 1000);
      return () => clearInterval(timer);
    });
    return () => {
      endTimer();
      endClock();
    };
  }, [make]);
  return text;
}

function SyncLine() {
  const syncStatus = useSession((s) => s.syncStatus);
  const lastSyncAt = useSession((s) => s.lastSyncAt);
  const count = useSession((s) => s.heartbeatCount);
  const dot = syncStatus === 'synced' ? 'bg-green-500' : syncStatus === 'syncing' ? 'bg-amber-500' : 'bg-red-500';
  const describe = useCallback(
    (now: number) =>
      syncStatus === 'synced'
        ? `Synced · ${formatSince(lastSyncAt, now)}`
        : syncStatus === 'syncing'
          ? 'Syncing…'
          : `Offline · last sync ${formatSince(lastSyncAt, now)}`,
    [syncStatus, lastSyncAt],
  );
  const text = useSecondsText(describe);
  return (
    <div data-testid="sync-line" className="flex items-center gap-2 text-xs text-slate-500">
      <span data-testid="sync-dot" data-status={syncStatus} className={`h-2 w-2 rounded-full ${dot}`} />
      <span>
        {text}
        {count > 0 ? ` · heartbeat #${count}` : ''}
      </span>
    </div>
  );
}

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

function Figure({ label, testId, seconds }: { label: string; testId: string; seconds: number }) {
  return (
    <div className="rounded-lg bg-slate-50 p-3">
      <div className="text-xs text-slate-500">{label}</div>
      <div data-testid={testId} className="tabular text-lg font-semibold">
        {formatDuration(seconds)}
      </div>
    </div>
  );
}

// Only the open dialog's figure follows the seconds, not the dialog around it.
function SessionFigure() {
  const elapsed = useWhileShown(sessionStore, (s) => s.elapsedSeconds);
  return <Figure label="This session" testId="figure-session" seconds={elapsed} />;
}

function EndShiftDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const orgName = useAuth((s) => s.orgName);
  const todayTotal = useSession((s) => s.todayTotalSeconds);
  const [step, setStep] = useState<'confirm' | 'note'>('confirm');
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  useEffect(() => {
    if (!open) return;
    setStep('confirm');
    setNote('');
    setBusy(false);
    setError('');
  }, [open]);

  const finish = async (withNote: boolean) => {
    setBusy(true);
    setError('');
    try {
      const trimmed = note.trim();
      if (withNote && trimmed !== '') {
        try {
          await commands.updateSessionNotes(trimmed);
        } catch (failure) {
          setError(`Note save failed: ${describeError(failure).problem} Ending shift anyway…`);
        }
      }
      await sessionStore.getState().stop();
      onClose();
    } catch (failure) {
      setError(userMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  const secondary =
    'rounded-lg border border-line px-4 py-2 text-sm font-medium text-slate-700 hover:bg-slate-50 disabled:opacity-50';
  const primary = 'rounded-lg bg-red-600 px-4 py-2 text-sm font-medium text-white hover:bg-red-700 disabled:opacity-50';
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && !busy && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay data-testid="dialog-backdrop" className="fixed inset-0 z-40 bg-slate-900/60" />
        <Dialog.Content
          aria-describedby={undefined}
          data-step={step}
          onEscapeKeyDown={(e) => busy && e.preventDefault()}
          onPointerDownOutside={(e) => busy && e.preventDefault()}
          onInteractOutside={(e) => busy && e.preventDefault()}
          className="fixed left-1/2 top-1/2 z-50 w-[440px] -translate-x-1/2 -translate-y-1/2 rounded-2xl bg-white p-6 shadow-xl"
        >
          {step === 'confirm' ? (
            <>
              <CircleStop size={32} className="text-red-500" />
              <Dialog.Title className="mt-3 text-lg font-semibold text-slate-900">End your shift?</Dialog.Title>
              <p className="mt-1 break-words text-sm text-slate-600">
                Tracking against <b>{orgName || 'this workspace'}</b>.
              </p>
              <div className="mt-4 grid grid-cols-2 gap-3">
                <SessionFigure />
                <Figure label="Today total" testId="figure-today" seconds={todayTotal} />
              </div>
              <p className="mt-4 text-sm text-slate-600">
                Ending stops the timer and finalizes the session. Use <b>Pause</b> instead if you're only stepping away
                briefly.
              </p>
              <div className="mt-5 flex justify-end gap-2">
                <button type="button" className={secondary} disabled={busy} onClick={onClose}>
                  Cancel
                </button>
                <button type="button" className={primary} onClick={() => setStep('note')}>
                  End shift
                </button>
              </div>
            </>
          ) : (
            <>
              <ClipboardPen size={32} className="text-brand" />
              <Dialog.Title className="mt-3 text-lg font-semibold text-slate-900">Add a note? (optional)</Dialog.Title>
              <p className="mt-1 text-sm text-slate-600">
                A short summary of what you worked on. Visible on the session detail.
              </p>
              <textarea
                autoFocus
                rows={4}
                maxLength={NOTE_LIMIT}
                value={note}
                onChange={(e) => setNote(e.target.value.slice(0, NOTE_LIMIT))}
                placeholder="What did you work on this session?"
                className="mt-3 w-full resize-none rounded-lg border border-line p-3 text-sm outline-none focus:border-brand"
              />
              <div data-testid="note-count" className="tabular text-right text-xs text-slate-400">
                {note.length}/{NOTE_LIMIT}
              </div>
              {error !== '' && (
                <div role="alert" className="mt-2 flex gap-2 rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700">
                  <CircleAlert size={16} className="mt-0.5 shrink-0" />
                  <span>{error}</span>
                </div>
              )}
              <div className="mt-5 flex justify-end gap-2">
                <button type="button" className={secondary} disabled={busy} onClick={onClose}>
                  Cancel
                </button>
                <button type="button" className={secondary} disabled={busy} onClick={() => void finish(false)}>
                  {busy ? 'Ending…' : 'Skip note & end'}
                </button>
                <button
                  type="button"
                  className={primary}
                  disabled={busy || note.trim() === ''}
                  onClick={() => void finish(true)}
                >
                  {busy ? 'Saving…' : 'Save & end shift'}
                </button>
              </div>
            </>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// The clock alone follows the seconds, so nothing else of the card renders each second.
function Clock() {
  const elapsed = useWhileShown(sessionStore, (s) => s.elapsedSeconds);
  return (
    <div data-testid="clock" className="tabular font-mono text-6xl font-semibold tracking-tight text-slate-900">
      {formatClock(elapsed)}
    </div>
  );
}

function TimerCard() {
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

const fieldLook =
  'w-full truncate rounded-lg border border-line bg-white py-2 pl-9 pr-3 text-sm outline-none focus:border-brand disabled:bg-slate-50';
const labelLook = 'mb-1 block text-xs font-medium text-slate-500';
const iconLook = 'pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-slate-400';

function Picker(props: {
  label: string;
  icon: LucideIcon;
  placeholder: string;
  value: string;
  choices: Array<[string, string]>;
  onChange: (id: string) => void;
}) {
  const Icon = props.icon;
  const chosen = props.choices.find(([id]) => id === props.value)?.[1];
  return (
    <label className="min-w-0">
      <span className={labelLook}>{props.label}</span>
      <span className="relative block">
        <Icon size={16} className={iconLook} />
        <select
          aria-label={props.label}
          title={chosen}
          value={props.value}
          onChange={(e) => props.onChange(e.target.value)}
          className={fieldLook}
        >
          <option value="">{props.placeholder}</option>
          {props.choices.map(([id, name]) => (
            <option key={id} value={id} title={name}>
              {choiceLabel(name)}
            </option>
          ))}
        </select>
      </span>
    </label>
  );
}

function SessionDetailsRow() {
  const projects = useCatalogue((s) => s.projects);
  const tasks = useCatalogue((s) => s.tasks);
  const projectId = useCatalogue((s) => s.selectedProjectId);
  const taskId = useCatalogue((s) => s.selectedTaskId);
  const notes = useSession((s) => s.notes);
  const isRunning = useSession((s) => s.isRunning);
  return (
    <section className="mt-4 grid grid-cols-3 gap-4 rounded-2xl border border-line bg-white p-4">
      <Picker
        label="Active Project"
        icon={Folder}
        placeholder="Select project"
        value={projectId}
        choices={projects.map((p) => [p.id, p.name])}
        onChange={(id) => void catalogueStore.getState().setProject(id)}
      />
      <Picker
        label="Current Task"
        icon={ListChecks}
        placeholder="Select task"
        value={taskId}
        choices={tasks.map((t) => [t.id, t.title])}
        onChange={(id) => catalogueStore.getState().setTask(id)}
      />
      <label>
        <span className={labelLook}>
          Session Note <span className="font-normal text-slate-400">(optional)</span>
        </span>
        <span className="relative block">
          <PenLine size={16} className={iconLook} />
          <input
            aria-label="Session Note"
            type="text"
            value={notes}
            disabled={!isRunning}
            placeholder="What are you working on?"
            onChange={(e) => sessionStore.getState().setNotes(e.target.value)}
            onBlur={() => void sessionStore.getState().saveNotes()}
            className={fieldLook}
          />
        </span>
      </label>
    </section>
  );
}

export function progressPercent(daySeconds: number, goalHours: number): number {
  const goal = goalHours * 3600;
  if (!(goal > 0)) return daySeconds > 0 ? 100 : 0;
  return Math.min((daySeconds / goal) * 100, 100);
}

// The bar moves by a fraction of a pixel each second; animating such a step changes nothing on
// screen yet repaints the window for half of every second. Steps of a pixel or more glide.
function DayBar({ percent }: { percent: number }) {
  const track = useRef<HTMLDivElement>(null);
  const trackWidth = useRef(0);
  const last = useRef(percent);
  // Read from an observer, never during a render: a layout read there would force one more layout a second.
  useEffect(() => {
    const element = track.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) => {
      trackWidth.current = entry.contentRect.width;
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  const glide = trackWidth.current === 0 || (Math.abs(percent - last.current) / 100) * trackWidth.current >= 1;
  useEffect(() => {
    last.current = percent;
  }, [percent]);
  return (
    <div ref={track} className="mt-3 h-1.5 overflow-hidden rounded-full bg-slate-100">
      <div
        data-testid="day-bar"
        data-glide={glide}
        className={`h-full rounded-full bg-brand-bar ${glide ? 'transition-[width] duration-500' : 'transition-none'}`}
        style={{ width: `${percent}%` }}
      />
    </div>
  );
}

function useDaySeconds(): number {
  const today = useSession((s) => s.todayTotalSeconds);
  const elapsed = useWhileShown(sessionStore, (s) => s.elapsedSeconds);
  const isRunning = useSession((s) => s.isRunning);
  return today + (isRunning ? elapsed : 0);
}

function DayTotal() {
  return (
    <span data-testid="day-total" className="font-semibold text-slate-900">
      {formatClock(useDaySeconds())}
    </span>
  );
}

function DayProgress() {
  const day = useDaySeconds();
  const goal = useSettings((s) => s.dailyGoalHours);
  return <DayBar percent={progressPercent(day, goal)} />;
}

// Only the total and the bar follow the seconds, not the card around them.
function DailyProgressCard() {
  const goal = useSettings((s) => s.dailyGoalHours);
  return (
    <section className="mt-4 rounded-2xl border border-line bg-white p-4">
      <div className="flex items-center justify-between">
        <div className="flex items-center gap-2 text-sm font-semibold text-slate-700">
          <Timer size={16} /> Daily Progress
        </div>
        <div className="tabular text-sm">
          <DayTotal />{' '}
          <span data-testid="day-goal" className="text-slate-400">
            {`/ ${goal}h 00m`}
          </span>
        </div>
      </div>
      <DayProgress />
    </section>
  );
}

export function TimerPage() {
  return (
    <div data-testid="timer-page">
      <WorkspacePicker />
      <TimerCard />
      <SessionDetailsRow />
      <DailyProgressCard />
    </div>
  );
}
