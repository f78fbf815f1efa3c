// Ending the shift: a confirmation with the figures, then an optional note.
import { useEffect, useState } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { CircleAlert, CircleStop, ClipboardPen } from 'lucide-react';
import { commands } from '../../bridge/commands';
import { describeError, userMessage } from '../../lib/errors';
import { formatDuration } from '../../lib/format';
import { useAuth, useSession } from '../../stores/hooks';
import { sessionStore } from '../../stores/sessionStore';
import { useWhileShown } from '../shown';

export const NOTE_LIMIT = 500;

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

export function EndShiftDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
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
