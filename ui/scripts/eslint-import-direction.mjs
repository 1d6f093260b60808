// The direction of imports in the interface, as an ESLint rule: the core
// (core/) imports neither React nor the screens (desktop/, phone/, shared/),
// and the desktop and the phone never import each other. Static imports,
// re-exports and modules loaded later (import()) all count.

import { dirname, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

/** The interface folder: the one holding this script's folder. */
const interfaceRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..');

const REACT = /^(react|react-dom|zustand|lucide-react)(\/.*)?$/;
const reactOk = (spec) => spec === 'zustand/vanilla';

/** Folder → what its files may not import: packages (by pattern) and interface folders. */
const RULES = [
  { folder: 'core', packages: REACT, folders: ['desktop', 'phone', 'shared'], why: 'el núcleo no depende de React ni de las pantallas' },
  { folder: 'desktop', packages: null, folders: ['phone'], why: 'el escritorio no usa el teléfono' },
  { folder: 'phone', packages: null, folders: ['desktop'], why: 'el teléfono no usa el escritorio' },
];

/** The interface folder a path lies in (core, desktop…), or null outside the interface. */
function folderOf(path) {
  const inside = relative(interfaceRoot, path);
  return inside.startsWith('..') ? null : inside.split(sep)[0];
}

const importDirection = {
  meta: {
    type: 'problem',
    docs: { description: 'The core imports neither React nor the screens; desktop and phone never import each other.' },
    schema: [],
    messages: { wrong: "'{{spec}}' ({{why}})" },
  },
  create(context) {
    const file = context.filename;
    const rule = RULES.find((candidate) => candidate.folder === folderOf(file));
    if (!rule) return {};
    const check = (source) => {
      if (!source || source.type !== 'Literal' || typeof source.value !== 'string') return;
      const spec = source.value;
      const broken = spec.startsWith('.')
        ? rule.folders.includes(folderOf(resolve(dirname(file), spec)))
        : rule.packages !== null && rule.packages.test(spec) && !reactOk(spec);
      if (broken) context.report({ node: source, messageId: 'wrong', data: { spec, why: rule.why } });
    };
    return {
      ImportDeclaration: (node) => check(node.source),
      ExportNamedDeclaration: (node) => check(node.source),
      ExportAllDeclaration: (node) => check(node.source),
      ImportExpression: (node) => check(node.source),
    };
  },
};

export default { rules: { 'import-direction': importDirection } };
