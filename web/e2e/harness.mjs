// Starts a fresh `plinkora --demo` for one test file, opens its address in
// headless chromium and saves screenshots under the build tree. What a run
// starts ends with it, also when a step fails: plinkora, chromium with its
// crash handlers, and the one temporary folder that holds their homes.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { clearTimeout, setTimeout } from 'node:timers';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const program = process.env.PLINKORA_BIN ?? join(root, 'build', 'release', 'app', 'plinkora');
const simPhoneProgram =
  process.env.PLINKORA_SIM_PHONE ?? join(root, 'build', 'release', 'tests', 'sim', 'sim-phone');
export const shots = process.env.PLINKORA_E2E_SHOTS ?? join(root, 'build', 'release', 'web-e2e');

// plinkora prints its start line within a second; these bounds only keep a
// hung program from hanging the suite.
const startLimitMs = 30_000;
const exitLimitMs = 10_000;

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

// Polls a condition that no event reports (another program's processes
// going away) until it holds or the limit passes; true when it held.
async function until(condition, limitMs) {
  const end = Date.now() + limitMs;
  for (;;) {
    if (condition()) return true;
    if (Date.now() > end) return false;
    await new Promise((ok) => setTimeout(ok, 25));
  }
}

const hasExited = (child) => child.exitCode !== null || child.signalCode !== null;
const exited = (child) => new Promise((ok) => (hasExited(child) ? ok() : child.once('exit', () => ok())));

// SIGTERM, then SIGKILL if it does not end in time; resolves once reaped.
export async function stopProcess(child) {
  // No pid: it never started, and may never report an exit.
  if (child.pid === undefined || hasExited(child)) return;
  const gone = exited(child);
  child.kill('SIGTERM');
  let timer;
  const late = new Promise((ok) => (timer = setTimeout(() => ok(true), exitLimitMs)));
  if (await Promise.race([gone.then(() => false), late])) child.kill('SIGKILL');
  clearTimeout(timer);
  await gone;
}

// Starts a program and resolves with what `parse` finds in its first line
// that it accepts; ends the program when none comes in time.
async function startProgram(path, args, env, parse) {
  const name = path.split('/').pop();
  const child = spawn(path, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const lines = createInterface({ input: child.stdout });
  let timer;
  try {
    const start = await new Promise((ok, fail) => {
      timer = setTimeout(
        () => fail(new Error(`${name} printed no start line in ${startLimitMs} ms`)),
        startLimitMs,
      );
      child.once('error', fail);
      child.once('exit', (code, signal) =>
        fail(new Error(`${name} exited with ${code ?? signal}: ${stderr}`)),
      );
      lines.on('line', (line) => {
        const found = parse(line);
        if (found) ok(found);
      });
    });
    // Read on, so a full pipe never stalls it.
    child.stdout.resume();
    return { child, start };
  } catch (error) {
    await stopProcess(child);
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

function startLine(line) {
  try {
    const parsed = JSON.parse(line);
    return parsed.url && parsed.token ? parsed : undefined;
  } catch {
    return undefined; // not the start line
  }
}

// With `usbmuxd` (a simulated usbmuxd's socket) plinkora reads that one's
// phones instead of the demo phone.
async function startServer(scenario, home, usbmuxd) {
  mkdirSync(home);
  // --exit-with-stdin: should this process die without closing the run,
  // its end of the pipe closes and plinkora stops too.
  const args = ['--json', '--no-open', '--exit-with-stdin', '--port', '0'];
  if (!usbmuxd) args.unshift('--demo');
  if (scenario) args.push('--demo-scenario', scenario);
  const env = { ...process.env, HOME: home };
  if (usbmuxd) {
    env.USBMUXD_SOCKET_ADDRESS = usbmuxd;
    // The data folder follows HOME.
    delete env.XDG_DATA_HOME;
    delete env.XDG_CACHE_HOME;
  }
  const { child, start } = await startProgram(program, args, env, startLine);
  return { child, home, start };
}

// A simulated phone behind a usbmuxd of its own at `socket`.
function startSimPhone(socket, args) {
  return startProgram(simPhoneProgram, ['--socket', socket, ...args], process.env, (line) =>
    line.startsWith('listening ') ? line : undefined,
  );
}

// The processes of the chromium started with this home. Its crash handlers
// leave its process group and outlive it for a moment, so they are found by
// the home they inherited.
function processesWithHome(home) {
  const wanted = `HOME=${home}`;
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(wanted))
        found.push(Number(name));
    } catch {
      // gone already, or not ours to read
    }
  }
  return found;
}

// The profile folder playwright made for this chromium, from its command line.
function profileOf(home) {
  for (const pid of processesWithHome(home)) {
    try {
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      const arg = args.find((a) => a.startsWith('--user-data-dir='));
      if (arg) return arg.slice('--user-data-dir='.length);
    } catch {
      // gone already
    }
  }
  return undefined;
}

async function endRun(run) {
  const failures = [];
  try {
    await run.browser?.close();
  } catch (error) {
    failures.push(error);
  }
  if (run.browserHome && !(await until(() => processesWithHome(run.browserHome).length === 0, exitLimitMs))) {
    for (const pid of processesWithHome(run.browserHome)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // ended meanwhile
      }
    }
    if (!(await until(() => processesWithHome(run.browserHome).length === 0, exitLimitMs)))
      failures.push(new Error(`chromium processes outlived the run: ${processesWithHome(run.browserHome)}`));
  }
  if (run.server) await stopProcess(run.server.child);
  if (run.simPhone) await stopProcess(run.simPhone.child);
  if (run.profile) rmSync(run.profile, { recursive: true, force: true });
  rmSync(run.scratch, { recursive: true, force: true });
  if (failures.length > 0) throw failures[0];
}

