// The day's total against the daily goal.
import { useEffect, useRef } from 'react';
import { Timer } from 'lucide-react';
import { formatClock } from '../../lib/format';
import { useSession, useSettings } from '../../stores/hooks';
import { sessionStore } from '../../stores/sessionStore';
import { useWhileShown } from '../shown';
import { FreshText } from '../FreshText';

export function progressPercent(daySeconds: number, goalHours: number): number {
  const goal = goalHours * 3600;
  if (!(goal > 0)) return daySeconds > 0 ? 100 : 0;
  return Math.min((daySeconds / goal) * 100, 100);
}

// The bar moves by a fraction of a pixel each second, which nothing on screen shows: it keeps its
// width until the day has moved it by a whole pixel, so most seconds change nothing of it to lay
// out or paint. A step of a pixel jumps; longer steps (the day's figures arriving, a discarded
// stretch) glide.
type BarStep = { percent: number; glide: boolean };

function nextStep(shown: BarStep, percent: number, trackWidth: number): BarStep {
  if (trackWidth === 0) return { percent, glide: true };
  const pixels = (Math.abs(percent - shown.percent) / 100) * trackWidth;
  if (pixels < 1) return shown;
  return { percent, glide: pixels >= 2 };
}

function DayBar({ percent }: { percent: number }) {
  const track = useRef<HTMLDivElement>(null);
  const trackWidth = useRef(0);
  const shown = useRef<BarStep>({ percent, glide: true });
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
  const step = nextStep(shown.current, percent, trackWidth.current);
  useEffect(() => {
    shown.current = step;
  }, [step]);
  return (
    <div ref={track} className="mt-3 h-1.5 overflow-hidden rounded-full bg-slate-100">
      <div
        data-testid="day-bar"
        data-glide={step.glide}
        className={`h-full rounded-full bg-brand-bar ${step.glide ? 'transition-[width] duration-500' : 'transition-none'}`}
        style={{ width: `${step.percent}%` }}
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
      <FreshText text={formatClock(useDaySeconds())} />
    </span>
  );
}

function DayProgress() {
  const day = useDaySeconds();
  const goal = useSettings((s) => s.dailyGoalHours);
  return <DayBar percent={progressPercent(day, goal)} />;
}

// Only the total and the bar follow the seconds, not the card around them.
export function DailyProgressCard() {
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
