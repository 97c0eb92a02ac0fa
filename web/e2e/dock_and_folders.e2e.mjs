// Dragging into and out of the Dock, making a folder, and dropping into an
// existing folder, with the real mouse and real timers.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { axeBothThemes } from './axe.mjs';
import { centre, drag, dragEnded, hoverUntil, openEditor, tile } from './harness.mjs';

let editor;
before(async () => (editor = await openEditor()));
after(async () => editor?.close());

const dockIds = (page) =>
  page.locator('.dock [data-dock-id]').evaluateAll((els) => els.map((e) => e.dataset.dockId));
const pageNames = (page, n) =>
  page
    .locator(`.screen-page[data-page="${n}"] [data-tile]`)
    .evaluateAll((els) => els.map((e) => e.getAttribute('aria-label').split(',')[0]));
const undoTitle = (page) => page.getByTestId('undo').getAttribute('title');

test('the full Dock refuses a fifth app on the ghost and makes no edit', async () => {
  const { page } = editor;
  assert.match(await page.locator('.dock-wrap .caption').textContent(), /4 of 4/);
  const dock = await centre(page.locator('.dock'));
  await page.mouse.move(...Object.values(await centre(tile(page, 'Mail'))));
  await page.mouse.down();
  await page.mouse.move(dock.x, dock.y, { steps: 12 });
  assert.equal(await page.locator('.ghost .refusal').textContent(), 'The Dock holds 4');
  await editor.shot('dock-refusal');
  await page.mouse.up();
  await dragEnded(page);
  assert.equal(await page.locator('.toast.warn').last().textContent(), 'The Dock holds 4');
  assert.deepEqual(await axeBothThemes(page, 'dock refusal toast'), []);
  assert.equal(await undoTitle(page), 'Nothing to undo');
});

test('a Dock app goes to page 5, then another app takes the freed slot', async () => {
  const { page } = editor;
  const before = await dockIds(page);
  const free = await page.locator('.screen-page[data-page="4"]').boundingBox();
  await drag(page, await centre(page.locator('.dock [data-dock-id]').last()), {
    x: free.x + free.width * 0.6,
    y: free.y + free.height * 0.55,
  });
  assert.deepEqual(await dockIds(page), before.slice(0, 3));
  assert.ok((await pageNames(page, 4)).includes('Music'));
  assert.match(await page.locator('.dock-wrap .caption').textContent(), /3 of 4/);
  const dock = await page.locator('.dock').boundingBox();
  await drag(page, await centre(tile(page, 'Wander')), {
    x: dock.x + dock.width - 20,
    y: dock.y + dock.height / 2,
  });
  assert.equal((await dockIds(page)).length, 4);
  assert.equal(await undoTitle(page), 'Undo move Wander (Ctrl+Z)');
  await editor.shot('dock-swapped');
});

test('a 320 ms hover over an app makes a folder whose name is focused', async () => {
  const { page } = editor;
  await drag(
    page,
    await centre(tile(page, 'Yonder')),
    page.locator('[data-tile][aria-label^="Zest,"] .icon-box'),
    {
      shows: '.merge-ring',
    },
  );
  const name = page.locator('.folder-name');
  await name.waitFor();
  assert.equal(await name.inputValue(), 'New Folder');
  assert.equal(await page.evaluate(() => document.activeElement?.className), 'folder-name');
  await editor.shot('new-folder');
  assert.deepEqual(await axeBothThemes(page, 'new folder'), []);
  await name.fill('Trips');
  await name.press('Enter');
  await page.getByRole('button', { name: 'Done', exact: true }).click();
  assert.equal(await page.locator('.folder-panel').count(), 0);
  assert.ok((await pageNames(page, 4)).includes('Trips'));
});

test('a 900 ms hover opens an existing folder and the drop lands in it', async () => {
  const { page } = editor;
  const social = page.locator('[data-tile][aria-label^="Social,"] .icon-box');
  const folder = await centre(social);
  const from = await centre(tile(page, 'Mosaic'));
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(folder.x, folder.y, { steps: 12 });
  await hoverUntil(page, social, '.folder-panel');
  // The folder opens away from the pointer and closes again 640 ms later
  // unless the pointer comes over it: the box is read in the frame it shows.
  const first = await (
    await page.waitForFunction(() => {
      const box = document.querySelector('.folder-panel .folder-page')?.getBoundingClientRect();
      return box && { x: box.x, y: box.y, width: box.width, height: box.height };
    })
  ).jsonValue();
  await page.mouse.move(first.x + first.width * 0.5, first.y + first.height * 0.9, { steps: 2 });
  await page.waitForTimeout(300);
  await editor.shot('folder-open-drag');
  await page.mouse.up();
  await dragEnded(page);
  const inside = await page
    .locator('.folder-page [data-tile]')
    .evaluateAll((els) => els.map((e) => e.getAttribute('aria-label').split(',')[0]));
  assert.ok(inside.includes('Mosaic'), inside.join(' '));
  assert.equal(await undoTitle(page), 'Undo move Mosaic (Ctrl+Z)');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.folder-panel').count(), 0);
});

test('a widget over the Dock shows its refusal and changes nothing', async () => {
  const { page } = editor;
  const undo = await undoTitle(page);
  const widget = page.locator('[data-tile][aria-label^="Calendar, widget"]');
  const from = await centre(widget);
  const dock = await centre(page.locator('.dock'));
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(dock.x, dock.y, { steps: 12 });
  assert.equal(await page.locator('.ghost .refusal').textContent(), 'Widgets can’t go in the Dock');
  await editor.shot('widget-dock-refusal');
  await page.mouse.up();
  await dragEnded(page);
  assert.equal(await undoTitle(page), undo);
  assert.deepEqual(editor.errors, []);
});

test('a folder renamed with Enter closes on the first Escape', async () => {
  const { page } = editor;
  await tile(page, 'Utilities').click();
  const name = page.locator('.folder-name');
  await name.click();
  await name.fill('Tools');
  await name.press('Enter');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.folder-panel').count(), 0);
  assert.equal(await tile(page, 'Tools').count(), 1);
  assert.match(await undoTitle(page), /^Undo rename/);
  // One edit: undoing it puts the old name back.
  await page.getByTestId('undo').click();
  assert.equal(await tile(page, 'Utilities').count(), 1);
});
