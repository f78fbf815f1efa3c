// Texts that change every second (the clock, the day's total, the sync line's "ago") are written
// into their element here instead of being rendered. A render a second of even the smallest
// component costs the page's engine more script time and garbage than the text itself, and at
// rest that is most of what the page does.
//
// Each change puts in a new text node rather than editing the old one: after an edit of a text
// node's data the engine keeps its frame clock running for about twenty frames (a third of a
// second of wake-ups at 60 Hz, every second); a new node is laid out and painted once, and the
// window stays still in between.
import { useLayoutEffect, useRef, type RefObject } from 'react';
import type { StoreApi } from 'zustand/vanilla';
import { pageHidden, whileShown } from './shown';

export type LiveTextOptions = {
  // Also refresh once a second while the store stays still (for texts that follow the time of
  // day, not only the store): a timer that each change of the store puts off, so it wakes the
  // page only in seconds in which nothing else did.
  everySecond?: boolean;
};

const LIVE_TEXT_SECOND_MS = 1000;
// How long after a change of the store the timer waits before it counts the store as still.
const LIVE_TEXT_SLACK_MS = 250;

// Writes make(state) into the element the returned ref is put on, at once and whenever the store
// changes while the page shows; a hidden page is brought up to date when it shows again. React
// must render the element without children.
export function useLiveText<S, E extends HTMLElement>(
  store: StoreApi<S>,
  make: (state: S) => string,
  { everySecond = false }: LiveTextOptions = {},
): RefObject<E | null> {
  const ref = useRef<E>(null);
  const written = useRef<string | null>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const write = () => {
      const text = make(store.getState());
      if (text === written.current && element.firstChild !== null) return;
      written.current = text;
      element.replaceChildren(document.createTextNode(text));
    };
    const rest = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };
    const refreshIn = (ms: number) => {
      rest();
      if (everySecond) timer = setTimeout(onTimer, ms);
    };
    const onTimer = () => {
      write();
      refreshIn(LIVE_TEXT_SECOND_MS);
    };
    const onStore = () => {
      if (pageHidden()) return;
      write();
      refreshIn(LIVE_TEXT_SECOND_MS + LIVE_TEXT_SLACK_MS);
    };
    // Written even while hidden, so the element never stands empty; the timer runs only while shown.
    write();
    const endShown = whileShown(() => {
      write();
      refreshIn(LIVE_TEXT_SECOND_MS);
      return rest;
    });
    const endStore = store.subscribe(onStore);
    return () => {
      endShown();
      endStore();
    };
  }, [store, make, everySecond]);
  return ref;
}
