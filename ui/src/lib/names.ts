// Names from the backend can be any length. Where the page draws them the box cuts them with an
// ellipsis; a drop-down's choices are drawn by the system, outside the page, so their labels are
// cut here instead, wide enough to tell names apart and narrow enough to stay inside the window.
export const CHOICE_LABEL_CHARS = 60;

export function choiceLabel(name: string): string {
  const chars = [...name];
  if (chars.length <= CHOICE_LABEL_CHARS) return name;
  return `${chars.slice(0, CHOICE_LABEL_CHARS - 1).join('').trimEnd()}…`;
}
