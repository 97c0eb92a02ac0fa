// preview_layout through the published client: the picture arrives as an
// image content block whose PNG has the size the structured result states.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { demoServer } from './helpers.mjs';

// Width and height from the PNG's IHDR chunk, after the 8-byte signature.
function pngSize(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(bytes.subarray(12, 16).toString('latin1'), 'IHDR');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

describe('preview_layout on the demo phone', () => {
  let client;
  before(async () => {
    client = new Client({ name: 'plinkora-tests', version: '1.0.0' });
    await client.connect(new StdioClientTransport(demoServer()));
  });
  after(async () => { await client.close(); });

  test('the server offers its icon as SVG and as a 64-pixel PNG', () => {
    const icons = client.getServerVersion().icons;
    assert.deepEqual(icons.map((i) => i.mimeType), ['image/svg+xml', 'image/png']);
    const png = Buffer.from(icons[1].src.replace(/^data:image\/png;base64,/, ''), 'base64');
    assert.deepEqual(pngSize(png), { width: 64, height: 64 });
  });

  test('the current layout comes as a text grid and a PNG of the stated size', async () => {
    const result = await client.callTool({ name: 'preview_layout', arguments: {} });
    assert.equal(result.isError, false);
    assert.equal(result.content[0].type, 'text');
    assert.match(result.content[0].text, /The Home Screen as it is now/);
    const image = result.content[1];
    assert.equal(image.type, 'image');
    assert.equal(image.mimeType, 'image/png');
    const size = pngSize(Buffer.from(image.data, 'base64'));
    assert.deepEqual(size, { width: result.structuredContent.image.width, height: result.structuredContent.image.height });
    assert.deepEqual(size, { width: 1116, height: 1488 });
  });

  test('planned ops are listed as changes and drawn', async () => {
    const ops = [{ op: 'move', item: 'com.apple.mobilesafari', to: { in: 'page', page: 0, index: 0 } }];
    const result = await client.callTool({ name: 'preview_layout', arguments: { ops, page: 0 } });
    assert.equal(result.isError, false);
    assert.equal(result.structuredContent.showing, 'planned');
    assert.deepEqual(result.structuredContent.changes, ['Moved Safari from the Dock to page 1']);
    assert.deepEqual(pngSize(Buffer.from(result.content[1].data, 'base64')), { width: 388, height: 848 });
  });
});
