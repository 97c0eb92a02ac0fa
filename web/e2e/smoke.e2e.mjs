import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { axeBothThemes } from './axe.mjs';
import { openEditor } from './harness.mjs';

let editor;
before(async () => (editor = await openEditor()));
after(async () => editor?.close());

test('the demo shows five pages and the Dock at fit zoom', async () => {
  const { page } = editor;
  assert.equal(await page.locator('.screen-page').count(), 5);
  assert.equal(await page.locator('.dock [data-dock-id]').count(), 4);
  assert.equal(await page.locator('.zoom').textContent(), 'Fit');
  await editor.shot('start');
  assert.deepEqual(await axeBothThemes(page, 'start with the demo banner'), []);
  assert.deepEqual(editor.errors, []);
});
