import { useEffect, useRef, useState, type FormEvent } from 'react';
import { CircleAlert, CircleCheck, CircleX, Clock, Loader2, Plus } from 'lucide-react';
import { errorText } from '../bridge/bridge';
import { userMessage } from '../lib/errors';
import { commands, type Task } from '../bridge/commands';
import { onRealtimeEvent, RealtimeEvent } from '../bridge/realtime';
import { formatCalendarDate, todayLocalDate } from '../lib/dates';
import { formatRequestDuration } from '../lib/format';
import { now } from '../lib/now';
import { choiceLabel } from '../lib/names';
import { manualRequestList } from '../lib/shapes';
import { catalogueStore } from '../stores/catalogueStore';
import { isQueuedAnswer, SAVED_OFFLINE } from '../stores/sessionTypes';
import { useCatalogue, useManualTime } from '../stores/hooks';
import { manualTimeStore } from '../stores/manualTimeStore';

export type ManualRequest = {
  id: string;
  date: string;
  requestedSeconds: number;
  reason: string;
  status: string;
  createdAt?: string;
  projectId?: string;
  taskId?: string | null;
  project?: { id?: string; name?: string } | null;
  task?: { id?: string; title?: string } | null;
  reviewNotes?: string | null;
};

export type FormValues = { hours: string; minutes: string; reason: string; projectId: string };

const wholeOrZero = (text: string) => {
  const n = parseInt(text, 10);
  return Number.isNaN(n) ? 0 : n;
};

export function requestedSeconds(form: Pick<FormValues, 'hours' | 'minutes'>) {
  return wholeOrZero(form.hours) * 3600 + wholeOrZero(form.minutes) * 60;
}

// The page's own checks, after the form's field constraints have passed.
export function validateRequest(form: FormValues): string | null {
  const seconds = requestedSeconds(form);
  if (!(seconds > 0)) return 'Please enter a duration greater than zero.';
  if (seconds > 86_400) return 'Duration cannot exceed 24 hours.';
  if (form.reason.trim().length < 3) return 'Please provide a reason (at least 3 characters).';
  if (!form.projectId) return 'Please select a project.';
  return null;
}

// Shown for a request that waits natively to be sent; never a status the backend gives.
export const WAITING = 'waiting';

function StatusBadge({ status }: { status: string }) {
  const look =
    status === WAITING
      ? { cls: 'bg-slate-100 text-slate-700', icon: <Clock size={12} />, text: 'Waiting to be sent' }
      : status === 'approved'
      ? { cls: 'bg-green-50 text-green-700', icon: <CircleCheck size={12} />, text: 'Approved' }
      : status === 'rejected'
        ? { cls: 'bg-red-50 text-red-700', icon: <CircleX size={12} />, text: 'Rejected' }
        : { cls: 'bg-yellow-50 text-yellow-700', icon: <Clock size={12} />, text: 'Pending' };
  return (
    <span data-testid="status-badge" className={`flex items-center gap-1 rounded-full px-2 py-0.5 text-xs font-medium ${look.cls}`}>
      {look.icon}
      {look.text}
    </span>
  );
}

function ProjectLine({ text }: { text: string }) {
  return (
    <div data-testid="request-project" className="mt-1 truncate text-xs text-slate-500" title={text}>
      {text}
    </div>
  );
}

