// What a keyboard meets as the editor first shows: Ctrl+K heard at once.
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
          document.body.dispatchEvent(new KeyboardEvent('keydown', press));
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
