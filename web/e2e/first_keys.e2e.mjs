// What a keyboard meets as the editor first shows: Ctrl+K heard at once,
// and the canvas as one Tab stop before any tile has had the focus.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openEditor } from './harness.mjs';

const finderShows = (page) =>
  page
    .getByRole('dialog', { name: 'Find' })
    .waitFor({ timeout: 5000 })
    .then(
      () => true,
      () => false,
    );

test('Ctrl+K pressed as soon as the editor shows opens the finder', async () => {
  // The first press is sent from inside the page in the task that puts the
  // editor in, before any frame: the earliest a person's press can come.
  const editor = await openEditor({
    setup: (page) =>
      page.addInitScript(() => {
        const observer = new MutationObserver(() => {
          if (!document.querySelector('.editor')) return;
          observer.disconnect();
          const press = { key: 'k', code: 'KeyK', ctrlKey: true, bubbles: true, cancelable: true };
          document.body.dispatchEvent(new window.KeyboardEvent('keydown', press));
        });
        observer.observe(document, { childList: true, subtree: true });
      }),
  });
  try {
    assert.ok(await finderShows(editor.page), 'the press sent with the first render opens the finder');
  } finally {
    await editor.close();
  }
  const again = await openEditor();
  try {
    await again.page.keyboard.press('Control+K');
    assert.ok(await finderShows(again.page), 'a real press right after the editor shows opens the finder');
  } finally {
    await again.close();
  }
});

test('before any tile has had the focus the canvas is one Tab stop, whatever is drawn', async () => {
  // Too narrow for every page: the far ones are drawn only as they come near.
  const editor = await openEditor({ width: 760, height: 900 });
  try {
    const { page } = editor;
    const stops = page.locator('.scroller [data-tile][tabindex="0"]');
    assert.equal(await stops.count(), 1);
    const last = (await page.locator('.screen-page').count()) - 1;
    await page.locator('.scroller').evaluate((el) => el.scrollTo({ left: el.scrollWidth }));
    await page.waitForFunction(
      (n) => document.querySelector(`.screen-page[data-page="${n}"] [data-tile]`) !== null,
      last,
    );
    assert.equal(await stops.count(), 1, 'the stop stays drawn with the view at the far end');
    assert.equal(await stops.evaluate((el) => el.closest('.screen-page')?.dataset.page), '0');
    // From the first page's header to the App Library, Tab meets one tile.
    await page.locator('.page-name').first().focus();
    const tiles = [];
    let inLibrary = false;
    for (let presses = 0; presses < 100 && !inLibrary; presses++) {
      await page.keyboard.press('Tab');
      const at = await page.evaluate(() => ({
        tile: document.activeElement?.getAttribute('data-tile'),
        library: document.activeElement?.closest('.library') !== null,
      }));
      inLibrary = at.library;
      if (at.tile) tiles.push(at.tile);
    }
    assert.ok(inLibrary, 'Tab reaches the App Library');
    assert.equal(tiles.length, 1, tiles.join(' '));
    // Once focused, the stop is where the focus was.
    assert.equal(await stops.count(), 1);
    assert.equal(await stops.getAttribute('data-tile'), tiles[0]);
  } finally {
    await editor.close();
  }
});
