// The editor's source keeps its layers: the API and the model below the
// store, the store below the screens, and no import circle inside the store,
// type-only imports included.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const src = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'src');
const layers = ['api', 'model', 'store', 'ui'];

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

// The source files a file imports, as paths under src/ without extension.
export function importsOf(text: string, from: string): string[] {
  const found: string[] = [];
  const pattern =
    /(?:^|[\s;])(?:import|export)\b[^'";]*?\bfrom\s*['"](\.[^'"]+)['"]|import\(\s*['"](\.[^'"]+)['"]/g;
  for (const match of text.matchAll(pattern)) {
    const spec = match[1] ?? match[2]!;
    found.push(relative(src, resolve(dirname(join(src, from)), spec)).replace(/\.tsx?$/, ''));
  }
  return found;
}

const graph = new Map(
  sources(src).map((path) => {
    const name = relative(src, path).replace(/\.tsx?$/, '');
    return [name, importsOf(readFileSync(path, 'utf8'), name)];
  }),
);

const layerOf = (name: string) => {
  const index = layers.indexOf(name.split('/')[0]!);
  return index < 0 ? layers.length : index;
};

// Every circle among the given files, each as its path from a file back to it.
export function circles(edges: ReadonlyMap<string, readonly string[]>): string[][] {
  const found: string[][] = [];
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (node: string) => {
    const at = path.indexOf(node);
    if (at >= 0) {
      found.push([...path.slice(at), node]);
      return;
    }
    if (done.has(node) || !edges.has(node)) return;
    path.push(node);
    for (const next of edges.get(node)!) visit(next);
    path.pop();
    done.add(node);
  };
  for (const node of edges.keys()) visit(node);
  return found;
}

describe('layers', () => {
  it('reads the imports of every form the source uses', () => {
    const text = [
      "import { a } from './a';",
      "import type { B } from '../model/b';",
      "export { c } from './c';",
      "export type { D } from './d';",
      "import * as e from './e';",
      "import {\n  f,\n  g,\n} from './f';",
      "const h = await import('./h');",
      "import { signal } from '@preact/signals';",
    ].join('\n');
    expect(importsOf(text, 'store/x')).toEqual([
      'store/a',
      'model/b',
      'store/c',
      'store/d',
      'store/e',
      'store/f',
      'store/h',
    ]);
  });

  it('finds a circle, also through a longer path, and none in a tree', () => {
    const tree = new Map([
      ['a', ['b', 'c']],
      ['b', ['c']],
      ['c', []],
    ]);
    expect(circles(tree)).toEqual([]);
    const ring = new Map([
      ['a', ['b']],
      ['b', ['c']],
      ['c', ['a']],
    ]);
    expect(circles(ring)).toEqual([['a', 'b', 'c', 'a']]);
  });

  it('has no import from a lower layer to a higher one', () => {
    const upward = [...graph].flatMap(([name, imports]) =>
      imports.filter((to) => layerOf(to) > layerOf(name)).map((to) => `${name} -> ${to}`),
    );
    expect(upward).toEqual([]);
  });

  it('has no import circle in the store', () => {
    const store = new Map(
      [...graph]
        .filter(([name]) => name.startsWith('store/'))
        .map(([name, imports]) => [name, imports.filter((to) => to.startsWith('store/'))]),
    );
    expect(store.size).toBeGreaterThan(0);
    expect(circles(store)).toEqual([]);
  });
});
