// The one React binding of the application store, for the desktop screens and
// the shared elements alike. Select the smallest value a component needs; a
// selector that builds an array or an object goes through useShallow, since
// the store compares selections with Object.is:
//
//   const products = useAppStore((s) => s.products);
//   const [hydrated, error] = useAppStore(useShallow((s) => [s.hydrated, s.persistenceError]));

import { useStore } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { appStore, type AppState } from '../core';

export function useAppStore<T>(selector: (state: AppState) => T): T {
  return useStore(appStore, selector);
}

export { useShallow };
