import { useStore } from 'zustand';
import { authStore, type AuthState } from './authStore';
import { catalogueStore, type CatalogueState } from './catalogueStore';
import { manualTimeStore, type ManualTimeState } from './manualTimeStore';
import { permissionStore } from './permission';
import { screenshotStore, type ScreenshotState } from './screenshotStore';
import { sessionStore } from './sessionStore';
import type { SessionState } from './sessionTypes';
import { settingsStore, type SettingsState } from './settingsStore';

export const useAuth = <T,>(select: (s: AuthState) => T) => useStore(authStore, select);
export const useCatalogue = <T,>(select: (s: CatalogueState) => T) => useStore(catalogueStore, select);
export const useSettings = <T,>(select: (s: SettingsState) => T) => useStore(settingsStore, select);
export const useScreenshots = <T,>(select: (s: ScreenshotState) => T) => useStore(screenshotStore, select);
export const useSession = <T,>(select: (s: SessionState) => T) => useStore(sessionStore, select);
export const usePermission = () => useStore(permissionStore, (s) => s.state);
export const useManualTime = <T,>(select: (s: ManualTimeState) => T) => useStore(manualTimeStore, select);
