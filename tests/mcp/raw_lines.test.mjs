// Byte-level facts of the transport, with a plain line driver: what the
// clients' libraries would hide.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';

import { program, cleanEnv, runToEnd } from './helpers.mjs';

// A server and a way to send one line and read the next.
function lineDriver(env = {}) {
  const child = spawn(program, ['--demo', 'mcp'], { env: { ...cleanEnv(), ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  return {
    child,
    async send(bytes) {
      child.stdin.write(bytes);
      const { value, done } = await lines.next();
      assert.ok(!done, 'the server closed its output');
      return value;
    },
    async end() {
      child.stdin.end();
      const [code] = await once(child, 'exit');
      return code;
    },
  };
}

function checkSortedWithoutNulls(value, path = '$') {
  if (Array.isArray(value)) {
    value.forEach((v, i) => checkSortedWithoutNulls(v, `${path}[${i}]`));
  } else if (value && typeof value === 'object') {
    const keys = Object.keys(value);
    assert.deepEqual(keys, [...keys].sort(), `members of ${path} are sorted`);
    for (const key of keys) {
      assert.notEqual(value[key], null, `${path}.${key} is not null`);
      checkSortedWithoutNulls(value[key], `${path}.${key}`);
    }
  }
}

test('results are written with sorted members and no nulls', async () => {
  const driver = lineDriver();
  for (const tool of ['list_devices', 'read_layout']) {
    const line = await driver.send(`{"jsonrpc":"2.0","id":"${tool}","method":"tools/call","params":{"name":"${tool}"}}\n`);
    const message = JSON.parse(line);
    assert.equal(message.id, tool);
    checkSortedWithoutNulls(message);
  }
  assert.equal(await driver.end(), 0);
});

test('ids come back exactly as sent', async () => {
  const driver = lineDriver();
  for (const id of ['"é-1"', '0', '-5', '9007199254740993']) {
    const line = await driver.send(`{"jsonrpc":"2.0","id":${id},"method":"ping"}\n`);
    assert.ok(line.startsWith(`{"id":${id},`), line);
  }
  await driver.end();
});

test('a malformed, an invalid or an oversized line gets an error and the next line is served', async () => {
  const driver = lineDriver();
  const malformed = JSON.parse(await driver.send('{"jsonrpc":"2.0","id":1,\n'));
  assert.equal(malformed.error.code, -32700);
  assert.equal(malformed.id, null);
  const notUtf8 = JSON.parse(await driver.send(Buffer.concat([Buffer.from('{"jsonrpc":"2.0","id":2,"method":"p'), Buffer.from([0xff]), Buffer.from('"}\n')])));
  assert.equal(notUtf8.error.code, -32700);
  const pad = 'x'.repeat(5 * 1024 * 1024);
  const big = `{"jsonrpc":"2.0","id":3,"method":"ping","params":{"pad":"${pad}"}}\n`;
  const oversized = JSON.parse(await driver.send(big));
  assert.equal(oversized.error.code, -32600);
  assert.equal(oversized.id, 3, 'the id at the start of the line is read');
  // The SDK clients write the id last.
  const last = JSON.parse(await driver.send(`{"method":"ping","params":{"pad":"${pad}"},"jsonrpc":"2.0","id":"z"}\n`));
  assert.equal(last.error.code, -32600);
  assert.equal(last.id, 'z');
  const hidden = JSON.parse(await driver.send(`{"method":"ping","params":{"pad":"${pad}","id":5}}\n`));
  assert.equal(hidden.id, null, 'an id inside the params is not the request\'s');
  const served = JSON.parse(await driver.send('{"jsonrpc":"2.0","id":4,"method":"ping"}\n'));
  assert.deepEqual(served, { id: 4, jsonrpc: '2.0', result: {} });
  assert.equal(await driver.end(), 0);
});

test('the end of input ends the server with exit code 0 after answering what it read', async () => {
  const { code, out, err } = await runToEnd(['--demo', 'mcp'], {}, '{"jsonrpc":"2.0","id":1,"method":"tools/list"}\n');
  assert.equal(code, 0);
  assert.equal(JSON.parse(out.trim()).result.tools.length, 10);
  assert.match(err, /^plinkora 1\.0\.0-rc\.1: MCP server on stdio \(demo: pretend iPhone\); writing/);
});

test('PLINKORA_ALLOW_APPLY decides the write mode unless an option does', async () => {
  const off = 'off (start with --allow-apply to allow it).';
  const confirmed = 'allowed (--allow-apply or PLINKORA_ALLOW_APPLY); the person confirms each write';
  const cases = [
    [' Yes ', [], confirmed], ['ON', [], confirmed], ['1', [], confirmed],
    ['2', [], off], ['enabled', [], off], ['', [], off], ['true!', [], off], [undefined, [], off],
    ['no', ['--allow-apply'], confirmed],
    ['yes', ['--allow-apply-without-confirmation'], 'allowed WITHOUT any confirmation from the person'],
  ];
  for (const [value, args, expected] of cases) {
    const env = value === undefined ? {} : { PLINKORA_ALLOW_APPLY: value };
    const { code, err } = await runToEnd(['--demo', 'mcp', ...args], env);
    assert.equal(code, 0);
    const notice = err.split('\n')[0];
    assert.ok(notice.includes(`writing to the phone is ${expected}`), `${JSON.stringify(value)} ${args}: ${notice}`);
  }
});

test('a stop signal ends the server with exit code 0', async () => {
  const child = spawn(program, ['--demo', 'mcp'], { env: cleanEnv(), stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  child.stdin.write('{"jsonrpc":"2.0","id":1,"method":"ping"}\n');
  assert.deepEqual(JSON.parse((await lines.next()).value), { id: 1, jsonrpc: '2.0', result: {} });
  child.kill('SIGTERM');
  const [code, signal] = await once(child, 'exit');
  assert.equal(signal, null);
  assert.equal(code, 0);
});

test('standard input closed during a write: the write is announced, finished and answered', async () => {
  const child = spawn(program, ['--demo', 'mcp', '--allow-apply-without-confirmation'],
    { env: cleanEnv(), stdio: ['pipe', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const answers = new Map();
  let arrived = () => {};
  createInterface({ input: child.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    answers.set(message.id, message);
    arrived();
  });
  const answerTo = (id) => new Promise((resolve) => {
    const look = () => (answers.has(id) ? resolve(answers.get(id)) : (arrived = look));
    look();
  });
  const call = (id, name, args) =>
    `${JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } })}\n`;
  child.stdin.write(call(1, 'plan_changes', { ops: [{ op: 'move', item: 'com.apple.MobileSMS', to: { in: 'dock' } }] }));
  const planned = await answerTo(1);
  const plan = planned.result.structuredContent.plan;
  assert.ok(plan, planned.result.content[0].text);
  // The apply and the end of input in one go: the write runs on past it.
  child.stdin.end(call(2, 'apply_plan', { plan, user_confirmed: true }));
  const [code] = await once(child, 'exit');
  assert.equal(code, 0);
  // The notice of the write, then of its end; a sanitizer build may report
  // after them.
  const finishing = err.indexOf('plinkora: finishing a write to the phone, please wait.');
  const finished = err.indexOf('plinkora: the write finished; stopping.\n');
  assert.ok(finishing >= 0 && finished > finishing, err);
  assert.equal(answers.get(2)?.result.structuredContent.outcome, 'verified', JSON.stringify(answers.get(2)));
});
