export type AppMode = 'desktop' | 'phone';

export interface PageFacts {
  /** The page runs inside the desktop program's web view (its bridge is there). */
  inDesktopHost: boolean;
  hostname: string;
  /** The port as written in the address; "" for the scheme's default. */
  port: string;
  hash: string;
  userAgent: string;
  innerWidth: number;
}

const phoneAgent = /android|iphone|ipad|ipod|mobile/i;

/**
 * Which interface the page shows. The desktop program's view, and the
 * development server on loopback port 1420, get the desktop application; any
 * other address (the mobile server's, on any port) gets the phone interface.
 */
export function decideMode(page: PageFacts): AppMode {
  if (page.inDesktopHost) return 'desktop';
  if ((page.hostname === 'localhost' || page.hostname === '127.0.0.1') && page.port === '1420') return 'desktop';
  if (page.innerWidth <= 768) return 'phone';
  if (phoneAgent.test(page.userAgent)) return 'phone';
  if (page.hash.includes('mobile')) return 'phone';
  if (page.port !== '1420') return 'phone';
  return 'desktop';
}

export function currentPageFacts(): PageFacts {
  return {
    inDesktopHost: typeof (window as { merkaboHost?: unknown }).merkaboHost === 'object',
    hostname: window.location.hostname,
    port: window.location.port,
    hash: window.location.hash,
    userAgent: navigator.userAgent,
    innerWidth: window.innerWidth,
  };
}
