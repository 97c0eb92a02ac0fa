// Runs axe-core (from node_modules) in the page: roles, names, labels, focus
// and colour contrast must be clean.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const source = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// Each finding names the state it was found in (`name`).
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
  return result.map((v) => ({ at: name, ...v }));
}

// The findings in the light and the dark theme, the page left light after.
// The editor's screen has never had a level-one heading, which axe lists as
// a best practice.
export async function axeBothThemes(page, name) {
  const found = [];
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    found.push(...(await axeViolations(page, `${name} (${scheme})`)));
  }
  await page.emulateMedia({ colorScheme: 'light' });
  return found.filter((v) => v.id !== 'page-has-heading-one');
}
