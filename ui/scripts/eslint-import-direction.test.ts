import { ESLint } from 'eslint';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, test } from 'vitest';

// The interface's own ESLint configuration, over texts placed (in name only)
// in its folders.
const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const eslint = new ESLint({ cwd: root });

/** The import-direction rule's verdict on a file of this text at `path`. */
async function check(path: string, text: string): Promise<{ ok: boolean; output: string }> {
  const [result] = await eslint.lintText(text, { filePath: join(root, path) });
  const fatal = result.messages.find((m) => m.fatal);
  if (fatal) throw new Error(`${path}: ${fatal.message}`);
  const wrong = result.messages.filter((m) => m.ruleId === 'merkabo/import-direction');
  return { ok: wrong.length === 0, output: wrong.map((m) => `${path}: ${m.message}`).join('\n') };
}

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
  ])('%s is refused', async (_label, path, text) => {
    const verdict = await check(path, text);
    expect(verdict.ok).toBe(false);
    expect(verdict.output).toContain(path);
  });

  test.each([
    ['the vanilla store in the core', 'core/a.ts', "import { createStore } from 'zustand/vanilla';"],
    ['the core in a screen', 'desktop/a.tsx', "import { formatMoney } from '../core';\nimport { useMemo } from 'react';"],
    ['shared elements in the phone', 'phone/a.tsx', "import { Button } from '../shared/elements';"],
    ['a word in a comment', 'core/a.ts', "// import { useMemo } from 'react';\n/* import x from '../desktop/x' */\nexport const a = 1;"],
    ['test helpers in a core test', 'core/a.test.ts', "import { makeStore } from '../tests/helpers/coreStore';"],
  ])('%s is allowed', async (_label, path, text) => {
    const verdict = await check(path, text);
    expect(verdict.output).not.toContain(path);
    expect(verdict.ok).toBe(true);
  });
});
