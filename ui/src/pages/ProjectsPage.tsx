import { useEffect, useRef, useState } from 'react';
import { ChevronDown, ChevronRight, FolderKanban, List } from 'lucide-react';
import type { Task } from '../bridge/commands';
import { useCatalogue } from '../stores/hooks';
import { catalogueStore } from '../stores/catalogueStore';

export function PageHeading({ title, line, children }: { title: string; line: string; children?: React.ReactNode }) {
  return (
    <div className="mb-5 flex items-start justify-between gap-4">
      <div>
        <h1 className="text-2xl font-bold text-slate-900">{title}</h1>
        <p data-testid="page-line" className="mt-1 text-sm text-slate-500">
          {line}
        </p>
      </div>
      {children && <div className="flex items-center gap-2">{children}</div>}
    </div>
  );
}

export function ProjectsPage() {
  const projects = useCatalogue((s) => s.projects);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [taskLists, setTaskLists] = useState<Record<string, Task[]>>({});
  const visit = useRef({ live: true, asked: new Set<string>() });

  useEffect(() => {
    const current = visit.current;
    current.live = true;
    void catalogueStore.getState().loadProjects();
    // Answers that arrive after the visit ended are dropped.
    return () => {
      current.live = false;
    };
  }, []);

  const toggle = (projectId: string) => {
    if (expanded === projectId) {
      setExpanded(null);
      return;
    }
    setExpanded(projectId);
    const current = visit.current;
    if (current.asked.has(projectId)) return;
    current.asked.add(projectId);
    const store = (tasks: Task[]) => current.live && setTaskLists((lists) => ({ ...lists, [projectId]: tasks }));
    void catalogueStore.getState().fetchTasks(projectId).then(store);
  };

  return (
    <div data-testid="projects-page">
      <PageHeading title="Projects" line="Your assigned projects and tasks" />
      {projects.length === 0 ? (
        <div className="flex flex-col items-center gap-2 rounded-2xl border border-line bg-white p-10 text-slate-500">
          <FolderKanban size={32} />
          No projects assigned
        </div>
      ) : (
        <div className="flex flex-col gap-3">
          {projects.map((project) => {
            const open = expanded === project.id;
            const tasks = taskLists[project.id];
            return (
              <div key={project.id} data-testid="project-card" className="rounded-2xl border border-line bg-white">
                <button
                  type="button"
                  aria-expanded={open}
                  onClick={() => toggle(project.id)}
                  className="flex w-full items-center gap-3 px-4 py-3 text-left"
                >
                  <span
                    data-testid="project-dot"
                    className="h-3 w-3 shrink-0 rounded-full"
                    style={{ backgroundColor: project.color || '#3b82f6' }}
                  />
                  <span className="min-w-0 flex-1 truncate text-sm font-medium text-slate-900" title={project.name}>
                    {project.name}
                  </span>
                  {project.isDefault === true && (
                    <span className="rounded-full bg-brand-light px-2 py-0.5 text-xs font-medium text-brand">Default</span>
                  )}
                  {open ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
                </button>
                {open && (
                  <div data-testid="project-tasks" className="border-t border-line px-4 py-3 text-sm">
                    {tasks === undefined ? (
                      <div className="text-slate-500">Loading tasks...</div>
                    ) : tasks.length === 0 ? (
                      <div className="text-slate-500">No tasks in this project</div>
                    ) : (
                      <ul className="flex flex-col gap-2">
                        {tasks.map((task) => (
                          <li key={task.id} className="flex items-center gap-2 text-slate-700">
                            <List size={14} className="shrink-0 text-slate-400" />
                            <span className="min-w-0 flex-1 truncate" title={task.title}>
                              {task.title}
                            </span>
                            {task.isDefault === true && (
                              <span className="rounded-full bg-slate-100 px-2 py-0.5 text-xs text-slate-500">Default</span>
                            )}
                          </li>
                        ))}
                      </ul>
                    )}
                  </div>
                )}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
