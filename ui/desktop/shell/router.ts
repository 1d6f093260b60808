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

/** The query of a fragment without its "?": "#/productos?q=pan" gives "q=pan", no query "". */
export function queryFromHash(hash: string): string {
  const at = hash.indexOf('?');
  return at < 0 ? '' : hash.slice(at + 1);
}

function querySnapshot(): string {
  return queryFromHash(window.location.hash);
}

/** The current path; the component renders again when it changes. */
export function useRoutePath(): string {
  return useSyncExternalStore(subscribe, snapshot, () => '/');
}

/**
 * One parameter of the current address's query ("" when absent); the component
 * renders again when the query changes, also while its screen stays open.
 */
export function useRouteParam(name: string): string {
  const query = useSyncExternalStore(subscribe, querySnapshot, () => '');
  return new URLSearchParams(query).get(name) ?? '';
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
