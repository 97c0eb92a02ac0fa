#!/usr/bin/env node
// Times one pointer move of the browser editor's drag (target, insertion
// point, display list) on the demo layout and a 16-page, 400-item one. The
// goal is under 1 ms, well inside a 16 ms frame.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, '..', 'web');
const require = createRequire(join(web, 'package.json'));
const { createServer } = await import(pathToFileURL(require.resolve('vite')).href);

const server = await createServer({
  root: web,
  configFile: false,
  logLevel: 'silent',
  appType: 'custom',
  server: { middlewareMode: true, hmr: false, fs: { allow: [resolve(here, '..')] } },
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
});
try {
  const work = await server.ssrLoadModule(join(here, 'web_pointer_move_work.ts'));
  const demo = JSON.parse(readFileSync(join(web, 'tests', 'fixtures', 'demo-read.json'), 'utf8'));
  for (const [name, read] of [
    ['demo layout', demo],
    ['16 pages, 400 items', work.bigLayout(demo)],
  ]) {
    const { move, width, height } = await work.prepare(read);
    const points = [];
    for (let i = 0; i < 4000; i++) points.push([(i * 7.3) % width, ((i * 13.1) % (height + 160)) - 20]);
    for (const [x, y] of points.slice(0, 500)) move(x, y);
    const times = [];
    for (const [x, y] of points) {
      const start = process.hrtime.bigint();
      move(x, y);
      times.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    times.sort((a, b) => a - b);
    const mean = times.reduce((a, b) => a + b, 0) / times.length;
    const p99 = times[Math.floor(times.length * 0.99)];
    const max = times.at(-1);
    const verdict = p99 < 1 ? 'within' : 'OVER';
    console.log(
      `web pointer move, ${name}: mean ${mean.toFixed(3)} ms, p99 ${p99.toFixed(3)} ms, max ${max.toFixed(3)} ms (${verdict} the 1 ms goal)`,
    );
  }
} finally {
  await server.close();
}
