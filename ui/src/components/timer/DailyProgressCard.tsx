// The day's total against the daily goal.
import { useEffect, useRef, useState } from 'react';
import { Timer } from 'lucide-react';
import { formatClock } from '../../lib/format';
import { useSettings } from '../../stores/hooks';
import { sessionStore } from '../../stores/sessionStore';
import type { SessionState } from '../../stores/sessionTypes';
import { useLiveText } from '../liveText';
import { useWhileShown } from '../shown';

export function progressPercent(daySeconds: number, goalHours: number): number {
  const goal = goalHours * 3600;
  if (!(goal > 0)) return daySeconds > 0 ? 100 : 0;
  return Math.min((daySeconds / goal) * 100, 100);
}

const daySeconds = (s: SessionState) => s.todayTotalSeconds + (s.isRunning ? s.elapsedSeconds : 0);

// The bar moves by a fraction of a pixel each second, which nothing on screen shows: it keeps its
// width, and does not even render, until the day has moved it by a whole pixel. A step of a
// pixel jumps; longer steps (the day's figures arriving, a discarded stretch) glide.
type BarStep = { percent: number; glide: boolean };

function pixelsBetween(from: number, to: number, trackWidth: number): number {
  return (Math.abs(to - from) / 100) * trackWidth;
}

function DayBar({ goal }: { goal: number }) {
  const track = useRef<HTMLDivElement>(null);
  const [trackWidth, setTrackWidth] = useState(0);
  const shown = useRef<BarStep | null>(null);
  // Read from an observer, never during a render: a layout read there would force one more layout.
  useEffect(() => {
    const element = track.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) => setTrackWidth(entry.contentRect.width));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  // The shown width while the day stays within a pixel of it, so the selection stays the same.
  const percent = useWhileShown(sessionStore, (s) => {
    const wanted = progressPercent(daySeconds(s), goal);
    const held = shown.current;
    if (held === null || trackWidth === 0) return wanted;
    return pixelsBetween(held.percent, wanted, trackWidth) < 1 ? held.percent : wanted;
  });
  const held = shown.current;
  const step: BarStep =
    held !== null && held.percent === percent
      ? held
      : { percent, glide: held === null || trackWidth === 0 || pixelsBetween(held.percent, percent, trackWidth) >= 2 };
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

const dayText = (s: SessionState) => formatClock(daySeconds(s));

function DayTotal() {
  const text = useLiveText<SessionState, HTMLSpanElement>(sessionStore, dayText);
  return <span ref={text} data-testid="day-total" className="font-semibold text-slate-900" />;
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
      <DayBar goal={goal} />
    </section>
  );
}
