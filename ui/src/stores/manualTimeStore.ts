// Manual time requests kept natively until the backend can be reached. They outlive the page
// that submitted them, so coming back to it still shows them waiting.
import { createStore } from 'zustand/vanilla';

export type WaitingRequest = {
  id: string;
  date: string;
  requestedSeconds: number;
  reason: string;
  status: string;
  projectId?: string;
  [key: string]: unknown;
};

export type ManualTimeState = {
  waiting: WaitingRequest[];
  keepWaiting(request: WaitingRequest): void;
  // The backend's list: every waiting request it now holds is no longer waiting.
  settleWith(list: WaitingRequest[]): void;
};

// The backend's list may leave the project id out; the figures and the reason still match.
export function sameRequest(a: WaitingRequest, b: WaitingRequest) {
  const sameProject = a.projectId === undefined || b.projectId === undefined || a.projectId === b.projectId;
  return a.date === b.date && a.requestedSeconds === b.requestedSeconds && a.reason === b.reason && sameProject;
}

export const manualTimeStore = createStore<ManualTimeState>()((set, get) => ({
  waiting: [],
  keepWaiting(request) {
    set({ waiting: [request, ...get().waiting] });
  },
  settleWith(list) {
    const left = get().waiting.filter((w) => !list.some((r) => sameRequest(r, w)));
    if (left.length !== get().waiting.length) set({ waiting: left });
  },
}));

export function resetManualTimeStore() {
  manualTimeStore.setState({ waiting: [] });
}
