// The editor's frame at several window sizes: at Fit the pages, the add-page
// column and the Dock are in view together; nothing covers the add-page
// column; the top bar stays one row.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openEditor } from './harness.mjs';

// The demo phone with only its first `pages` pages (and those an edit adds
// after its last); `sim` drops the demo banner too, as a phone that is not
// the demo shows no banner.
const fewPages = (pages, sim) => async (page) => {
  let total;
  for (const path of ['**/api/devices/*/layout', '**/api/devices/*/preview'])
    await page.route(path, async (route) => {
      const answer = await route.fetch();
      const json = await answer.json();
      if (json.layout) {
        total ??= json.layout.pages.length;
        json.layout.pages = [...json.layout.pages.slice(0, pages), ...json.layout.pages.slice(total)];
      }
      await route.fulfill({ response: answer, json });
    });
  if (sim)
    await page.route('**/api/state', async (route) => {
      const answer = await route.fetch();
      await route.fulfill({ response: answer, json: { ...(await answer.json()), demo: false } });
    });
};

// Two frames: the resize observer has set the zoom and the page is drawn at it.
const settled = (page) =>
  page.evaluate(
    () => new Promise((ok) => window.requestAnimationFrame(() => window.requestAnimationFrame(ok))),
  );

const boxes = (page) =>
  page.evaluate(() => {
    const box = (selector) => {
      const r = document.querySelector(selector)?.getBoundingClientRect();
      return r && { left: r.left, top: r.top, right: r.right, bottom: r.bottom, height: r.height };
    };
    const scroller = document.querySelector('.scroller');
    return {
      zoom: document.querySelector('.zoom')?.textContent,
      scroller: box('.scroller'),
      dock: box('.dock'),
      add: box('.add-col'),
      library: box('.library'),
      topbar: box('.topbar'),
      canScrollDown: scroller.scrollHeight - scroller.clientHeight > 1,
      bar: [...document.querySelectorAll('.topbar > *')].map((el) => {
        const r = el.getBoundingClientRect();
        return {
          what: el.className || el.tagName,
          left: r.left,
          right: r.right,
          top: r.top,
          bottom: r.bottom,
        };
      }),
    };
  });

const inside = (inner, outer) =>
  inner.left >= outer.left - 0.5 &&
  inner.right <= outer.right + 0.5 &&
  inner.top >= outer.top - 0.5 &&
  inner.bottom <= outer.bottom + 0.5;
const overlap = (a, b) =>
  Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
  Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;

const sizes = [
  { width: 1440, height: 900 },
  { width: 1280, height: 800 },
  { width: 1920, height: 1080 },
  { width: 1024, height: 768 },
];

for (const phone of [
  { name: 'the simulated phone’s two pages', pages: 2, sim: true },
  { name: 'two demo pages', pages: 2, sim: false },
  { name: 'one demo page', pages: 1, sim: false },
])
  test(`at Fit the Dock is in view under ${phone.name}`, async () => {
    const editor = await openEditor({ ...sizes[0], setup: fewPages(phone.pages, phone.sim) });
    try {
      const { page } = editor;
      for (const size of sizes) {
        await page.setViewportSize(size);
        await settled(page);
        const at = await boxes(page);
        const where = JSON.stringify(size);
        assert.equal(at.zoom, 'Fit', where);
        assert.ok(inside(at.dock, at.scroller), `${where}: the Dock is in view`);
        assert.ok(inside(at.add, at.scroller), `${where}: the add-page column is in view`);
        assert.ok(!at.canScrollDown, `${where}: nothing to scroll down to`);
        if (size.width === 1440 && phone.sim) await editor.shot('fit-dock-1440');
      }
      // An empty page has its note under it, and the Dock stays in view (in
      // a window wide enough for the row, which the new page does not scroll).
      await page.setViewportSize(sizes[0]);
      await settled(page);
      await page.getByRole('button', { name: 'Add a page' }).click();
      await page.locator('.page-col .note').waitFor();
      await settled(page);
      const at = await boxes(page);
      assert.ok(inside(at.dock, at.scroller), 'with an empty page the Dock is in view');
      assert.ok(!at.canScrollDown, 'with an empty page there is nothing to scroll down to');
    } finally {
      await editor.close();
    }
  });

// One row: every item of the bar beside the others, none above another.
function oneRow(bar) {
  for (let i = 1; i < bar.length; i++)
    if (bar[i].left < bar[i - 1].right - 0.5 || bar[i].top >= bar[i - 1].bottom) return false;
  return true;
}

test('at 1920 and at 768 pixels nothing is covered and the top bar is one row', async () => {
  const editor = await openEditor({ width: 1920, height: 1080 });
  try {
    const { page } = editor;
    const wide = await boxes(page);
    assert.ok(inside(wide.add, wide.scroller), 'the add-page column is inside the canvas');
    assert.ok(!overlap(wide.add, wide.library), 'the App Library covers no part of the add-page column');
    assert.ok(oneRow(wide.bar), JSON.stringify(wide.bar));
    await editor.shot('layout-1920');

    await page.setViewportSize({ width: 768, height: 1000 });
    await settled(page);
    const narrow = await boxes(page);
    assert.ok(oneRow(narrow.bar), JSON.stringify(narrow.bar));
    assert.ok(
      narrow.bar.every((item) => item.right <= narrow.topbar.right + 0.5),
      'the bar holds its items',
    );
    assert.equal(
      Math.round(narrow.topbar.height),
      Math.round(wide.topbar.height),
      'the bar is as high as one row',
    );
    assert.ok(!overlap(narrow.scroller, narrow.library), 'the canvas and the App Library sit side by side');
    await editor.shot('layout-768');
  } finally {
    await editor.close();
  }
});
