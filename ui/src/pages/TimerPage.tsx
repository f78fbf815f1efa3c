import { DailyProgressCard } from '../components/timer/DailyProgressCard';
import { SessionDetailsRow } from '../components/timer/SessionDetailsRow';
import { TimerCard } from '../components/timer/TimerCard';
import { WorkspacePicker } from '../components/WorkspacePicker';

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