// A run stopped from outside (Ctrl+C, or the SIGTERM a stopped test runner
// passes on) still ends its processes and removes its folders before going.
const openRuns = new Set();
const signals = { SIGHUP: 1, SIGINT: 2, SIGTERM: 15 };
let listening = false;
function endRunsOnSignals() {
  if (listening) return;
  listening = true;
  for (const [name, number] of Object.entries(signals))
    process.once(name, () =>
      Promise.allSettled([...openRuns].map((close) => close())).finally(() => process.exit(128 + number)),
    );
}

// `scenario` picks the demo phone's behaviour, `simPhone` (sim-phone's
// arguments after its socket) puts a simulated phone in its place, `setup`
// (page, server) runs before the page opens (routes), `ready` is what to
// wait for.
export async function openEditor({
  width = 1600,
  height = 1000,
  scenario,
  simPhone,
  colorScheme = 'light',
  reducedMotion = 'no-preference',
  setup,
  ready = '.screen-page',
} = {}) {
  const scratch = mkdtempSync(join(tmpdir(), 'plinkora-e2e-'));
  const run = {
    scratch,
    simPhone: undefined,
    server: undefined,
    browser: undefined,
    browserHome: undefined,
    profile: undefined,
  };
  let ending;
  const close = () => (ending ??= endRun(run).finally(() => openRuns.delete(close)));
  endRunsOnSignals();
  openRuns.add(close);
  try {
    let usbmuxd;
    if (simPhone) {
      usbmuxd = join(scratch, 'usbmuxd');
      run.simPhone = await startSimPhone(usbmuxd, simPhone);
    }
    run.server = await startServer(scenario, join(scratch, 'home'), usbmuxd);
    // Its own home keeps chromium's crash reports and caches out of the
    // person's, and apart from a second run beside this one.
    const browserHome = join(scratch, 'browser');
    mkdirSync(browserHome);
    run.browserHome = browserHome;
    run.browser = await chromium.launch({
      executablePath: findChromium(),
      headless: true,
      args: ['--no-sandbox'],
      env: {
        ...process.env,
        HOME: browserHome,
        XDG_CONFIG_HOME: join(browserHome, '.config'),
        XDG_CACHE_HOME: join(browserHome, '.cache'),
      },
    });
    run.profile = profileOf(browserHome);
    const context = await run.browser.newContext({ viewport: { width, height }, colorScheme, reducedMotion });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    page.on('dialog', (dialog) => void dialog.accept());
    await setup?.(page, run.server);
    await page.goto(run.server.start.url);
    await page.locator(ready).first().waitFor();
    mkdirSync(shots, { recursive: true });
    return {
      page,
      browser: run.browser,
      context,
      server: run.server,
      errors,
      close,
      stopServer: () => stopProcess(run.server.child),
      shot: (name) => page.screenshot({ path: join(shots, `${name}.png`) }),
    };
  } catch (error) {
    await close().catch(() => {});
    throw error;
  }
}

// The centre of an element on screen.
export async function centre(locator) {
  const box = await locator.boundingBox();
  if (!box) throw new Error('element has no box');
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Until the drag has landed and let go of the page: a press before that is
// ignored, and the result is only final then.
export const dragEnded = (page) =>
  page.waitForFunction(
    () => !document.documentElement.classList.contains('dragging') && !document.querySelector('.ghost'),
  );

// Keeps the held pointer over `target` (a locator) until `shows` is on the
// page. Tiles make room for the dragged one as it passes, on the page's
// timers, so on a busy machine the target may have moved away from under the
// pointer by then: the pointer follows it, as a person's would.
export async function hoverUntil(page, target, shows) {
  for (let aims = 0; aims < 20; aims++) {
    const at = await centre(target);
    await page.mouse.move(at.x, at.y, { steps: 2 });
    const seen = await page.waitForFunction(
      ([el, at, shows]) => {
        if (document.querySelector(shows)) return 'shown';
        const box = el.getBoundingClientRect();
        const moved = Math.hypot(box.x + box.width / 2 - at.x, box.y + box.height / 2 - at.y) > 2;
        return moved && 'moved';
      },
      [await target.elementHandle(), at, shows],
    );
    if ((await seen.jsonValue()) === 'shown') return;
  }
  throw new Error(`${shows} did not show while the pointer followed its target`);
}

// A drag with the real mouse: press, stepped moves, a pause over the target,
// release, and the landing waited out. `to` is a point, or with `shows` a
// locator to hover until the page shows that (a hover delay has run).
export async function drag(page, from, to, { hold = 400, steps = 12, shows } = {}) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 8, from.y + 8, { steps: 2 });
  const point = shows ? await centre(to) : to;
  await page.mouse.move(point.x, point.y, { steps });
  if (shows) await hoverUntil(page, to, shows);
  else await page.waitForTimeout(hold);
  const end = shows ? await centre(to) : point;
  await page.mouse.move(end.x + 1, end.y + 1);
  await page.waitForTimeout(60);
  await page.mouse.up();
  await dragEnded(page);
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
