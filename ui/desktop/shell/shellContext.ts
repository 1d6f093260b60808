import { createContext, useContext } from 'react';

export interface ShellActions {
  /** Opens the guided tour at its first page. */
  openTour: () => void;
}

export const ShellContext = createContext<ShellActions>({ openTour: () => {} });

/** Actions of the application frame that screens may call (the settings screen opens the tour). */
export function useShell(): ShellActions {
  return useContext(ShellContext);
}
