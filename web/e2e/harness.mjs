// Starts a fresh `plinkora --demo` for one test file, opens its address in
// headless chromium and saves screenshots under the build tree.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const program = process.env.PLINKORA_BIN ?? join(root, 'build', 'release', 'app', 'plinkora');
export const shots = process.env.PLINKORA_E2E_SHOTS ?? join(root, 'build', 'release', 'web-e2e');

function findChromium() {
  if (process.env.PLINKORA_CHROMIUM) return process.env.PLINKORA_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim();
    } catch {
      // not on PATH under this name
    }
  }
  throw new Error('chromium was not found on PATH; set PLINKORA_CHROMIUM to its path');
}

async function startServer(scenario) {
  const home = mkdtempSync(join(tmpdir(), 'plinkora-e2e-'));
  const args = ['--demo', '--json', '--no-open', '--port', '0'];
  if (scenario) args.push('--demo-scenario', scenario);
  const child = spawn(program, args, {
    env: { ...process.env, HOME: home },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const lines = createInterface({ input: child.stdout });
  const start = await new Promise((ok, fail) => {
    child.on('exit', (code) => fail(new Error(`plinkora exited with ${code}: ${stderr}`)));
    lines.on('line', (line) => {
      try {
        const parsed = JSON.parse(line);
        if (parsed.url && parsed.token) ok(parsed);
      } catch {
        // not the start line
      }
    });
  });
  return { child, home, start };
}

// `scenario` picks the demo phone's behaviour, `setup` (page, server) runs
// before the page opens (routes), `ready` is what to wait for.
export async function openEditor({
  width = 1600,
  height = 1000,
  scenario,
  colorScheme = 'light',
  reducedMotion = 'no-preference',
  setup,
  ready = '.screen-page',
} = {}) {
  const server = await startServer(scenario);
  const browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: ['--no-sandbox'],
  });
  const context = await browser.newContext({ viewport: { width, height }, colorScheme, reducedMotion });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  page.on('dialog', (dialog) => void dialog.accept());
  await setup?.(page, server);
  await page.goto(server.start.url);
  await page.locator(ready).first().waitFor();
  mkdirSync(shots, { recursive: true });
  const close = async () => {
    await browser.close();
    server.child.kill('SIGTERM');
    await new Promise((ok) => (server.child.exitCode !== null ? ok() : server.child.on('exit', ok)));
    rmSync(server.home, { recursive: true, force: true });
  };
  return {
    page,
    browser,
    context,
    server,
    errors,
    close,
    shot: (name) => page.screenshot({ path: join(shots, `${name}.png`) }),
  };
}

// The centre of an element on screen.
export async function centre(locator) {
  const box = await locator.boundingBox();
  if (!box) throw new Error('element has no box');
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// A drag with the real mouse: press, stepped moves, pauses past the delays.
export async function drag(page, from, to, { hold = 400, steps = 12 } = {}) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 8, from.y + 8, { steps: 2 });
  await page.mouse.move(to.x, to.y, { steps });
  await page.waitForTimeout(hold);
  await page.mouse.move(to.x + 1, to.y + 1);
  await page.waitForTimeout(60);
  await page.mouse.up();
  await page.waitForTimeout(300);
}

export const tile = (page, name) => page.locator(`[data-tile][aria-label^="${name},"]`).first();

// The layout as the server reads it, asked from outside the page with the token.
export async function layoutFromOutside(server) {
  const base = server.start.url.replace(/#.*$/, '').replace(/\/$/, '');
  const origin = new URL(base).origin;
  const headers = { 'x-plinkora-token': server.start.token };
  const state = await (await fetch(`${origin}/api/state`, { headers })).json();
  const udid = state.devices[0].udid;
  return (await fetch(`${origin}/api/devices/${encodeURIComponent(udid)}/layout`, { headers })).json();
}
