// The page's stores seen together, for tests whose case spans more than one of them.
import { catalogueStore, initialCatalogueFields, resetCatalogueStore, type CatalogueState } from '../stores/catalogueStore';
import { initialScreenshotFields, resetScreenshotStore, screenshotStore, type ScreenshotState } from '../stores/screenshotStore';
import { resetSessionStore, sessionStore } from '../stores/sessionStore';
import { initialSessionFields, type SessionState } from '../stores/sessionTypes';
import { initialSettingsFields, resetSettingsStore, settingsStore, type SettingsState } from '../stores/settingsStore';

export type PageState = CatalogueState & SettingsState & ScreenshotState & SessionState;

const owners = [
  [catalogueStore, initialCatalogueFields],
  [settingsStore, initialSettingsFields],
  [screenshotStore, initialScreenshotFields],
  [sessionStore, initialSessionFields],
] as const;

export function resetPageStores() {
  resetCatalogueStore();
  resetSettingsStore();
  resetScreenshotStore();
  resetSessionStore();
}

export function pageState(): PageState {
  return { ...catalogueStore.getState(), ...settingsStore.getState(), ...screenshotStore.getState(), ...sessionStore.getState() };
}

// Hands each field to the store that holds it.
export function setPageState(fields: Partial<PageState>) {
  const held = owners.flatMap(([, initial]) => Object.keys(initial()));
  const stray = Object.keys(fields).filter((key) => !held.includes(key));
  if (stray.length > 0) throw new Error(`no page store holds ${stray.join(', ')}`);
  for (const [store, initial] of owners) {
    const keys = Object.keys(initial());
    const mine = Object.fromEntries(Object.entries(fields).filter(([key]) => keys.includes(key)));
    if (Object.keys(mine).length > 0) (store.setState as (part: object) => void)(mine);
  }
}
