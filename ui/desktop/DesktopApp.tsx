import { useEffect } from 'react';
import { appStore, currentUser, encodeDocumentsWith, REFRESH_INTERVAL_MS } from '../core';
import { StartupScreen } from './StartupScreen';
import { documentText } from './documents/documentText';
import { Layout } from './shell/Layout';
import { RouteOutlet } from './shell/RouteOutlet';
import { useRoutePath } from './shell/router';
import { SetupScreen } from './shell/SetupScreen';
import { SignInScreen } from './shell/SignInScreen';
import { UnreadableFileScreen } from './shell/UnreadableFileScreen';
import { useAppStore } from '../shared/useAppStore';
import './shell/shell.css';

// Whole documents are written on the documents' worker: a large shop's text
// would hold the window for a second.
encodeDocumentsWith(documentText);

/** The desktop application: loads the store, keeps it in step with the file, and shows the screen for the moment. */
export function DesktopApp() {
  const hydrated = useAppStore((state) => state.hydrated);
  // The stored users came before the whole shop: the sign-in form shows
  // while it loads; a user who signed in meanwhile waits for it.
  const signInBeforeLoad = useAppStore((state) => state.currentUserId === null && state.signInUsers !== null);
  const persistenceError = useAppStore((state) => state.persistenceError);
  const hasUsers = useAppStore((state) => state.users.length > 0);
  const signedIn = useAppStore((state) => Boolean(currentUser(state)));
  const path = useRoutePath();

  useEffect(() => {
    Promise.resolve(appStore.getState().hydrate()).catch(() => {});
    const timer = window.setInterval(() => {
      Promise.resolve(appStore.getState().refreshFromDisk()).catch(() => {});
    }, REFRESH_INTERVAL_MS);
    // A phone's sale, written by the server inside the host, shows at once.
    const following = new AbortController();
    Promise.resolve(appStore.getState().followDataFile(following.signal)).catch(() => {});
    return () => {
      window.clearInterval(timer);
      following.abort();
    };
  }, []);

  if (!hydrated) return signInBeforeLoad ? <SignInScreen /> : <StartupScreen />;
  // Without a readable file the store holds no users: neither the setup nor
  // the sign-in may run over it.
  if (persistenceError !== null && !signedIn) return <UnreadableFileScreen message={persistenceError} />;
  if (!hasUsers) return <SetupScreen />;
  if (!signedIn) return <SignInScreen />;
  return (
    <Layout path={path}>
      <RouteOutlet path={path} />
    </Layout>
  );
}
