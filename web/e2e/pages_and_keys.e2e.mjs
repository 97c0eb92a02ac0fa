// Drags across pages, onto "+", page reordering by the header, the keyboard,
// undo and redo with their toasts, and an over-full page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { axeBothThemes } from './axe.mjs';
import { centre, drag, openEditor, tile } from './harness.mjs';

let editor;
before(async () => (editor = await openEditor()));
after(async () => editor?.close());

const namesOn = (page, n) =>
  page
    .locator(`.screen-page[data-page="${n}"] [data-tile]`)
    .evaluateAll((els) => els.map((e) => e.getAttribute('aria-label').split(',')[0]));
const headers = (page) => page.locator('.page-name').allTextContents();
const lastToast = (page) => page.locator('.toast').last().textContent();

test('an app dragged across pages lands at the place under the pointer', async () => {
  const { page } = editor;
  // Just inside Yonder's cell on its left, outside its merge zone.
  const yonder = await tile(page, 'Yonder').boundingBox();
  await drag(page, await centre(tile(page, 'Maps')), { x: yonder.x + 3, y: yonder.y + yonder.height * 0.3 });
  assert.deepEqual((await namesOn(page, 4)).slice(0, 3), ['Wander', 'Maps', 'Yonder']);
  assert.ok(!(await namesOn(page, 0)).includes('Maps'));
});

test('an app dropped on "+" makes a new page, and a header drag reorders pages', async () => {
  const { page } = editor;
  await page.locator('.scroller').evaluate((el) => el.scrollTo({ left: el.scrollWidth }));
  await drag(page, await centre(tile(page, 'Iris')), await centre(page.locator('.add-col')), { hold: 300 });
  assert.equal(await page.locator('.screen-page').count(), 6);
  assert.deepEqual(await namesOn(page, 5), ['Iris']);
  assert.ok(!(await namesOn(page, 4)).includes('Iris'));
  assert.equal(await page.getByTestId('undo').getAttribute('title'), 'Undo move Iris to a new page (Ctrl+Z)');
  await editor.shot('new-page');

  const from = await centre(page.locator('.page-name').nth(5));
  const to = await centre(page.locator('.page-name').nth(4));
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x - 30, to.y, { steps: 10 });
  await page.mouse.up();
  await page.locator('.page-col.lifted').waitFor({ state: 'detached' });
  assert.deepEqual(await namesOn(page, 4), ['Iris']);
  assert.match(await page.getByTestId('undo').getAttribute('title'), /Undo move page 6/);
  assert.equal((await headers(page)).length, 6);
});

test('arrows move the focus, Alt with arrows moves the tile, Space selects', async () => {
  const { page } = editor;
  await page.locator('.scroller').evaluate((el) => el.scrollTo({ left: 0 }));
  await tile(page, 'Mail').click();
  await page.keyboard.press('ArrowRight');
  assert.match(
    await page.evaluate(() => document.activeElement?.getAttribute('aria-label')),
    /^Calendar, app/,
  );
  await page.keyboard.press('ArrowDown');
  assert.match(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), /^Camera, app/);
  await page.keyboard.press('Alt+ArrowLeft');
  // The moved tile takes the focus back a frame after the move.
  await page.waitForFunction(() => document.activeElement?.matches('[data-tile]'));
  const first = await namesOn(page, 0);
  assert.ok(first.indexOf('Camera') < first.indexOf('Photos'), first.join(' '));
  assert.match(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), /^Camera, app/);
  await page.keyboard.press(' ');
  assert.match(await tile(page, 'Camera').getAttribute('aria-label'), /, selected$/);
});

test('Delete sends apps to the App Library and asks before removing a widget', async () => {
  const { page } = editor;
  const asked = [];
  page.removeAllListeners('dialog');
  page.on('dialog', (dialog) => {
    asked.push(dialog.message());
    void dialog.accept();
  });
  await tile(page, 'Camera').click();
  await page.keyboard.press('Delete');
  assert.ok(!(await namesOn(page, 0)).includes('Camera'));
  assert.ok((await page.locator('.lib-row .name').allTextContents()).some((t) => t.startsWith('Camera')));
  await page.locator('[data-tile][aria-label^="Weather, widget"]').click();
  await page.keyboard.press('Delete');
  assert.deepEqual(asked, [
    'Remove the Weather widget? Widgets can only be added back on the iPhone itself, not from here or from a backup.',
  ]);
  assert.equal(await page.locator('[data-tile][aria-label^="Weather, widget"]').count(), 0);
});

