import { describe, expect, it } from 'vitest';
import { CHOICE_LABEL_CHARS, choiceLabel } from './names';

describe('drop-down labels', () => {
  it.each([
    ['a short name stays', 'Website', 'Website'],
    ['exactly the limit stays', 'x'.repeat(CHOICE_LABEL_CHARS), 'x'.repeat(CHOICE_LABEL_CHARS)],
    ['one more is cut to the limit with an ellipsis', 'x'.repeat(CHOICE_LABEL_CHARS + 1), `${'x'.repeat(CHOICE_LABEL_CHARS - 1)}…`],
    ['a blank before the cut is dropped', `${'x'.repeat(CHOICE_LABEL_CHARS - 2)} ${'y'.repeat(50)}`, `${'x'.repeat(CHOICE_LABEL_CHARS - 2)}…`],
    ['characters outside the basic plane count once and are never split', '😀'.repeat(110), `${'😀'.repeat(CHOICE_LABEL_CHARS - 1)}…`],
  ])('%s', (_case, name, label) => {
    expect(choiceLabel(name)).toBe(label);
  });
});
