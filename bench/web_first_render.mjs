#!/usr/bin/env node
// Time to first render of the browser editor in headless Chromium: from the
// navigation to every tile of the pages in view (and the Dock) being on the
// page, for the demo phone and for sim-phone with Home Screens of 100, 400
// and 2000 items, beside a minimal Preact page with signals built by the
// same tools. With it: the main-thread long tasks up to that moment plus a
// second, the bytes the page received, and the requests made.
// Goals: every visible tile within 200 ms on the demo and within 400 ms at
// 2000 items; no long task over 50 ms on the demo, over 100 ms at 2000.
//
//   node bench/web_first_render.mjs [BUILD_FOLDER]
import { spawn, execFileSync } from 'node:child_process';
import {
  accessSync,
  constants,
  mkdtempSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const build = resolve(process.argv[2] ?? join(root, 'build', 'release'));
const web = join(root, 'web');
const require = createRequire(join(web, 'package.json'));
const { chromium } = require('playwright-core');
const runs = Number(process.env.BENCH_RUNS ?? 5);
// BENCH_COMPARE="before=/path/to/plinkora,..." measures other builds beside
// this one, run for run, so that their figures share the machine's load.
const programs = [
  ['', join(build, 'app', 'plinkora')],
  ...(process.env.BENCH_COMPARE ?? '')
    .split(',')
    .filter(Boolean)
    .map((pair) => pair.split('=')),
];
const simPhone = join(build, 'tests', 'sim', 'sim-phone');

function chromiumPath() {
  if (process.env.PLINKORA_CHROMIUM) return process.env.PLINKORA_CHROMIUM;
  return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
}

// Reads lines of a child's stdout until `pick` returns a value.
function firstLine(child, pick, what) {
  return new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error(`${what}: no start line in 30 s`)), 30_000);
    child.once('exit', (code) => fail(new Error(`${what} exited with ${code}`)));
    createInterface({ input: child.stdout }).on('line', (line) => {
      const value = pick(line);
      if (value !== undefined) {
        clearTimeout(timer);
        ok(value);
      }
    });
  });
}

async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((ok) => child.once('exit', ok));
  child.kill('SIGTERM');
  const late = setTimeout(() => child.kill('SIGKILL'), 10_000);
  await gone;
  clearTimeout(late);
}

function startLine(line) {
  try {
    const parsed = JSON.parse(line);
    return parsed.url && parsed.token ? parsed : undefined;
  } catch {
    return undefined;
  }
}

// An icon state of `count` apps: four in the Dock, the rest 24 to a page.
function iconStatePlist(count) {
  const app = (i) =>
    `<dict><key>bundleIdentifier</key><string>com.example.app${i}</string>` +
    `<key>displayIdentifier</key><string>com.example.app${i}</string>` +
    `<key>displayName</key><string>App ${i}</string></dict>`;
  const pages = [];
  const dock = [];
  for (let i = 0; i < Math.min(4, count); i++) dock.push(app(i));
  for (let i = 4; i < count; i += 24) {
    const page = [];
    for (let j = i; j < Math.min(count, i + 24); j++) page.push(app(j));
    pages.push(`<array>${page.join('')}</array>`);
  }
  return (
    '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><array>' +
    `<array>${dock.join('')}</array>${pages.join('')}</array></plist>\n`
  );
}