test('Ctrl+Z and Ctrl+Shift+Z undo and redo with their toasts', async () => {
  const { page } = editor;
  await page.locator('.scroller').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Control+z');
  assert.equal(await lastToast(page), 'Undid remove a widget');
  assert.deepEqual(await axeBothThemes(page, 'undo toast'), []);
  assert.equal(await page.locator('[data-tile][aria-label^="Weather, widget"]').count(), 1);
  await page.keyboard.press('Control+Shift+z');
  assert.equal(await lastToast(page), 'Redid remove a widget');
  assert.equal(await page.locator('[data-tile][aria-label^="Weather, widget"]').count(), 0);
  await editor.shot('after-redo');
});

test('Ctrl with the wheel zooms, Ctrl+0 fits again, and an area drag selects', async () => {
  const { page } = editor;
  const zoom = page.locator('.zoom');
  const width = async () => (await page.locator('.screen-page').first().boundingBox()).width;
  const fit = await width();
  await page.mouse.move(600, 600);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -30);
  await page.keyboard.up('Control');
  // The wheel reaches the page after the call returns.
  await page.waitForFunction(() => document.querySelector('.zoom')?.textContent !== 'Fit');
  assert.match(await zoom.textContent(), /^\d+%$/);
  assert.ok((await width()) > fit);
  await page.keyboard.press('Control+0');
  assert.equal(await zoom.textContent(), 'Fit');
  assert.ok(Math.abs((await width()) - fit) < 1);

  // From the empty bottom of the canvas up over the Dock and page 1.
  await page.locator('.scroller').evaluate((el) => el.scrollTo({ left: 0 }));
  const first = await page.locator('.screen-page[data-page="0"] [data-tile]').nth(1).boundingBox();
  const dock = await page.locator('.dock').boundingBox();
  await page.mouse.move(first.x + first.width * 1.5, dock.y + dock.height + 40);
  await page.mouse.down();
  await page.mouse.move(first.x - 4, first.y + first.height * 1.5, { steps: 6 });
  await page.mouse.up();
  const selected = await page.locator('.screen-page[data-page="0"] [data-tile][aria-pressed="true"]').count();
  assert.ok(selected >= 2, `selected ${selected}`);
  assert.ok((await page.locator('.dock [data-tile][aria-pressed="true"]').count()) >= 1);
  await editor.shot('area-selection');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('[data-tile][aria-pressed="true"]').count(), 0);
});

test('an over-full page shows "Too full", the fold line and needs fixing', async () => {
  const { page } = editor;
  // Utilities holds 13 apps; taking them out onto a page of 20 overflows it.
  await tile(page, 'Utilities').click();
  await page.getByRole('button', { name: 'Remove folder' }).click();
  const col = page.locator('.page-col').nth(2);
  assert.equal(await col.locator('.tag.danger').textContent(), 'Too full');
  assert.equal(await col.locator('.fold span').textContent(), 'Doesn’t fit on this page');
  await page.waitForFunction(() =>
    document.querySelector('[data-testid="change-count"]')?.textContent?.includes('· needs fixing'),
  );
  assert.deepEqual(await axeBothThemes(page, 'too-full'), []);
  await page.getByRole('button', { name: 'Review' }).click();
  assert.equal(await page.getByRole('button', { name: 'Apply to iPhone' }).isDisabled(), true);
  assert.match(await page.locator('.errors h3').textContent(), /^Fix th(is|ese) before applying$/);
  assert.deepEqual(await axeBothThemes(page, 'too-full review'), []);
  await editor.shot('too-full');
  await page.keyboard.press('Escape');
  assert.deepEqual(editor.errors, []);
});
