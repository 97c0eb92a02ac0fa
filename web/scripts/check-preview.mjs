// Runs the table of demo op lists through the client op rules and through
// /preview of a running `plinkora --demo`, and fails where the two judge a
// list differently: another failing op, or other items in a container.
// Wording may differ. Usage: node scripts/check-preview.mjs PATH_TO_PLINKORA
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';
import { runnerImport } from 'vite';

const startLimitMs = 20_000;
const program = process.argv[2];
if (!program) {
  console.error('usage: node scripts/check-preview.mjs PATH_TO_PLINKORA');
  process.exit(2);
}

const load = async (path) =>
  (
    await runnerImport(fileURLToPath(new URL(path, import.meta.url)), {
      configFile: false,
      logLevel: 'error',
    })
  ).module;

// Starts the editor on the demo phone and waits for its start line. Resolves
// to none when this build has no editor server.
function startEditor() {
  const child = spawn(program, ['--demo', '--json', '--no-open', '--exit-with-stdin'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    const seen = [];
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error(`no start line within ${startLimitMs / 1000} s`));
    }, startLimitMs);
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      const text = seen.join('\n');
      if (/"not_available"/.test(text) && /editor/.test(text)) resolve(undefined);
      else reject(new Error(`plinkora exited with ${code} before its start line: ${text}`));
    });
    createInterface({ input: child.stdout }).on('line', (line) => {
      seen.push(line);
      let start;
      try {
        start = JSON.parse(line);
      } catch {
        return;
      }
      if (typeof start?.port === 'number' && typeof start?.token === 'string') {
        clearTimeout(timer);
        child.removeAllListeners('exit');
        resolve({ child, start });
      }
    });
  });
}

async function main() {
  const started = await startEditor();
  if (!started) {
    console.log('check-preview: skipped: this build of plinkora has no editor server yet.');
    return 0;
  }
  const { child, start } = started;
  try {
    const { applyOpsLocally, ClientOpError } = await load('../src/model/ops.ts');
    const { previewCases, containersOf } = await load('../tests/preview-cases.ts');
    const origin = `http://127.0.0.1:${start.port}`;
    const session = await fetch(`${origin}/api/session`, {
      method: 'POST',
      headers: { 'X-Plinkora-Token': start.token },
    });
    if (session.status !== 204) throw new Error(`the session answered ${session.status}`);
    const cookie = (session.headers.get('set-cookie') ?? '').split(';')[0];
    const call = async (path, body) => {
      const init = { method: body === undefined ? 'GET' : 'POST', headers: { cookie } };
      if (body !== undefined) {
        init.headers['content-type'] = 'application/json';
        init.body = JSON.stringify(body);
      }
      const answer = await fetch(`${origin}${path}`, init);
      const text = await answer.text();
      if (!answer.ok) throw new Error(`${path} answered ${answer.status}: ${text}`);
      return JSON.parse(text);
    };
    const state = await call('/api/state');
    const udid = state.devices[0]?.udid;
    if (!udid) throw new Error('the demo server lists no phone');
    const device = `/api/devices/${encodeURIComponent(udid)}`;
    const read = await call(`${device}/layout`);
    const base = { layout: read.layout, library: read.library };

    let failures = 0;
    for (const c of previewCases) {
      let local;
      try {
        const after = applyOpsLocally(base, c.ops);
        local = { containers: containersOf(after.layout, after.library) };
      } catch (error) {
        if (!(error instanceof ClientOpError)) throw error;
        local = { refusedAt: error.index };
      }
      const answer = await call(`${device}/preview`, { fingerprint: read.fingerprint, ops: c.ops });
      const server = answer.op_error
        ? { refusedAt: answer.op_error.index }
        : { containers: containersOf(answer.layout, answer.library) };
      const agree = isDeepStrictEqual(local, server);
      const expected = local.refusedAt === c.refusedAt;
      if (!agree || !expected) {
        failures++;
        console.error(`check-preview: ${c.name}: the client and the server disagree`);
        console.error(`  client: ${JSON.stringify(local)}`);
        console.error(
          `  server: ${JSON.stringify(server)}${answer.op_error ? ` (${answer.op_error.message})` : ''}`,
        );
      }
    }
    console.log(`check-preview: ${previewCases.length - failures} of ${previewCases.length} op lists agree`);
    return failures === 0 ? 0 : 1;
  } finally {
    child.stdin.end();
    child.kill('SIGTERM');
  }
}

main().then(
  (code) => process.exit(code),
  (error) => {
    console.error(`check-preview: ${error.message}`);
    process.exit(1);
  },
);
