#!/usr/bin/env node
// The direction of imports in the interface, checked without any package:
// the core (core/) imports neither React nor the screens (desktop/, phone/,
// shared/), and the desktop and the phone never import each other. Prints
// every import that breaks a rule and exits 1 when there is one.
//
//   node scripts/check-imports.mjs [<interface folder>]   (default: the one holding this script)

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..'));

const REACT = /^(react|react-dom|zustand|lucide-react)(\/.*)?$/;
const reactOk = (spec) => spec === 'zustand/vanilla';

/** Folder → what its files may not import: packages (by pattern) and interface folders. */
const RULES = [
  { folder: 'core', packages: REACT, folders: ['desktop', 'phone', 'shared'], why: 'el núcleo no depende de React ni de las pantallas' },
  { folder: 'desktop', packages: null, folders: ['phone'], why: 'el escritorio no usa el teléfono' },
  { folder: 'phone', packages: null, folders: ['desktop'], why: 'el teléfono no usa el escritorio' },
];

const SPECIFIERS = [
  /\b(?:import|export)\s+(?:type\s+)?[^'"`;]*?\bfrom\s*['"]([^'"]+)['"]/g,
  /\bimport\s*['"]([^'"]+)['"]/g,
  /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g,
];

/** The import specifiers of a module's text, comments left out. */
export function specifiersOf(text) {
  const code = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
  const found = [];
  for (const pattern of SPECIFIERS) {
    for (const match of code.matchAll(pattern)) found.push(match[1]);
  }
  return found;
}

function* sourceFiles(folder) {
  let entries;
  try {
    entries = readdirSync(folder);
  } catch {
    return;
  }
  for (const name of entries) {
    if (name === 'node_modules' || name === 'dist') continue;
    const path = join(folder, name);
    if (statSync(path).isDirectory()) yield* sourceFiles(path);
    else if (/\.(ts|tsx|mts|js|mjs|jsx)$/.test(name)) yield path;
  }
}

/** Every import under `root` that breaks a rule, as "file: 'specifier' (reason)". */
export function violations(rootFolder) {
  const out = [];
  for (const rule of RULES) {
    for (const file of sourceFiles(join(rootFolder, rule.folder))) {
      for (const spec of specifiersOf(readFileSync(file, 'utf8'))) {
        let broken = false;
        if (spec.startsWith('.')) {
          const target = relative(rootFolder, resolve(dirname(file), spec)).split(sep)[0];
          broken = rule.folders.includes(target);
        } else if (rule.packages) {
          broken = rule.packages.test(spec) && !reactOk(spec);
        }
        if (broken) out.push(`${relative(rootFolder, file)}: '${spec}' (${rule.why})`);
      }
    }
  }
  return out;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const found = violations(root);
  for (const line of found) console.error(line);
  if (found.length > 0) {
    console.error(`${found.length} importación(es) en la dirección equivocada`);
    process.exit(1);
  }
  console.log('Importaciones en orden');
}
