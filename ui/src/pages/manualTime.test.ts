import { describe, expect, it } from 'vitest';
import { requestedSeconds, validateRequest } from './ManualTimePage';

const base = { hours: '1', minutes: '30', reason: 'Forgot the tracker', projectId: 'p1' };

describe('manual time checks', () => {
  it.each([
    [{}, null],
    [{ hours: '0', minutes: '0' }, 'Please enter a duration greater than zero.'],
    [{ hours: 'abc', minutes: '' }, 'Please enter a duration greater than zero.'],
    [{ hours: '24', minutes: '30' }, 'Duration cannot exceed 24 hours.'],
    [{ hours: '24', minutes: '0' }, null],
    [{ reason: '   ' }, 'Please provide a reason (at least 3 characters).'],
    [{ reason: ' ab ' }, 'Please provide a reason (at least 3 characters).'],
    [{ projectId: '' }, 'Please select a project.'],
    [{ hours: '0', minutes: '0', projectId: '' }, 'Please enter a duration greater than zero.'],
  ])('%j gives %s', (change, message) => {
    expect(validateRequest({ ...base, ...change })).toBe(message);
  });

  it('reads whole numbers, anything else as 0', () => {
    expect(requestedSeconds({ hours: '2.9', minutes: '5' })).toBe(2 * 3600 + 300);
    expect(requestedSeconds({ hours: '', minutes: 'x' })).toBe(0);
  });
});
