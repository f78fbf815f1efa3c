import { beforeEach, describe, expect, it } from 'vitest';
import { FakeNative, settle } from '../test/native';
import { catalogueStore, resetCatalogueStore } from './catalogueStore';

let native: FakeNative;
const state = () => catalogueStore.getState();

beforeEach(() => {
  resetCatalogueStore();
  native = new FakeNative().install();
});

describe('projects and tasks', () => {
  it('selects the default project and its default task, else the first', async () => {
    native.on('get_projects', () => [
      { id: 'p1', name: 'A' },
      { id: 'p2', name: 'B', isDefault: true },
    ]);
    native.on('get_tasks', (args) => (args.projectId === 'p2' ? [{ id: 't1', title: 'x' }, { id: 't2', title: 'y' }] : []));
    await state().loadProjects();
    expect(state().selectedProjectId).toBe('p2');
    expect(state().selectedTaskId).toBe('t1');
    expect(native.callsOf('get_tasks')[0].args).toEqual({ projectId: 'p2' });
  });

  it('keeps an existing selection and treats a non-list answer as empty', async () => {
    catalogueStore.setState({ selectedProjectId: 'keep' });
    native.on('get_projects', () => [{ id: 'p1', name: 'A', isDefault: true }]);
    await state().loadProjects();
    expect(state().selectedProjectId).toBe('keep');
    expect(native.callsOf('get_tasks')).toHaveLength(0);
    native.on('get_projects', () => ({ not: 'a list' }));
    await state().loadProjects();
    expect(state().projects).toEqual([]);
  });

  it.each([
    ['answer', (p: { resolve: (v: unknown) => void }) => p.resolve([{ id: 'ta', title: 'A task' }])],
    ['failure', (p: { reject: (e: unknown) => void }) => p.reject('offline')],
  ] as const)('drops a late %s for a project no longer selected', async (_kind, finish) => {
    const pending = native.deferred('get_tasks');
    const first = state().setProject('pa');
    await settle();
    const second = state().setProject('pb');
    await settle();
    pending[1].resolve([{ id: 'tb', title: 'B task' }]);
    await second;
    finish(pending[0] as never);
    await first;
    expect(state()).toMatchObject({ selectedProjectId: 'pb', selectedTaskId: 'tb', tasks: [{ id: 'tb', title: 'B task' }] });
  });

  it('empties the tasks when they fail to load, and for no project', async () => {
    catalogueStore.setState({ tasks: [{ id: 't', title: 'T' }], selectedTaskId: 't' });
    native.on('get_tasks', () => {
      throw 'Not authenticated';
    });
    await state().setProject('p3');
    expect(state().tasks).toEqual([]);
    expect(state().selectedTaskId).toBe('');
    native.on('get_tasks', () => [{ id: 'z', title: 'Z' }]);
    await state().setProject('');
    expect(state()).toMatchObject({ selectedProjectId: '', selectedTaskId: '', tasks: [] });
  });
});

describe('while the projects load', () => {
  it.each([
    ['answer', (p: { resolve: (v: unknown) => void }) => p.resolve([{ id: 'p1', name: 'A', isDefault: true }])],
    ['failure', (p: { reject: (e: unknown) => void }) => p.reject('offline')],
  ] as const)('is loading from the ask until the latest load ends with an %s, tasks included', async (_kind, finish) => {
    const projects = native.deferred('get_projects');
    const tasks = native.deferred('get_tasks');
    let loaded = false;
    const first = state().loadProjects();
    const second = state().loadProjects();
    void state().projectsLoaded().then(() => (loaded = true));
    expect(state().projectsLoading).toBe(true);
    await settle();
    projects[0].resolve([]);
    await first;
    expect(state().projectsLoading).toBe(true);
    finish(projects[1] as never);
    await settle();
    if (tasks.length > 0) {
      expect(state().projectsLoading).toBe(true);
      tasks[0].resolve([{ id: 't1', title: 'x' }]);
    }
    await second;
    await settle();
    expect(state().projectsLoading).toBe(false);
    expect(loaded).toBe(true);
  });

  it('is not loading when nothing was asked for', async () => {
    expect(state().projectsLoading).toBe(false);
    await state().projectsLoaded();
  });
});

describe('tasks asked for by another page', () => {
  it.each([
    ['a list', () => [{ id: 'm1', title: 'Manual task' }], [{ id: 'm1', title: 'Manual task' }]],
    ['no list', () => ({ not: 'a list' }), []],
    [
      'a failure',
      () => {
        throw 'offline';
      },
      [],
    ],
  ])('fetchTasks answers %s as its tasks and leaves the chosen project and its tasks alone', async (_kind, answer, expected) => {
    catalogueStore.setState({ selectedProjectId: 'p1', selectedTaskId: 't1', tasks: [{ id: 't1', title: 'Timer task' }] });
    native.on('get_tasks', answer);
    await expect(state().fetchTasks('p2')).resolves.toEqual(expected);
    expect(native.callsOf('get_tasks').map((c) => c.args)).toEqual([{ projectId: 'p2' }]);
    expect(state()).toMatchObject({ selectedProjectId: 'p1', selectedTaskId: 't1', tasks: [{ id: 't1', title: 'Timer task' }] });
  });

  it('the Timer choice loads its tasks through the same fetch', async () => {
    const asked: string[] = [];
    const fetchTasks = state().fetchTasks;
    catalogueStore.setState({ fetchTasks: (id) => (asked.push(id), fetchTasks(id)) });
    try {
      native.on('get_tasks', () => [{ id: 't9', title: 'Nine' }]);
      await state().setProject('p9');
      expect(asked).toEqual(['p9']);
      expect(state()).toMatchObject({ selectedTaskId: 't9', tasks: [{ id: 't9', title: 'Nine' }] });
    } finally {
      catalogueStore.setState({ fetchTasks });
    }
  });
});
