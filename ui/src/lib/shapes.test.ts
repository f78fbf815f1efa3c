import { describe, expect, it } from 'vitest';
import {
  activityRows,
  activitySummary,
  manualRequestList,
  membershipList,
  projectList,
  screenshotList,
  taskList,
  userOf,
} from './shapes';

const junk = [null, 7, 'text', true, [1, 2]];

describe('lists from the backend', () => {
  it.each([
    ['projects', projectList],
    ['tasks', taskList],
    ['activity rows', activityRows],
    ['manual time requests', manualRequestList],
    ['memberships', membershipList],
  ] as const)('%s: an answer that is no list, and entries that are no objects, give nothing', (_name, shape) => {
    for (const answer of [...junk, { id: 'p1' }, undefined]) expect(shape(answer)).toEqual([]);
    expect(shape(junk)).toEqual([]);
  });

  it('projects: no usable id leaves the entry out; a name that is no text shows as unnamed', () => {
    expect(
      projectList([
        { id: 'p1', name: { first: 'x' }, color: 7, isDefault: 'yes' },
        { id: '', name: 'empty id' },
        { id: 3, name: 'number id' },
        { name: 'no id' },
        { id: 'p2', name: 'Website', color: '#f00', isDefault: true, extra: 1 },
      ]),
    ).toEqual([
      { id: 'p1', name: 'Unnamed project' },
      { id: 'p2', name: 'Website', color: '#f00', isDefault: true },
    ]);
  });

  it('tasks: the same rule, with untitled tasks', () => {
    expect(taskList([{ id: 't1', title: 42, isDefault: 1 }, { title: 'x' }, { id: 't2', title: 'Design', isDefault: false }])).toEqual([
      { id: 't1', title: 'Untitled task' },
      { id: 't2', title: 'Design', isDefault: false },
    ]);
  });

  it('screenshots: a non-list keeps the shown list; odd fields read as missing', () => {
    expect(screenshotList({ not: 'a list' })).toBeNull();
    expect(screenshotList([null, { id: 5, capturedAt: {}, thumbnailPath: 9 }, { id: 's1', capturedAt: '2025-01-05T10:00:00Z', thumbnailPath: '/t.png' }])).toEqual([
      { id: '', capturedAt: '', thumbnailPath: null },
      { id: 's1', capturedAt: '2025-01-05T10:00:00Z', thumbnailPath: '/t.png' },
    ]);
  });

  it('activity summary: a part in the wrong shape counts as absent', () => {
    expect(activitySummary([1])).toBeNull();
    expect(activitySummary('x')).toBeNull();
    expect(activitySummary({ totalSeconds: 'x', apps: 'none', urls: null })).toEqual({});
    expect(
      activitySummary({
        totalSeconds: 90,
        apps: [null, { appName: {}, category: 4, durationSeconds: 'x', segmentCount: null }, { appName: 'Code', category: 'app', durationSeconds: 60, segmentCount: 2 }],
        urls: [{ url: 5, windowTitle: 'Docs', appName: 'Firefox', durationSeconds: 30, visitCount: 1 }],
      }),
    ).toEqual({
      totalSeconds: 90,
      apps: [
        { appName: '(unknown)', category: '', durationSeconds: 0, segmentCount: 0 },
        { appName: 'Code', category: 'app', durationSeconds: 60, segmentCount: 2 },
      ],
      urls: [{ url: '', windowTitle: 'Docs', appName: 'Firefox', durationSeconds: 30, visitCount: 1 }],
    });
  });

  it('activity rows: odd fields read as missing', () => {
    expect(activityRows([{ appName: 5, windowTitle: {}, url: 3, category: null, startedAt: 1, endedAt: 'e', durationSeconds: Infinity }])).toEqual([
      { appName: '(unknown)', windowTitle: '', url: null, category: '', startedAt: '', endedAt: 'e', durationSeconds: 0 },
    ]);
  });

  it('manual time requests: odd fields read as missing, names as unnamed', () => {
    expect(
      manualRequestList([
        { id: 'r1', date: {}, requestedSeconds: 'x', reason: 5, status: {}, project: { name: {} }, task: 'x', reviewNotes: 3 },
        { id: 'r2', date: '2025-01-05', requestedSeconds: 3600, reason: 'ok', status: 'rejected', project: { name: 'Web' }, task: { title: null }, reviewNotes: 'no' },
      ]),
    ).toEqual([
      { id: 'r1', date: '', requestedSeconds: 0, reason: '', status: 'pending', project: { name: 'Unnamed project' }, task: null, reviewNotes: null },
      { id: 'r2', date: '2025-01-05', requestedSeconds: 3600, reason: 'ok', status: 'rejected', project: { name: 'Web' }, task: { title: 'Untitled task' }, reviewNotes: 'no' },
    ]);
  });

  it('memberships keep what the picker can show', () => {
    expect(membershipList([{ organization: 'o1', role: 3 }, { organization: { id: 9, name: {} } }, { organization: { id: 'o2', name: 'Beta' }, role: 'admin' }])).toEqual([
      {},
      { organization: {} },
      { organization: { id: 'o2', name: 'Beta' }, role: 'admin' },
    ]);
  });

  it('the user keeps its other fields; names and address that are no text are dropped', () => {
    expect(userOf({ id: 'u1', firstName: { a: 1 }, lastName: 'Lovelace', email: 5, notifyOnScreenshot: false })).toEqual({
      id: 'u1',
      lastName: 'Lovelace',
      notifyOnScreenshot: false,
    });
    expect(userOf('ada')).toBeNull();
  });
});
