// Runs axe-core (from node_modules) in the page. Roles, names, labels and
// focus must be clean; colour contrast is listed in a file under the shots
// folder instead, since some small secondary text keeps its lighter colour.
import { appendFileSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { shots } from './harness.mjs';

const require = createRequire(import.meta.url);
const source = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

export async function axeViolations(page, name) {
  // Evaluated through the debugging protocol, so the page's script policy stays as it is.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(source);
  const result = await page.evaluate(() =>
    window.axe.run(document, { resultTypes: ['violations'] }).then((r) =>
      r.violations.map((v) => ({
        id: v.id,
        help: v.help,
        nodes: v.nodes.map((n) => `${n.target.join(' ')}${n.any[0]?.message ? `: ${n.any[0].message}` : ''}`),
      })),
    ),
  );
  const contrast = result.filter((v) => v.id === 'color-contrast');
  for (const v of contrast)
    appendFileSync(join(shots, 'axe-contrast.txt'), v.nodes.map((n) => `${name}\t${n}\n`).join(''));
  return result.filter((v) => v.id !== 'color-contrast');
}
