// While the page is hidden (window iconified or unmapped) nothing of it can be seen, so figures
// that change every second render again only once it shows, and their timers rest meanwhile.
import { useCallback, useSyncExternalStore } from 'react';
import type { StoreApi } from 'zustand/vanilla';

export const pageHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

export function onPageShown(listener: () => void): () => void {
  const follow = () => {
    if (!pageHidden()) listener();
  };
  document.addEventListener('visibilitychange', follow);
  return () => document.removeEventListener('visibilitychange', follow);
}

// Runs start while the page shows and the stop it returns once the page hides, again each time
// it shows; the returned function ends it. For timers whose work nobody sees while hidden.
export function whileShown(start: () => () => void): () => void {
  let stop: (() => void) | null = pageHidden() ? null : start();
  const follow = () => {
    if (pageHidden()) {
      stop?.();
      stop = null;
    } else if (stop === null) {
      stop = start();
    }
  };
  // Without a document (the stores' own tests) the page counts as always shown.
  const doc = typeof document === 'undefined' ? null : document;
  doc?.addEventListener('visibilitychange', follow);
  return () => {
    doc?.removeEventListener('visibilitychange', follow);
    stop?.();
    stop = null;
  };
}

// Like the store's own hook for a selector of a plain value, but quiet while the page is hidden.
export function useWhileShown<S, T>(store: StoreApi<S>, select: (s: S) => T): T {
  const subscribe = useCallback(
    (notify: () => void) => {
      const endStore = store.subscribe(() => {
        if (!pageHidden()) notify();
      });
      const endShown = onPageShown(notify);
      return () => {
        endStore();
        endShown();
      };
    },
    [store],
  );
  return useSyncExternalStore(subscribe, () => select(store.getState()));
}
