import { authStore } from './authStore';

// Loads that belong to one workspace. Each change of workspace starts a new generation: an
// answer asked for in an earlier one changes nothing. A switch while signed in (not the restore
// or the sign-out that change the workspace along with the sign-in) also runs `onSwitch`.
export function followWorkspace(onSwitch: () => void) {
  let generation = 0;
  authStore.subscribe((auth, before) => {
    if (auth.currentOrgId === before.currentOrgId) return;
    generation++;
    if (auth.isAuthenticated && before.isAuthenticated) onSwitch();
  });
  return {
    mark: () => generation,
    still: (mine: number) => mine === generation,
  };
}
