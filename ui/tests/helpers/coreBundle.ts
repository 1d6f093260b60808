import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { repoRoot } from './paths';
import type { HostSession } from './webdriver';

const esbuild = createRequire(resolve(repoRoot, 'ui/package.json'))('esbuild') as typeof import('esbuild');

/** The business core as one script defining the global `MerkaboCore`. */
export async function coreScript(): Promise<string> {
  const result = await esbuild.build({
    entryPoints: [resolve(repoRoot, 'ui/core/index.ts')],
    bundle: true,
    write: false,
    format: 'iife',
    globalName: 'MerkaboCore',
    target: 'es2022',
    absWorkingDir: resolve(repoRoot, 'ui'),
  });
  return result.outputFiles[0].text;
}

/** Loads the core into the real window's page as window.MerkaboCore, whatever the page itself runs. */
export async function loadCoreInto(session: HostSession): Promise<void> {
  const loaded = await session.execute<string>(
    'try { window.MerkaboCore = (0, eval)(arguments[0] + "\\n;MerkaboCore"); return typeof window.MerkaboCore.createAppStore; } catch (e) { return String(e); }',
    [await coreScript()],
  );
  if (loaded !== 'function') throw new Error(`El núcleo no cargó en la ventana: ${loaded}`);
}

/**
 * Runs an async function body in the page on its own and waits for its value:
 * long runs do not depend on the driver's script time-out.
 */
export async function runInPage<T>(session: HostSession, body: string, timeoutMs = 60_000): Promise<T> {
  await session.execute(`window.__run = undefined;
    (async () => { ${body} })().then((value) => { window.__run = { value }; }, (error) => { window.__run = { error: String(error) }; });
    return true;`);
  const result = await session.waitFor<{ value?: T; error?: string }>('return window.__run', timeoutMs);
  if (result.error !== undefined) throw new Error(result.error);
  return result.value as T;
}
