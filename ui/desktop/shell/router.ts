import { useSyncExternalStore } from 'react';

// The location lives in the URL fragment ("#/venta"), so moving between
// screens never reloads the page, inside the desktop program as in a browser.

const replacedEvent = 'merkabo:route-replaced';

/** The path named by a fragment: "#/venta?x=1" gives "/venta", an empty fragment "/". */
export function pathFromHash(hash: string): string {
  let path = hash.startsWith('#') ? hash.slice(1) : hash;
  const query = path.indexOf('?');
  if (query >= 0) path = path.slice(0, query);
  if (!path.startsWith('/')) path = `/${path}`;
  while (path.length > 1 && path.endsWith('/')) path = path.slice(0, -1);
  return path;
}

function subscribe(onChange: () => void): () => void {
  window.addEventListener('hashchange', onChange);
  window.addEventListener(replacedEvent, onChange);
  return () => {
    window.removeEventListener('hashchange', onChange);
    window.removeEventListener(replacedEvent, onChange);
  };
}

function snapshot(): string {
  return pathFromHash(window.location.hash);
}

/** The current path; the component renders again when it changes. */
export function useRoutePath(): string {
  return useSyncExternalStore(subscribe, snapshot, () => '/');
}

/**
 * Goes to a path. With replace, the current history entry is replaced, so Back
 * does not return to a page that sent the user away.
 */
export function navigate(path: string, options: { replace?: boolean } = {}): void {
  const target = `#${path}`;
  if (options.replace) {
    if (window.location.hash === target) return;
    window.history.replaceState(window.history.state, '', target);
    window.dispatchEvent(new Event(replacedEvent));
  } else if (window.location.hash !== target) {
    window.location.hash = target;
  }
}

/** True when the path is the entry's path or one of its sub-paths ("/" only on itself). */
export function isPathWithin(entryPath: string, path: string): boolean {
  if (entryPath === '/') return path === '/';
  return path === entryPath || path.startsWith(`${entryPath}/`);
}
