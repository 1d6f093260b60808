// The application's one store: a vanilla Zustand store holding the ten
// document collections, the persistence fields and every business action.
// Non-React code calls appStore.getState().action(); the desktop binds it to
// React with useAppStore.

import { createStore, type StoreApi } from 'zustand/vanilla';
import { createCatalogueSlice } from './catalogueActions';
import { emptyDocument, normalizeDocument } from './document';
import { createSalesSlice } from './salesActions';
import type { AppState, PersistenceSlice, SetState } from './state';
import { defaultBackend, pageStorage, type DocumentBackend, type StorageLike } from './storage';
import { DocumentSync, type DocumentEncoder, type LifecycleTarget } from './sync';
import { createUsersSlice } from './userActions';

export type AppStore = StoreApi<AppState>;

export interface AppStoreOptions {
  /** Where the document is kept; chosen at first use by default (host file or local storage). */
  backend?: DocumentBackend | (() => DocumentBackend);
  /** Where the signed-in user's id is kept on this computer. */
  session?: StorageLike | null;
  /** The page whose unload flushes a waiting save; none by default. */
  lifecycle?: LifecycleTarget | null;
  /** Installs window.merkaboBeforeClose for the host's closing. */
  closeHook?: boolean;
  /** How long a change waits for the next before it is saved (SAVE_DELAY_MS). */
  saveDelayMs?: number;
  /** The same for a change of the sales, the stock movements or the cash shifts (SALE_SAVE_DELAY_MS). */
  salesDelayMs?: number;
  /** Writes a restore's whole text away from the page (the desktop's worker); read at each save. */
  encodeDocument?: DocumentEncoder;
}

/** A new store with its own synchronisation; the application uses `appStore`. */
export function createAppStore(options: AppStoreOptions = {}): AppStore {
  let sync: DocumentSync | null = null;
  const syncer = (): DocumentSync => sync as DocumentSync;

  const store = createStore<AppState>()((rawSet, get) => {
    const set: SetState = (partial) => rawSet(partial);
    const persistence: PersistenceSlice = {
      hydrated: false,
      currentUserId: null,
      signInUsers: null,
      persistenceError: null,
      saveError: null,
      closeQuestion: null,
      dismissCloseQuestion: () => set({ closeQuestion: null }),
      hydrate: () => syncer().hydrate(),
      refreshFromDisk: () => syncer().refreshFromDisk(),
      followDataFile: (signal) => syncer().followFile(signal),
      retryLoad: () => syncer().retryLoad(),
      replaceAll(document) {
        const next = normalizeDocument(document);
        set({ ...next });
      },
      flushPendingSave: () => syncer().flushPendingSave(),
      unsavedChangeCount: () => syncer().unsavedChangeCount(),
    };
    return {
      ...emptyDocument(),
      ...persistence,
      ...createCatalogueSlice(set, get),
      ...createSalesSlice(set, get),
      ...createUsersSlice(set, get, () => (options.session === undefined ? pageStorage() : options.session)),
    };
  });

  const backend = options.backend;
  sync = new DocumentSync(store, {
    backend: typeof backend === 'function' ? backend : backend ? () => backend : defaultBackend,
    session: () => (options.session === undefined ? pageStorage() : options.session),
    lifecycle: () => options.lifecycle ?? null,
    closeHook: options.closeHook ?? false,
    saveDelayMs: options.saveDelayMs,
    salesDelayMs: options.salesDelayMs,
    encodeDocument: () => options.encodeDocument ?? null,
  });
  return store;
}

function pageTarget(): LifecycleTarget | null {
  const page = globalThis as { addEventListener?: unknown; document?: unknown };
  return typeof page.addEventListener === 'function' && page.document !== undefined ? (page as LifecycleTarget) : null;
}

const appStoreOptions: AppStoreOptions = { lifecycle: pageTarget(), closeHook: true };

/** The application's store: the host's data file in the desktop host, local storage in a browser. */
export const appStore: AppStore = createAppStore(appStoreOptions);

/** Lets the application's store have a restore's whole text written away from the page (null: here). */
export function encodeDocumentsWith(encode: DocumentEncoder | null): void {
  appStoreOptions.encodeDocument = encode ?? undefined;
}
