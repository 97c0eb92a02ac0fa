// The handshake era through the published 1.x client, over stdio as agents'
// clients start the server.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { EmptyResultSchema, McpError } from '@modelcontextprotocol/sdk/types.js';

import { demoServer, toolNames } from './helpers.mjs';

describe('handshake client on the demo phone', () => {
  let client;
  before(async () => {
    client = new Client({ name: 'plinkora-tests', version: '1.0.0' });
    await client.connect(new StdioClientTransport(demoServer()));
  });
  after(async () => { await client.close(); });

  test('the server introduces itself with tools only', () => {
    const info = client.getServerVersion();
    assert.equal(info.name, 'plinkora');
    assert.equal(info.title, 'Plinkora');
    assert.equal(info.version, '1.0.0-rc.1');
    assert.equal(info.icons[0].mimeType, 'image/svg+xml');
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.match(client.getInstructions(), /^Plinkora reads and safely rearranges/);
  });

  test('tools/list shows the ten tools in order', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), toolNames);
    for (const tool of tools) {
      assert.ok(tool.outputSchema.properties.demo, `${tool.name} announces demo`);
      assert.ok(tool.outputSchema.properties.error, `${tool.name} announces error`);
    }
  });

  test('list_devices and read_layout answer with the demo phone', async () => {
    const listed = await client.callTool({ name: 'list_devices', arguments: {} });
    assert.equal(listed.isError, false);
    assert.equal(listed.structuredContent.demo, true);
    assert.equal(listed.structuredContent.devices[0].status, 'ready');
    assert.match(listed.content[0].text, /^DEMO MODE: a pretend iPhone/);

    const read = await client.callTool({ name: 'read_layout', arguments: { detail: 'full' } });
    assert.equal(read.isError, false);
    assert.match(read.structuredContent.fingerprint, /^[0-9a-f]{64}$/);
    assert.equal(read.structuredContent.layout.dock.length, 4);
    assert.ok(read.structuredContent.app_library.apps.length > 0);
  });

  test('an unknown tool is a protocol error', async () => {
    await assert.rejects(client.callTool({ name: 'format_phone', arguments: {} }), (error) => {
      assert.ok(error instanceof McpError);
      assert.equal(error.code, -32602);
      assert.match(error.message, /Unknown tool: format_phone\. Call tools\/list/);
      return true;
    });
  });

  test('tasks/get is not a method of this server', async () => {
    await assert.rejects(client.request({ method: 'tasks/get', params: { taskId: 'x' } }, EmptyResultSchema), (error) => {
      assert.equal(error.code, -32601);
      assert.match(error.message, /tasks\/get/);
      return true;
    });
  });

  test('a cancelled request leaves the server answering', async () => {
    const controller = new AbortController();
    const pending = client.callTool({ name: 'read_layout', arguments: {} }, undefined, { signal: controller.signal });
    controller.abort('the person changed their mind');
    await assert.rejects(pending);
    const again = await client.callTool({ name: 'list_devices', arguments: {} });
    assert.equal(again.isError, false);
  });
});
