// The project, task and note of the session, under the timer card.
import { Folder, ListChecks, PenLine, type LucideIcon } from 'lucide-react';
import { choiceLabel } from '../../lib/names';
import { catalogueStore } from '../../stores/catalogueStore';
import { useCatalogue, useSession } from '../../stores/hooks';
import { sessionStore } from '../../stores/sessionStore';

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

export function SessionDetailsRow() {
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
