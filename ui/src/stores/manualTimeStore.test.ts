import { beforeEach, describe, expect, it } from 'vitest';
import { manualTimeStore, resetManualTimeStore, type WaitingRequest } from './manualTimeStore';

const kept: WaitingRequest = { id: 'temp-1', date: '2025-03-04', requestedSeconds: 3600, reason: 'Forgot', status: 'waiting', projectId: 'p1' };

beforeEach(resetManualTimeStore);

describe('requests waiting to be sent', () => {
  it.each([
    ['the same request, project left out', [{ ...kept, id: 'r1', status: 'pending', projectId: undefined }], 0],
    ['the same request with its project', [{ ...kept, id: 'r1', status: 'pending' }], 0],
    ['another project', [{ ...kept, id: 'r1', projectId: 'p2' }], 1],
    ['another duration', [{ ...kept, id: 'r1', requestedSeconds: 60 }], 1],
    ['another day', [{ ...kept, id: 'r1', date: '2025-03-05' }], 1],
    ['an empty list', [], 1],
  ])('a list with %s leaves %i waiting', (_what, list, left) => {
    manualTimeStore.getState().keepWaiting(kept);
    manualTimeStore.getState().settleWith(list);
    expect(manualTimeStore.getState().waiting).toHaveLength(left);
  });

  it('keeps the newest first', () => {
    manualTimeStore.getState().keepWaiting(kept);
    manualTimeStore.getState().keepWaiting({ ...kept, id: 'temp-2', reason: 'Later' });
    expect(manualTimeStore.getState().waiting.map((w) => w.id)).toEqual(['temp-2', 'temp-1']);
  });
});