export function ManualTimePage() {
  const projects = useCatalogue((s) => s.projects);
  const [requests, setRequests] = useState<ManualRequest[]>([]);
  const [listLoading, setListLoading] = useState(true);
  const [date, setDate] = useState(() => todayLocalDate());
  const [hours, setHours] = useState('0');
  const [minutes, setMinutes] = useState('0');
  const [projectId, setProjectId] = useState('');
  const [taskId, setTaskId] = useState('');
  const [reason, setReason] = useState('');
  const [tasks, setTasks] = useState<Task[]>([]);
  const [tasksLoading, setTasksLoading] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const waiting = useManualTime((s) => s.waiting) as ManualRequest[];
  const live = useRef(true);

  const loadRequests = async () => {
    setListLoading(true);
    try {
      const answer = await commands.getManualTimeRequests();
      if (!live.current) return;
      const list = manualRequestList(answer);
      setRequests(list);
      manualTimeStore.getState().settleWith(list);
    } catch (failure) {
      console.log('Failed to load manual time requests:', failure);
    } finally {
      if (live.current) setListLoading(false);
    }
  };

  useEffect(() => {
    live.current = true;
    void catalogueStore.getState().loadProjects();
    void loadRequests();
    const stop = onRealtimeEvent(RealtimeEvent.ManualTimeUpdated, () => void loadRequests());
    return () => {
      live.current = false;
      stop();
    };
  }, []);

  useEffect(() => {
    setTaskId('');
    if (!projectId) {
      // The load for an earlier choice may still be out; its answer is dropped, so end its wait here.
      setTasks([]);
      setTasksLoading(false);
      return;
    }
    let wanted = true;
    setTasksLoading(true);
    void catalogueStore
      .getState()
      .fetchTasks(projectId)
      .then((list) => {
        if (!wanted) return;
        setTasks(list);
        setTasksLoading(false);
      });
    return () => {
      wanted = false;
    };
  }, [projectId]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError(null);
    setSuccess(null);
    const problem = validateRequest({ hours, minutes, reason, projectId });
    if (problem) {
      setError(problem);
      return;
    }
    const seconds = requestedSeconds({ hours, minutes });
    const trimmed = reason.trim();
    const project = projects.find((p) => p.id === projectId);
    const task = taskId ? tasks.find((t) => t.id === taskId) : undefined;
    const provisional: ManualRequest = {
      id: `temp-${now()}`,
      date,
      requestedSeconds: seconds,
      reason: trimmed,
      status: 'pending',
      createdAt: new Date().toISOString(),
      projectId,
      project: project ? { id: project.id, name: project.name } : undefined,
      ...(taskId ? { taskId, task: { id: taskId, title: task?.title ?? '' } } : {}),
    };
    const dropProvisional = () => setRequests((list) => list.filter((r) => r.id !== provisional.id));
    setRequests((list) => [provisional, ...list]);
    setSubmitting(true);
    try {
      const answer = await commands.createManualTimeRequest({
        date,
        requestedSeconds: seconds,
        reason: trimmed,
        projectId,
        taskId: taskId || null,
      });
      if (!live.current) return;
      // What was entered stays in the form until the request is sent or kept to be sent.
      setHours('0');
      setMinutes('0');
      setReason('');
      if (isQueuedAnswer(answer)) {
        dropProvisional();
        manualTimeStore.getState().keepWaiting({ ...provisional, status: WAITING });
        setSuccess(SAVED_OFFLINE);
      } else {
        setSuccess('Request submitted. Waiting for admin approval.');
        void loadRequests();
      }
    } catch (failure) {
      if (!live.current) return;
      dropProvisional();
      setError(errorText(failure) ? userMessage(failure) : 'The request was not submitted. Try again.');
    } finally {
      if (live.current) setSubmitting(false);
    }
  };

  const shown = [...waiting, ...requests];
  const field = 'w-full truncate rounded-lg border border-line bg-white px-3 py-2 text-sm outline-none focus:border-brand disabled:bg-slate-50';
  const label = 'mb-1 block text-xs font-medium text-slate-500';
  return (
    <div data-testid="manual-time-page">
      <form onSubmit={(e) => void submit(e)} className="rounded-2xl border border-line bg-white p-5">
        <h2 className="mb-4 flex items-center gap-2 text-sm font-semibold text-slate-900">
          <Plus size={16} /> New Manual Entry
        </h2>
        <div className="grid grid-cols-2 gap-4">
          <label>
            <span className={label}>Date</span>
            <input type="date" aria-label="Date" required max={todayLocalDate()} value={date} onChange={(e) => setDate(e.target.value)} className={field} />
          </label>
          <div>
            <span className={label}>Duration</span>
            <div className="flex items-center gap-2 text-sm text-slate-500">
              <input type="number" aria-label="Hours" min={0} max={24} value={hours} onChange={(e) => setHours(e.target.value)} className={field} />
              h
              <input type="number" aria-label="Minutes" min={0} max={59} value={minutes} onChange={(e) => setMinutes(e.target.value)} className={field} />
              m
            </div>
          </div>
          <label>
            <span className={label}>Project</span>
            <select
              aria-label="Project"
              required
              title={projects.find((p) => p.id === projectId)?.name}
              value={projectId}
              onChange={(e) => setProjectId(e.target.value)}
              className={field}
            >
              <option value="">Select project...</option>
              {projects.map((p) => (
                <option key={p.id} value={p.id} title={p.name}>
                  {choiceLabel(p.name)}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span className={label}>Task (optional)</span>
            <select
              aria-label="Task (optional)"
              disabled={!projectId || tasksLoading}
              title={tasks.find((t) => t.id === taskId)?.title}
              value={taskId}
              onChange={(e) => setTaskId(e.target.value)}
              className={field}
            >
              <option value="">{tasksLoading ? 'Loading...' : '— No task —'}</option>
              {tasks.map((t) => (
                <option key={t.id} value={t.id} title={t.title}>
                  {choiceLabel(t.title)}
                </option>
              ))}
            </select>
          </label>
        </div>
        <label className="mt-4 block">
          <span className={label}>
            Reason <span className="text-red-500">*</span>
          </span>
          <textarea
            aria-label="Reason"
            required
            minLength={3}
            rows={3}
            value={reason}
            onChange={(e) => setReason(e.target.value)}
            placeholder="Why are you adding this time manually? (e.g. forgot to start tracker, off-laptop work)"
            className={`${field} resize-none`}
          />
        </label>
        {error !== null && (
          <div role="alert" className="mt-3 flex items-center gap-2 text-sm text-red-600">
            <CircleAlert size={16} /> {error}
          </div>
        )}
        {success !== null && (
          <div role="status" className="mt-3 flex items-center gap-2 text-sm text-green-600">
            <CircleCheck size={16} /> {success}
          </div>
        )}
        <button
          type="submit"
          disabled={submitting}
          className="mt-4 flex w-full items-center justify-center gap-2 rounded-lg bg-brand px-4 py-2.5 text-sm font-medium text-white hover:bg-blue-700 disabled:opacity-60"
        >
          {submitting ? <Loader2 size={16} className="animate-spin" /> : <Plus size={16} />}
          {submitting ? 'Submitting...' : 'Submit for Approval'}
        </button>
      </form>

      <section className="mt-4 rounded-2xl border border-line bg-white p-5">
        <h2 className="mb-3 text-sm font-semibold text-slate-900">My Manual Time Requests</h2>
        {listLoading ? (
          <div className="text-sm text-slate-500">Loading...</div>
        ) : shown.length === 0 ? (
          <div className="flex flex-col items-center gap-2 py-6 text-sm text-slate-500">
            <Clock size={24} /> No manual time entries yet
          </div>
        ) : (
          <ul className="flex flex-col divide-y divide-line">
            {shown.map((r, index) => (
              <li key={`${r.id}-${index}`} data-testid="request-row" className="py-3">
                <div className="flex items-center gap-3">
                  <span data-testid="request-date" className="text-sm font-medium text-slate-900">
                    {formatCalendarDate(r.date)}
                  </span>
                  <span data-testid="request-duration" className="font-mono text-sm text-brand">
                    {formatRequestDuration(r.requestedSeconds)}
                  </span>
                  <span className="flex-1" />
                  <StatusBadge status={r.status} />
                </div>
                {r.project && (
                  <ProjectLine text={(r.project.name ?? '') + (r.task ? ` · ${r.task.title ?? ''}` : '')} />
                )}
                <p className="mt-1 line-clamp-2 break-words text-sm text-slate-600">{r.reason}</p>
                {r.status === 'rejected' && r.reviewNotes && (
                  <div className="mt-1 flex items-center gap-1 text-xs text-red-600">
                    <CircleAlert size={12} className="shrink-0" /> <span className="min-w-0 break-words">{r.reviewNotes}</span>
                  </div>
                )}
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
