import { describe, expect, it } from 'vitest';
import { VIEWS, viewOf } from './registry';

describe('the view registry', () => {
  it('gives every view its own id and its own sidebar title', () => {
    const ids = VIEWS.map((view) => view.id);
    const titles = VIEWS.map((view) => view.title);
    expect(new Set(ids).size).toBe(ids.length);
    expect(new Set(titles).size).toBe(titles.length);
    expect(titles.every((title) => title.trim() !== '')).toBe(true);
  });

  it('finds each view by its id, with a component to show', () => {
    for (const view of VIEWS) {
      expect(viewOf(view.id)).toBe(view);
      expect(typeof view.component).toBe('function');
    }
  });
});
