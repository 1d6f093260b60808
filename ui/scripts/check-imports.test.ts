import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, test } from 'vitest';

const script = join(dirname(fileURLToPath(import.meta.url)), 'check-imports.mjs');
const folders: string[] = [];

/** An interface folder holding these files, and the checker's verdict on it. */
function check(files: Record<string, string>): { ok: boolean; output: string } {
  const root = mkdtempSync(join(tmpdir(), 'imports-'));
  folders.push(root);
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  try {
    return { ok: true, output: execFileSync(process.execPath, [script, root], { encoding: 'utf8', stdio: 'pipe' }) };
  } catch (error) {
    return { ok: false, output: String((error as { stderr?: unknown }).stderr) };
  }
}

afterEach(() => {
  for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
});

describe('the direction of imports', () => {
  test.each([
    ['React in the core', 'core/a.ts', "import { useMemo } from 'react';"],
    ['React DOM in the core', 'core/a.ts', "import { createRoot } from 'react-dom/client';"],
    ["Zustand's React binding in the core", 'core/a.ts', "import { create } from 'zustand';"],
    ['a screen in the core', 'core/a.ts', "import { SaleScreen } from '../desktop/sale/SaleScreen';"],
    ['a shared element in the core', 'core/sub/a.ts', "export { Button } from '../../shared/elements';"],
    ['a type from a screen in the core', 'core/a.ts', "import type { X } from '../phone/x';"],
    ['a screen loaded later by the core', 'core/a.ts', "const m = await import('../desktop/x');"],
    ['an import over several lines', 'core/a.ts', "import {\n  a,\n  b,\n} from '../shared/x';"],
    ['the phone in the desktop', 'desktop/a.tsx', "import { PhoneApp } from '../phone/PhoneApp';"],
    ['the desktop in the phone', 'phone/a.tsx', "import '../desktop/styles.css';"],
  ])('%s is refused', (_label, path, text) => {
    const verdict = check({ [path]: text });
    expect(verdict.ok).toBe(false);
    expect(verdict.output).toContain(path);
  });

  test.each([
    ['the vanilla store in the core', 'core/a.ts', "import { createStore } from 'zustand/vanilla';"],
    ['the core in a screen', 'desktop/a.tsx', "import { formatMoney } from '../core';\nimport { useMemo } from 'react';"],
    ['shared elements in the phone', 'phone/a.tsx', "import { Button } from '../shared/elements';"],
    ['a word in a comment', 'core/a.ts', "// import { useMemo } from 'react';\n/* import x from '../desktop/x' */\nexport const a = 1;"],
    ['test helpers in a core test', 'core/a.test.ts', "import { makeStore } from '../tests/helpers/coreStore';"],
  ])('%s is allowed', (_label, path, text) => {
    const verdict = check({ [path]: text });
    expect(verdict.output).not.toContain(path);
    expect(verdict.ok).toBe(true);
  });
});
