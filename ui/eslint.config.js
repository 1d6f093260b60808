// ESLint over the whole interface (./test runs it with no warning allowed).
// The direction of imports between the core and the screens is a rule of the
// project's own (scripts/eslint-import-direction.mjs).
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';
import merkabo from './scripts/eslint-import-direction.mjs';

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**', 'public/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    plugins: { merkabo },
    rules: {
      'merkabo/import-direction': 'error',
      // As the type check: a leading underscore marks what is unused on purpose.
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_' },
      ],
    },
  },
  {
    // The React code; the tests' helpers named use… are not hooks.
    files: ['core/**/*.{ts,tsx}', 'desktop/**/*.{ts,tsx}', 'phone/**/*.{ts,tsx}', 'shared/**/*.{ts,tsx}', 'main.tsx'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
    },
  },
);
