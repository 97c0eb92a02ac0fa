import js from '@eslint/js';
import tseslint from 'typescript-eslint';

const noHtml = [
  {
    selector: "JSXAttribute[name.name='dangerouslySetInnerHTML']",
    message: 'Server text is shown as text, never as HTML.',
  },
];

// The screens change a store's signals only through its actions: no
// `a.b.value = …` on anything but the screen's own signals (`this.x`, locals).
const storeWrite = (node, side) =>
  `${node}[${side}.type='MemberExpression'][${side}.property.name='value'][${side}.object.type='MemberExpression']:not([${side}.object.object.type='ThisExpression'])`;
const noStoreWrites = [
  {
    selector: storeWrite('AssignmentExpression', 'left'),
    message: 'Change store state through its actions.',
  },
  {
    selector: storeWrite('UpdateExpression', 'argument'),
    message: 'Change store state through its actions.',
  },
];

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['scripts/**/*.mjs'],
    languageOptions: {
      globals: {
        process: 'readonly',
        console: 'readonly',
        URL: 'readonly',
        fetch: 'readonly',
        setTimeout: 'readonly',
        clearTimeout: 'readonly',
      },
    },
  },
  {
    // End-to-end tests run in Node and hand small functions to the browser.
    files: ['e2e/**/*.mjs'],
    languageOptions: {
      globals: {
        process: 'readonly',
        console: 'readonly',
        URL: 'readonly',
        fetch: 'readonly',
        window: 'readonly',
        document: 'readonly',
        getComputedStyle: 'readonly',
        MutationObserver: 'readonly',
        TextEncoder: 'readonly',
      },
    },
  },
  {
    rules: {
      // Text from the server reaches the page only as text nodes.
      'no-restricted-properties': [
        'error',
        { property: 'innerHTML', message: 'Server text is shown as text, never as HTML.' },
        { property: 'outerHTML', message: 'Server text is shown as text, never as HTML.' },
      ],
      'no-restricted-syntax': ['error', ...noHtml],
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['src/ui/**', 'src/main.tsx'],
    rules: { 'no-restricted-syntax': ['error', ...noHtml, ...noStoreWrites] },
  },
);
