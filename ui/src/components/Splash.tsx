import { useEffect, useState } from 'react';

type Phase = 'enter' | 'hold' | 'exit';

export function SplashScreen({ onFinished }: { onFinished: () => void }) {
  const [phase, setPhase] = useState<Phase>('enter');
  useEffect(() => {
    const timers = [
      setTimeout(() => setPhase('hold'), 100),
      setTimeout(() => setPhase('exit'), 2400),
      setTimeout(onFinished, 3200),
    ];
    return () => timers.forEach(clearTimeout);
  }, [onFinished]);

  const content =
    phase === 'enter'
      ? 'opacity-0 scale-95'
      : phase === 'hold'
        ? 'opacity-100 scale-100'
        : 'opacity-0 scale-105 -translate-y-4';
  return (
    <div
      data-testid="splash"
      data-phase={phase}
      className="fixed inset-0 z-50 overflow-hidden bg-gradient-to-br from-slate-900 via-slate-900 to-[#172554]"
    >
      <div className="splash-blob absolute -left-24 -top-24 h-96 w-96 rounded-full bg-blue-600/40 blur-3xl" />
      <div className="splash-blob splash-blob-2 absolute -right-24 top-1/3 h-96 w-96 rounded-full bg-indigo-500/30 blur-3xl" />
      <div className="splash-blob splash-blob-3 absolute -bottom-32 left-1/3 h-96 w-96 rounded-full bg-cyan-500/25 blur-3xl" />
      <div className="splash-grid absolute inset-0" />
      <div
        className={`relative flex h-full flex-col items-center justify-center gap-6 transition-all duration-700 ease-out ${content}`}
      >
        <img src="/logo.png" alt="" className="splash-glow h-20 w-20 rounded-2xl" />
        <h1 className="text-5xl font-bold tracking-tight text-white">Vandrel</h1>
        <div className="flex gap-2">
          <span className="splash-dot h-2 w-2 rounded-full bg-white/80" />
          <span className="splash-dot h-2 w-2 rounded-full bg-white/80 [animation-delay:150ms]" />
          <span className="splash-dot h-2 w-2 rounded-full bg-white/80 [animation-delay:300ms]" />
        </div>
      </div>
    </div>
  );
}
