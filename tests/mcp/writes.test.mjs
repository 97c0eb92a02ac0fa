// Writes through the published clients on the demo phone: the client's own
// form (elicitation) in both protocol eras, the demo dialog, sealed plans
// across server processes, and the follow-up of an unknown write.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { CallToolResultSchema, ElicitRequestSchema } from '@modelcontextprotocol/sdk/types.js';
import { Client as ModernClient } from '@modelcontextprotocol/client';
import { StdioClientTransport as ModernTransport } from '@modelcontextprotocol/client/stdio';

import { program, cleanEnv } from './helpers.mjs';

function server(globalArgs = [], mcpArgs = ['--allow-apply']) {
  return { command: program, args: ['--demo', ...globalArgs, 'mcp', ...mcpArgs], env: cleanEnv(), stderr: 'pipe' };
}

async function handshakeClient(answer, globalArgs = []) {
  const client = new Client({ name: 'plinkora-tests', version: '1.0.0' },
    answer ? { capabilities: { elicitation: {} } } : {});
  if (answer) client.setRequestHandler(ElicitRequestSchema, async (request) => answer(request));
  const transport = new StdioClientTransport(server(globalArgs));
  let stderr = '';
  const waiting = [];
  transport.stderr.on('data', (d) => {
    stderr += d;
    for (const w of waiting.splice(0)) (stderr.includes(w.text) ? w.resolve : (x) => waiting.push(x))(w);
  });
  await client.connect(transport);
  // Standard error is its own pipe: what the server wrote there before
  // answering may still be on its way.
  const stderrWith = (text) => (stderr.includes(text)
    ? Promise.resolve(stderr)
    : new Promise((resolve) => { waiting.push({ text, resolve: () => resolve(stderr) }); }));
  return { client, stderr: () => stderr, stderrWith };
}

const moveMessages = [{ op: 'move', item: 'com.apple.MobileSMS', to: { in: 'dock' } }];

async function plan(client) {
  const planned = await client.callTool({ name: 'plan_changes', arguments: { ops: moveMessages } });
  assert.equal(planned.isError, false, planned.content[0].text);
  return planned.structuredContent.plan;
}

