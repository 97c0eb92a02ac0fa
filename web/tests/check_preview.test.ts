// The preview check's own plumbing (start line, session cookie, routes and
// the comparison), driven against stand-in programs.
import { execFile } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import type { ReadView } from '../src/api/types';
import { ClientOpError, applyOpsLocally } from '../src/model/ops';
import demoRead from './fixtures/demo-read.json';
import { previewCases } from './preview-cases';

const read = demoRead as unknown as ReadView;
const dir = mkdtempSync(join(tmpdir(), 'check-preview-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

// What the server would answer for each op list, as the client rules see it.
function answers(flipFirstRefusal: boolean): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  let flipped = false;
  for (const c of previewCases) {
    const key = JSON.stringify(c.ops);
    try {
      const after = applyOpsLocally(read, c.ops);
      out[key] = { layout: after.layout, library: after.library };
    } catch (error) {
      if (!(error instanceof ClientOpError)) throw error;
      const index = flipFirstRefusal && !flipped ? error.index + 1 : error.index;
      flipped ||= flipFirstRefusal;
      out[key] = { ...read, op_error: { index, op: 'move', message: error.reason } };
    }
  }
  return out;
}

// A stand-in editor server: the real start line, session and routes, with
// fixed answers.
function fakeProgram(name: string, flip: boolean): string {
  const answersFile = join(dir, `${name}.json`);
  writeFileSync(answersFile, JSON.stringify({ read, answers: answers(flip) }));
  const path = join(dir, name);
  writeFileSync(
    path,
    `#!/usr/bin/env node
const http = require('node:http');
const { read, answers } = JSON.parse(require('node:fs').readFileSync(${JSON.stringify(answersFile)}, 'utf8'));
const token = 'f00d';
const server = http.createServer((req, res) => {
  const port = server.address().port;
  const json = (status, value) => { res.writeHead(status, { 'content-type': 'application/json' }); res.end(JSON.stringify(value)); };
  let body = '';
  req.on('data', (d) => (body += d));
  req.on('end', () => {
    if (req.url === '/api/session' && req.headers['x-plinkora-token'] === token) {
      res.writeHead(204, { 'set-cookie': 'plinkora_session_' + port + '=' + token + '; Path=/; HttpOnly; SameSite=Strict' });
      return res.end();
    }
    if (req.headers.cookie !== 'plinkora_session_' + port + '=' + token) return json(401, { error: 'unauthorized' });
    if (req.url === '/api/state') return json(200, { devices: [{ udid: 'demo:1', status: 'ready' }] });
    if (req.url === '/api/devices/demo%3A1/layout') return json(200, read);
    if (req.url === '/api/devices/demo%3A1/preview' && req.method === 'POST') {
      const { ops, fingerprint } = JSON.parse(body);
      if (fingerprint !== read.fingerprint) return json(409, { error: 'stale_plan' });
      return json(200, answers[JSON.stringify(ops)]);
    }
    json(404, { error: 'not_found' });
  });
});
server.listen(0, '127.0.0.1', () => {
  const port = server.address().port;
  console.log('Starting the editor');
  console.log(JSON.stringify({ url: 'http://127.0.0.1:' + port + '/#t=' + token, port, token, demo: true }));
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
`,
  );
  chmodSync(path, 0o755);
  return path;
}

function withoutEditor(): string {
  const path = join(dir, 'no-editor');
  writeFileSync(
    path,
    `#!/bin/sh\necho '{"error": "not_available", "message": "the editor is not available in this build yet."}'\nexit 1\n`,
  );
  chmodSync(path, 0o755);
  return path;
}

function check(program: string): Promise<{ code: number; out: string }> {
  return new Promise((resolve) => {
    execFile('node', ['scripts/check-preview.mjs', program], (error, stdout, stderr) =>
      resolve({ code: error ? (typeof error.code === 'number' ? error.code : 1) : 0, out: stdout + stderr }),
    );
  });
}

describe('check-preview', () => {
  it('passes when every op list agrees', async () => {
    const { code, out } = await check(fakeProgram('agree', false));
    expect(out).toContain(`${previewCases.length} of ${previewCases.length} op lists agree`);
    expect(code).toBe(0);
  }, 30_000);

  it('fails and names the op list where the failing op differs', async () => {
    const { code, out } = await check(fakeProgram('disagree', true));
    const first = previewCases.find((c) => c.refusedAt !== undefined)!;
    expect(out).toContain(`${first.name}: the client and the server disagree`);
    expect(code).toBe(1);
  }, 30_000);

  it('skips clearly when the build has no editor, and fails without a program', async () => {
    const skipped = await check(withoutEditor());
    expect(skipped).toEqual({
      code: 0,
      out: expect.stringContaining('skipped: this build of plinkora has no editor server'),
    });
    const missing = await check(join(dir, 'missing'));
    expect(missing.code).toBe(1);
  }, 30_000);
});
