import { useEffect, useState } from 'react';
import { Camera, Clock, RefreshCw, X } from 'lucide-react';
import { fileAddress, holdSubscription } from '../bridge/bridge';
import { dayLabel, groupByDay, timeText } from '../lib/dates';
import { now } from '../lib/now';
import { useScreenshots, useSession, useSettings } from '../stores/hooks';
import { screenshotStore, type Screenshot } from '../stores/screenshotStore';
import { PageHeading } from './ProjectsPage';

export const CAPTURE_SETTLE_MS = 800;

function Thumbnail({ shot, alt, className }: { shot: Screenshot; alt: string; className: string }) {
  if (!shot.thumbnailPath) {
    return (
      <div data-testid="no-thumbnail" className={`flex items-center justify-center bg-slate-200 text-slate-400 ${className}`}>
        <Camera size={28} />
      </div>
    );
  }
  return <img src={fileAddress(shot.thumbnailPath)} alt={alt} className={`object-cover ${className}`} />;
}

function Lightbox({ shot, onClose }: { shot: Screenshot; onClose: () => void }) {
  return (
    <div
      data-testid="lightbox"
      className="fixed inset-0 z-50 flex flex-col items-center justify-center gap-3 bg-black/80"
      onClick={(e) => e.target === e.currentTarget && onClose()}
    >
      <button
        type="button"
        aria-label="Close"
        onClick={onClose}
        className="absolute right-4 top-4 rounded-full bg-white/10 p-2 text-white hover:bg-white/20"
      >
        <X size={20} />
      </button>
      {shot.thumbnailPath ? (
        <img src={fileAddress(shot.thumbnailPath)} alt="Screenshot preview" className="max-h-[80vh] rounded-lg" />
      ) : (
        <div className="flex h-[360px] w-[640px] items-center justify-center rounded-lg bg-slate-800 text-slate-500">
          <Camera size={40} />
        </div>
      )}
      <div data-testid="lightbox-line" className="flex items-center gap-2 text-sm text-white/80">
        <Clock size={14} />
        <span>{`${dayLabel(shot.capturedAt, now())} · ${timeText(shot.capturedAt)}`}</span>
        <span className="text-white/40">·</span>
        <span className="font-mono">{String(shot.id ?? '').slice(0, 8)}</span>
      </div>
    </div>
  );
}

export function ScreenshotsPage() {
  const shots = useScreenshots((s) => s.recentScreenshots);
  const notice = useScreenshots((s) => s.captureNotice);
  const enabled = useSettings((s) => s.screenshotsEnabled);
  const running = useSession((s) => s.isRunning);
  const [capturing, setCapturing] = useState(false);
  const [lightbox, setLightbox] = useState<Screenshot | null>(null);

  useEffect(() => {
    void screenshotStore.getState().loadRecentScreenshots();
    return holdSubscription('screenshot-captured', () => void screenshotStore.getState().loadRecentScreenshots());
  }, []);

  useEffect(() => {
    if (!capturing) return;
    let wanted = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    void screenshotStore
      .getState()
      .manualScreenshot()
      .finally(() => {
        if (wanted) timer = setTimeout(() => setCapturing(false), CAPTURE_SETTLE_MS);
      });
    return () => {
      wanted = false;
      clearTimeout(timer);
    };
  }, [capturing]);

  const groups = groupByDay(shots, now());
  return (
    <div data-testid="screenshots-page">
      <PageHeading
        title="Screenshots"
        line={enabled ? 'Review screenshots captured during your work sessions' : 'Screenshots are currently disabled'}
      >
        <button
          type="button"
          onClick={() => void screenshotStore.getState().loadRecentScreenshots()}
          className="flex items-center gap-2 rounded-lg border border-line bg-white px-3 py-2 text-sm font-medium text-slate-700 hover:bg-slate-50"
        >
          <RefreshCw size={16} /> Refresh
        </button>
        <button
          type="button"
          disabled={!running || capturing}
          title={running ? 'Capture now' : 'Start a session to capture'}
          onClick={() => setCapturing(true)}
          className="flex items-center gap-2 rounded-lg bg-brand px-3 py-2 text-sm font-medium text-white hover:bg-blue-700 disabled:opacity-50"
        >
          <Camera size={16} /> {capturing ? 'Capturing…' : 'Capture Now'}
        </button>
      </PageHeading>
      {notice !== null && (
        <p data-testid="capture-notice" role="status" className="mb-3 text-sm text-slate-600">
          {notice}
        </p>
      )}
      {shots.length === 0 ? (
        <div className="flex flex-col items-center gap-2 rounded-2xl border border-line bg-white p-10 text-center">
          <Camera size={32} className="text-slate-400" />
          <div className="font-semibold text-slate-800">No screenshots yet</div>
          <div className="text-sm text-slate-500">
            {running
              ? 'Screenshots will appear here as your session progresses.'
              : 'Start a session and screenshots will be captured automatically at the configured interval.'}
          </div>
        </div>
      ) : (
        groups.map((group) => (
          <section key={group.label} data-testid="shot-group" className="mb-6">
            <div className="mb-2 flex items-center gap-2">
              <h2 data-testid="group-label" className="text-xs font-semibold uppercase tracking-wide text-slate-500">
                {group.label}
              </h2>
              <span data-testid="group-count" className="text-xs text-slate-400">
                {`${group.items.length} ${group.items.length === 1 ? 'capture' : 'captures'}`}
              </span>
            </div>
            <div className="grid grid-cols-3 gap-3">
              {group.items.map((shot, index) => {
                const time = timeText(shot.capturedAt);
                return (
                  <button
                    key={`${shot.id}-${index}`}
                    type="button"
                    data-testid="shot-tile"
                    onClick={() => setLightbox(shot)}
                    className="overflow-hidden rounded-xl border border-line bg-white text-left hover:shadow-md"
                  >
                    <Thumbnail shot={shot} alt={`Screenshot ${time}`} className="aspect-video w-full" />
                    <div className="flex items-center gap-1 px-3 py-2 text-xs text-slate-600">
                      <Clock size={12} />
                      <span data-testid="shot-time" className="tabular flex-1">
                        {time}
                      </span>
                      <span className="text-brand">View</span>
                    </div>
                  </button>
                );
              })}
            </div>
          </section>
        ))
      )}
      {lightbox && <Lightbox shot={lightbox} onClose={() => setLightbox(null)} />}
    </div>
  );
}