describe('the client asks the person (handshake era)', () => {
  test('a form accepted and ticked writes, with progress from Started', async () => {
    let asked;
    const { client } = await handshakeClient((request) => {
      asked = request.params;
      return { action: 'accept', content: { confirm: true } };
    });
    try {
      const messages = [];
      const progress = [];
      const result = await client.callTool({ name: 'apply_plan', arguments: { plan: await plan(client), user_confirmed: true } },
        CallToolResultSchema, { onprogress: (p) => { progress.push(p.progress); messages.push(p.message); } });
      assert.equal(result.isError, false, result.content[0].text);
      assert.equal(result.structuredContent.outcome, 'verified');
      assert.equal(result.structuredContent.confirmed_by, 'client');
      assert.equal(asked.requestedSchema.properties.confirm.type, 'boolean');
      assert.match(asked.message, /^\[Demo: pretend iPhone\] Write these changes to “Demo iPhone”\?\n/);
      assert.equal(messages[0], 'Started');
      assert.deepEqual(progress, progress.map((_, i) => i + 1));
      assert.match(result.content[0].text, /Confirmed by: the person, in the client\./);
    } finally {
      await client.close();
    }
  });

  for (const [name, answer, summary] of [
    ['declined', () => ({ action: 'decline' }), 'The person declined. Nothing was written.'],
    ['cancelled', () => ({ action: 'cancel' }), 'The person cancelled the confirmation. Nothing was written.'],
    ['accepted unticked', () => ({ action: 'accept', content: { confirm: false } }),
      'The person did not tick the confirmation. Nothing was written.'],
  ]) {
    test(`a form ${name} writes nothing`, async () => {
      const { client } = await handshakeClient(answer);
      try {
        const result = await client.callTool({ name: 'apply_plan', arguments: { plan: await plan(client), user_confirmed: true } });
        assert.equal(result.isError, false);
        assert.equal(result.structuredContent.outcome, 'declined');
        assert.equal(result.structuredContent.summary, summary);
        const status = await client.callTool({ name: 'write_status', arguments: {} });
        assert.equal(status.structuredContent.state, 'none');
      } finally {
        await client.close();
      }
    });
  }

  test('a failing handler is a no, and the dialog is not tried', async () => {
    const { client } = await handshakeClient(() => { throw new Error('no forms today'); }, ['--demo-dialog', 'apply']);
    try {
      const result = await client.callTool({ name: 'apply_plan', arguments: { plan: await plan(client), user_confirmed: true } });
      assert.equal(result.structuredContent.outcome, 'declined');
      assert.match(result.structuredContent.summary, /^The confirmation could not be shown or was not answered \(/);
    } finally {
      await client.close();
    }
  });
});

describe('the stateless era through the 2.x client', () => {
  async function modern() {
    const client = new ModernClient({ name: 'plinkora-tests', version: '2.0.0' },
      { capabilities: { elicitation: {} }, versionNegotiation: { mode: { pin: '2026-07-28' } } });
    client.setRequestHandler('elicitation/create', async () => ({ action: 'accept', content: { confirm: true } }));
    await client.connect(new ModernTransport(server()));
    return client;
  }

  test('the client fulfils the input request and the write is verified', async () => {
    const client = await modern();
    try {
      const result = await client.callTool({ name: 'apply_plan', arguments: { plan: await plan(client), user_confirmed: true } });
      assert.equal(result.structuredContent.outcome, 'verified', result.content[0].text);
      assert.equal(result.structuredContent.confirmed_by, 'client');
    } finally {
      await client.close();
    }
  });

  test('the raw answer asks for input and writes nothing', async () => {
    const client = await modern();
    try {
      const raw = await client.callTool({ name: 'apply_plan', arguments: { plan: await plan(client), user_confirmed: true } },
        { allowInputRequired: true });
      assert.equal(raw.resultType, 'input_required');
      assert.match(raw.requestState, /^rs1\./);
      assert.equal(raw.inputRequests.confirm.method, 'elicitation/create');
      const status = await client.callTool({ name: 'write_status', arguments: {} });
      assert.equal(status.structuredContent.state, 'none');
    } finally {
      await client.close();
    }
  });
});

describe('the demo dialog and sealed plans', () => {
  for (const [answer, check] of [
    ['apply', (r) => { assert.equal(r.structuredContent.confirmed_by, 'dialog'); }],
    ['cancel', (r) => { assert.equal(r.structuredContent.outcome, 'declined'); }],
    ['unavailable', (r) => {
      assert.equal(r.structuredContent.error.code, 'confirmation_unavailable');
      assert.match(r.structuredContent.error.message, /\(no dialog can be shown here \(demo\)\)\. A write needs the person's own yes\.$/);
    }],
  ]) {
    test(`--demo-dialog ${answer}`, async () => {
      const { client, stderrWith } = await handshakeClient(null, ['--demo-dialog', answer]);
      try {
        const result = await client.callTool({ name: 'apply_plan', arguments: { plan: await plan(client), user_confirmed: true } });
        check(result);
        const word = { apply: 'Apply', cancel: 'Cancel', unavailable: 'Unavailable' }[answer];
        const line = `plinkora: [demo dialog, answered ${word} without showing it]\n[Demo: pretend iPhone, nothing real is changed]\n`;
        assert.ok((await stderrWith(line)).includes(line));
      } finally {
        await client.close();
      }
    });
  }

  test('a plan from another server process does not open', async () => {
    const first = await handshakeClient(null, ['--demo-dialog', 'apply']);
    const made = await plan(first.client);
    await first.client.close();
    const second = await handshakeClient(null, ['--demo-dialog', 'apply']);
    try {
      const result = await second.client.callTool({ name: 'apply_plan', arguments: { plan: made, user_confirmed: true } });
      assert.equal(result.structuredContent.error.code, 'plan_invalid');
    } finally {
      await second.client.close();
    }
  });

  test('two writes of one plan at once: one is written', async () => {
    const { client } = await handshakeClient(null, ['--demo-dialog', 'apply']);
    try {
      const made = await plan(client);
      const both = await Promise.all([0, 1].map(() =>
        client.callTool({ name: 'apply_plan', arguments: { plan: made, user_confirmed: true } })));
      const outcomes = both.map((r) => r.structuredContent.outcome ?? r.structuredContent.error.code).sort();
      assert.equal(outcomes.filter((o) => o === 'verified').length, 1, outcomes.join());
      assert.ok(['busy', 'stale_plan'].includes(outcomes.find((o) => o !== 'verified')), outcomes.join());
    } finally {
      await client.close();
    }
  });

  test('an unknown write is followed up and settled', async () => {
    const { client } = await handshakeClient(null, ['--demo-dialog', 'apply', '--demo-scenario', 'unknown']);
    try {
      const result = await client.callTool({ name: 'apply_plan', arguments: { plan: await plan(client), user_confirmed: true } });
      assert.equal(result.structuredContent.outcome, 'unknown');
      assert.equal(result.isError, true);
      const status = await client.callTool({ name: 'write_status', arguments: {} });
      assert.equal(status.structuredContent.unfinished_write, true);
      const resolved = await client.callTool({ name: 'resolve_unknown_write', arguments: {} });
      assert.ok(['before', 'target', 'other'].includes(resolved.structuredContent.state), resolved.content[0].text);
      const after = await client.callTool({ name: 'write_status', arguments: {} });
      assert.equal(after.structuredContent.unfinished_write, false);
    } finally {
      await client.close();
    }
  });
});
