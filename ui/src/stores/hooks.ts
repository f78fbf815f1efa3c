import { useStore } from 'zustand';
import { authStore, type AuthState } from './authStore';
import { permissionStore } from './permission';
import { sessionStore, type SessionState } from './sessionStore';

export const useAuth = <T,>(select: (s: AuthState) => T) => useStore(authStore, select);
export const useSession = <T,>(select: (s: SessionState) => T) => useStore(sessionStore, select);
export const usePermission = () => useStore(permissionStore, (s) => s.state);
