// While the page is hidden (window iconified or unmapped) nothing of it can be seen, so figures
// that change every second render again only once it shows. The stores keep counting meanwhile.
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
