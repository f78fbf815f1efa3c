// The workspace's projects and tasks, and the project and task chosen for the next start.
// The Timer, Projects and Manual Time pages all ask for tasks through `fetchTasks`.
import { createStore } from 'zustand/vanilla';
import { commands, type Project, type Task } from '../bridge/commands';
import { projectList, taskList } from '../lib/shapes';
import { followWorkspace } from './workspace';

export type CatalogueFields = {
  projects: Project[];
  tasks: Task[];
  selectedProjectId: string;
  selectedTaskId: string;
  // A load of the projects (and the default project's tasks) is under way: a start now would
  // find no project chosen yet.
  projectsLoading: boolean;
};

export type CatalogueActions = {
  loadProjects(): Promise<void>;
  projectsLoaded(): Promise<void>;
  fetchTasks(projectId: string): Promise<Task[]>;
  loadTasks(projectId: string): Promise<void>;
  setProject(projectId: string): Promise<void>;
  setTask(taskId: string): void;
};

export type CatalogueState = CatalogueFields & CatalogueActions;

export function initialCatalogueFields(): CatalogueFields {
  return { projects: [], tasks: [], selectedProjectId: '', selectedTaskId: '', projectsLoading: false };
}

function pickDefault<T extends { isDefault?: boolean }>(list: T[]): T {
  return list.find((item) => item.isDefault) ?? list[0];
}

export const catalogueStore = createStore<CatalogueState>()((set, get) => {
  // A switch while signed in forgets the old workspace's lists and choice, so no start can
  // send its project, and loads the new one's.
  const workspace = followWorkspace(() => {
    set(initialCatalogueFields());
    void get().loadProjects();
  });

  // Only the latest load ends the loading: an earlier one may finish first, or not count at all.
  let latest: Promise<void> = Promise.resolve();

  const load = async () => {
    const mine = workspace.mark();
    let answer: unknown;
    try {
      answer = await commands.getProjects();
    } catch {
      return;
    }
    if (!workspace.still(mine)) return;
    const projects = projectList(answer);
    set({ projects });
    if (projects.length > 0 && !get().selectedProjectId) {
      const chosen = pickDefault(projects);
      set({ selectedProjectId: chosen.id });
      await get().loadTasks(chosen.id);
    }
  };

  return {
    ...initialCatalogueFields(),

    loadProjects() {
      const mine = load();
      latest = mine;
      set({ projectsLoading: true });
      return mine.finally(() => {
        if (latest === mine) set({ projectsLoading: false });
      });
    },

    // Settles once no load of the projects is under way, however the last one ended.
    async projectsLoaded() {
      while (get().projectsLoading) await latest.catch(() => {});
    },

    // A project's tasks as the native side gives them; a failure reads as none.
    async fetchTasks(projectId) {
      try {
        return taskList(await commands.getTasks(projectId));
      } catch {
        return [];
      }
    },

    async loadTasks(projectId) {
      // No project means no tasks; there is nothing to ask for.
      if (!projectId) {
        set({ tasks: [] });
        return;
      }
      const tasks = await get().fetchTasks(projectId);
      // The user picked another project meanwhile, or another workspace emptied the choice: the
      // load for what is chosen now decides the tasks.
      if (get().selectedProjectId !== projectId) return;
      set({ tasks });
      if (tasks.length > 0) set({ selectedTaskId: pickDefault(tasks).id });
    },

    async setProject(projectId) {
      set({ selectedProjectId: projectId, selectedTaskId: '' });
      await get().loadTasks(projectId);
    },

    setTask(taskId) {
      set({ selectedTaskId: taskId });
    },
  };
});

export function resetCatalogueStore() {
  catalogueStore.setState(initialCatalogueFields());
}
