// A window too narrow for every page: pages far from the view are drawn as
// they come near, and the keyboard, the finder and the page's names reach
// them as they reach the others.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { axeBothThemes } from './axe.mjs';
import { layoutFromOutside, openEditor, tile } from './harness.mjs';

let editor;
let layout;
before(async () => {
  editor = await openEditor({ width: 760, height: 900 });
  layout = (await layoutFromOutside(editor.server)).layout;
});
after(async () => editor?.close());

const tilesOn = (page, n) => page.locator(`.screen-page[data-page="${n}"] [data-tile]`).count();
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return {
      label: el?.getAttribute('aria-label') ?? '',
      page: el?.closest('.screen-page')?.getAttribute('data-page'),
    };
  });
const last = () => layout.pages.length - 1;

// The view back at the first page with the focus on its first tile, and the
// last page no longer drawn.
async function backToStart(page) {
  await page.keyboard.press('Escape');
  await page.locator('.scroller').evaluate((el) => el.scrollTo({ left: 0 }));
  await tile(page, layout.pages[0][0].name).click();
  await page.waitForFunction(
    (n) => !document.querySelector(`.screen-page[data-page="${n}"] [data-tile]`),
    last(),
  );
}

test('a page far from the view gets its tiles as it comes into view', async () => {
  const { page } = editor;
  assert.equal(await page.locator('.screen-page').count(), layout.pages.length);
  assert.equal(await tilesOn(page, 0), layout.pages[0].length);
  assert.equal(await tilesOn(page, last()), 0, 'the last page is out of view at first');
  await page.locator('.scroller').evaluate((el) => el.scrollTo({ left: el.scrollWidth }));
  await page.waitForFunction(
    ([n, want]) => document.querySelectorAll(`.screen-page[data-page="${n}"] [data-tile]`).length === want,
    [last(), layout.pages[last()].length],
  );
  const names = await page
    .locator(`.screen-page[data-page="${last()}"] [data-tile]`)
    .evaluateAll((els) => els.map((e) => e.getAttribute('aria-label').split(',')[0]));
  assert.deepEqual(
    names,
    layout.pages[last()].map((item) => item.name),
  );
  assert.deepEqual(await axeBothThemes(page, 'late-pages'), []);
  await editor.shot('late-pages-end');
});

test('the arrows carry the focus onto pages drawn late, with their names', async () => {
  const { page } = editor;
  await backToStart(page);
  let now = await focused(page);
  for (let presses = 0; presses < 60 && now.page !== String(last()); presses++) {
    await page.keyboard.press('ArrowRight');
    now = await focused(page);
    assert.match(now.label, /^[^,]+, /, 'the focus stays on a named tile');
  }
  assert.equal(now.page, String(last()));
  const names = layout.pages[last()].map((item) => item.name);
  assert.ok(names.includes(now.label.split(',')[0]), now.label);
});

test('Tab from the last tile of a page goes to the next page, also when it is drawn late', async () => {
  const { page } = editor;
  await backToStart(page);
  // The focused tile is the canvas's one Tab stop; from it Tab leaves the
  // pages in their order, each header first.
  const headersSeen = [];
  for (let presses = 0; presses < 80 && headersSeen.length < last(); presses++) {
    await page.keyboard.press('Tab');
    const text = await page.evaluate(() =>
      document.activeElement?.classList.contains('page-name') ? document.activeElement.textContent : null,
    );
    if (text) headersSeen.push(text.replace(/^\W+/, ''));
  }
  assert.deepEqual(
    headersSeen,
    layout.pages.slice(1).map((_, i) => `Page ${i + 2}`),
  );
});

test('the finder reveals an item on a page that was not drawn', async () => {
  const { page } = editor;
  await backToStart(page);
  const target = layout.pages[last()].find((item) => item.kind === 'app');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+K');
  await page.locator('.finder input').waitFor();
  await page.keyboard.type(target.name);
  await page.keyboard.press('Enter');
  await page.locator('.finder').waitFor({ state: 'detached' });
  await page.waitForFunction(
    (name) => document.activeElement?.getAttribute('aria-label')?.startsWith(`${name},`),
    target.name,
  );
  assert.equal((await focused(page)).page, String(last()));
});