// A plinkora editor: the demo, or sim-phone with `items` apps.
async function startEditor(folder, items, program) {
  const home = join(folder, 'home');
  mkdirSync(home, { recursive: true });
  const env = { ...process.env, HOME: home };
  let sim;
  if (items !== undefined) {
    writeFileSync(join(folder, 'icon_state.plist'), iconStatePlist(items));
    writeFileSync(join(folder, 'scenario.json'), JSON.stringify({ icon_state: 'icon_state.plist' }));
    const socket = join(folder, 'usbmuxd');
    sim = spawn(simPhone, ['--socket', socket, '--scenario', join(folder, 'scenario.json')], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    await firstLine(sim, () => true, 'sim-phone');
    sim.stdout.resume();
    env.USBMUXD_SOCKET_ADDRESS = socket;
  }
  const args = ['--json', '--no-open', '--exit-with-stdin', '--port', '0'];
  if (items === undefined) args.unshift('--demo');
  const editor = spawn(program, args, {
    env,
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  const start = await firstLine(editor, startLine, 'plinkora');
  return { start, stop: async () => (await stop(editor), await stop(sim)) };
}

// The minimal Preact page, built by vite from the editor's own packages and
// served gzipped from memory.
async function startMinimal(folder) {
  const src = join(folder, 'minimal');
  mkdirSync(src, { recursive: true });
  writeFileSync(
    join(src, 'index.html'),
    '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Minimal</title>' +
      '<script type="module" src="./main.tsx"></script></head><body><div id="app"></div></body></html>',
  );
  writeFileSync(
    join(src, 'main.tsx'),
    `import { render } from 'preact';
import { signal } from '@preact/signals';
const items = signal(Array.from({ length: 56 }, (_, i) => 'App ' + i));
function App() {
  return <div class="row">{items.value.map((n) => <div key={n} class="tile" data-tile={n}>{n}</div>)}</div>;
}
render(<App />, document.getElementById('app')!);
`,
  );
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  const out = join(folder, 'minimal-dist');
  await build({
    root: src,
    configFile: false,
    logLevel: 'silent',
    base: './',
    resolve: {
      alias: {
        '@preact/signals': join(web, 'node_modules', '@preact', 'signals'),
        preact: join(web, 'node_modules', 'preact'),
      },
    },
    oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
    build: {
      outDir: out,
      emptyOutDir: true,
      target: 'es2022',
      modulePreload: false,
    },
  });
  const files = new Map();
  const walk = (dir, prefix) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path, `${prefix}${entry.name}/`);
      else files.set(`/${prefix}${entry.name}`, gzipSync(readFileSync(path), { level: 9 }));
    }
  };
  walk(out, '');
  const server = createServer((req, res) => {
    const name = req.url === '/' ? '/index.html' : req.url.split('?')[0];
    const body = files.get(name);
    if (!body) return void res.writeHead(404).end();
    const type = name.endsWith('.js') ? 'text/javascript' : name.endsWith('.css') ? 'text/css' : 'text/html';
    res.writeHead(200, { 'content-type': type, 'content-encoding': 'gzip' }).end(body);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const url = `http://127.0.0.1:${server.address().port}/`;
  return { url, stop: () => new Promise((ok) => server.close(ok)) };
}

// Records long tasks from the first byte on.
const observeLongTasks = () => {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longTasks.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
};

// True once every page in view shows all of its tiles and the Dock is drawn.
const tilesInView = () => {
  const pages = [...document.querySelectorAll('.screen-page')];
  if (pages.length === 0 || !document.querySelector('.dock [data-tile]')) return false;
  // In view: inside the scroller's box, which the App Library panel and
  // the scroller's own padding leave narrower than the window.
  const view = document.querySelector('.scroller')?.getBoundingClientRect();
  const expected = window.__expected;
  if (!expected || !view) return false;
  for (const page of pages) {
    const box = page.getBoundingClientRect();
    if (box.right <= view.left || box.left >= view.right) continue;
    const n = Number(page.dataset.page);
    if (page.querySelectorAll(':scope > [data-tile], :scope > * > [data-tile]').length < expected[n])
      return false;
  }
  return performance.now();
};

async function measure(browser, url, expected, readySelector) {
  const context = await browser.newContext({
    viewport: { width: 1600, height: 1000 },
  });
  const page = await context.newPage();
  await page.addInitScript(observeLongTasks);
  if (expected) await page.addInitScript((counts) => (window.__expected = counts), expected);
  let requests = 0;
  page.on('request', () => requests++);
  await page.goto(url, { waitUntil: 'commit' });
  const handle = readySelector
    ? await page.waitForFunction((sel) => document.querySelector(sel) && performance.now(), readySelector, {
        polling: 'raf',
        timeout: 60_000,
      })
    : await page.waitForFunction(tilesInView, undefined, {
        polling: 'raf',
        timeout: 60_000,
      });
  const ms = await handle.jsonValue();
  await page.waitForTimeout(1000);
  const figures = await page.evaluate((until) => {
    const tasks = window.__longTasks.filter(([start]) => start <= until);
    const entries = [
      ...performance.getEntriesByType('navigation'),
      ...performance.getEntriesByType('resource'),
    ];
    return {
      longest: Math.max(0, ...tasks.map(([, d]) => d)),
      total: tasks.reduce((a, [, d]) => a + d, 0),
      bytes: entries.reduce((a, e) => a + (e.transferSize || e.encodedBodySize || 0), 0),
      tiles: document.querySelectorAll('[data-tile]').length,
    };
  }, ms + 1000);
  await context.close();
  return { ms, requests, ...figures };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function expectedCounts(start) {
  const headers = { 'x-plinkora-token': start.token };
  const base = new URL(start.url).origin;
  for (let tries = 0; tries < 100; tries++) {
    const state = await (await fetch(`${base}/api/state`, { headers })).json();
    const ready = state.devices?.find((d) => d.status === 'ready');
    if (ready) {
      const read = await (
        await fetch(`${base}/api/devices/${encodeURIComponent(ready.udid)}/layout`, { headers })
      ).json();
      return read.layout.pages.map((p) => p.length);
    }
    await new Promise((ok) => setTimeout(ok, 100));
  }
  throw new Error('no ready phone');
}

const folder = mkdtempSync(join(tmpdir(), 'plinkora-first-render-'));
const browserHome = join(folder, 'browser');
mkdirSync(browserHome);
const browser = await chromium.launch({
  executablePath: chromiumPath(),
  headless: true,
  args: ['--no-sandbox'],
  env: {
    ...process.env,
    HOME: browserHome,
    XDG_CONFIG_HOME: join(browserHome, '.config'),
    XDG_CACHE_HOME: join(browserHome, '.cache'),
  },
});
try {
  const report = (name, results, goalMs, goalTask) => {
    const ms = median(results.map((r) => r.ms));
    const longest = median(results.map((r) => r.longest));
    const total = median(results.map((r) => r.total));
    const last = results.at(-1);
    const goal = goalMs
      ? `  goal <= ${goalMs} ms, tasks <= ${goalTask} ms: ${ms <= goalMs && longest <= goalTask ? 'met' : 'NOT met'}`
      : '';
    console.log(
      `first render, ${name.padEnd(30)} ${ms.toFixed(0).padStart(6)} ms  longest task ${longest.toFixed(0).padStart(5)} ms` +
        `  long tasks ${total.toFixed(0).padStart(5)} ms  ${(last.bytes / 1024).toFixed(1).padStart(7)} kB` +
        `  ${String(last.requests).padStart(5)} requests  ${String(last.tiles).padStart(5)} tiles${goal}`,
    );
  };
  const minimal = await startMinimal(folder);
  try {
    const results = [];
    for (let i = 0; i < runs; i++)
      results.push(await measure(browser, minimal.url, undefined, '[data-tile]'));
    report('minimal Preact page', results);
  } finally {
    await minimal.stop();
  }
  const cases = [
    ['demo', undefined, 200, 50],
    ['sim-phone 100 items', 100],
    ['sim-phone 400 items', 400],
    ['sim-phone 2000 items', 2000, 400, 100],
  ];
  for (const [name, items, goalMs, goalTask] of cases) {
    if (items !== undefined && !existsExecutable(simPhone)) {
      console.log(`first render, ${name}: sim-phone is not built; skipped`);
      continue;
    }
    const editors = [];
    try {
      for (const [label, program] of programs) {
        const caseFolder = join(folder, `${label}-${name}`.replace(/\W+/g, '-'));
        mkdirSync(caseFolder);
        const editor = await startEditor(caseFolder, items, program);
        editors.push({ label, editor, expected: await expectedCounts(editor.start), results: [] });
      }
      for (let i = 0; i < runs; i++)
        for (const e of editors) e.results.push(await measure(browser, e.editor.start.url, e.expected));
      for (const e of editors) report(e.label ? `${name} (${e.label})` : name, e.results, goalMs, goalTask);
    } finally {
      for (const e of editors) await e.editor.stop();
    }
  }
} finally {
  await browser.close();
  rmSync(folder, { recursive: true, force: true });
}

function existsExecutable(path) {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}
