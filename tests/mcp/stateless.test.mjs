// The stateless era through the published 2.x client: it probes with
// server/discover and carries its version and capabilities on every request.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';

import { demoServer, toolNames } from './helpers.mjs';

async function connect(versionNegotiation) {
  const client = new Client({ name: 'plinkora-tests', version: '2.0.0' }, versionNegotiation ? { versionNegotiation } : {});
  await client.connect(new StdioClientTransport(demoServer()));
  return client;
}

for (const [name, negotiation] of [['auto', { mode: 'auto' }], ['pinned', { mode: { pin: '2026-07-28' } }]]) {
  describe(`stateless client, ${name}`, () => {
    test('negotiates 2026-07-28 and uses every tool', async () => {
      const client = await connect(negotiation);
      try {
        assert.equal(client.getProtocolEra(), 'modern');
        assert.equal(client.getNegotiatedProtocolVersion(), '2026-07-28');
        const { tools } = await client.listTools();
        assert.deepEqual(tools.map((t) => t.name), toolNames);

        const listed = await client.callTool({ name: 'list_devices', arguments: {} });
        assert.equal(listed.isError, false);
        assert.equal(listed.structuredContent.devices[0].status, 'ready');
        const read = await client.callTool({ name: 'read_layout', arguments: {} });
        assert.equal(read.isError, false);
        assert.equal(read.structuredContent.demo, true);
        await assert.rejects(client.callTool({ name: 'nope', arguments: {} }), /Unknown tool: nope/);
      } finally {
        await client.close();
      }
    });
  });
}

test('the 2.x client in legacy mode still gets the handshake', async () => {
  const client = await connect({ mode: 'legacy' });
  try {
    assert.equal(client.getProtocolEra(), 'legacy');
    assert.equal(client.getNegotiatedProtocolVersion(), '2025-11-25');
    const { tools } = await client.listTools();
    assert.equal(tools.length, 10);
  } finally {
    await client.close();
  }
});
