// Review and apply on the demo phone: the phases arrive step by step, the
// outcome is "Done", and an outside read sees the change.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { axeBothThemes } from './axe.mjs';
import { centre, drag, layoutFromOutside, openEditor, tile } from './harness.mjs';

let editor;
before(async () => (editor = await openEditor()));
after(async () => editor?.close());

test('an app moved to another page is applied and read back', async () => {
  const { page, server } = editor;
  const target = await page.locator('.screen-page[data-page="4"]').boundingBox();
  await drag(page, await centre(tile(page, 'Mail')), {
    x: target.x + target.width * 0.5,
    y: target.y + target.height * 0.6,
  });
  await page.waitForFunction(
    () => document.querySelector('[data-testid="change-count"]')?.textContent === '1 change',
  );
  await page.getByRole('button', { name: 'Review' }).click();
  assert.match(await page.locator('.sheet .group').first().textContent(), /Moved Mail from page 1 to page 5/);
  await editor.shot('review');
  await page.getByRole('tab', { name: 'Before and after' }).click();
  assert.equal(await page.locator('.minimap').count(), 2);

  // Watch the phases as they change while the write runs.
  await page.evaluate(() => {
    window.__phases = [];
    const observer = new MutationObserver(() => {
      const marks = [...document.querySelectorAll('.phase')].map((el) => el.dataset.mark).join(',');
      if (marks && window.__phases.at(-1) !== marks) window.__phases.push(marks);
    });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true });
  });
  await page.getByRole('button', { name: 'Apply to iPhone' }).click();
  await page.locator('.sheet h2', { hasText: 'Done' }).waitFor({ timeout: 30000 });
  const phases = await page.evaluate(() => window.__phases);
  assert.ok(phases.length >= 3, `phases seen: ${JSON.stringify(phases)}`);
  const done = (marks) => marks.split(',').filter((m) => m === 'done').length;
  for (let i = 1; i < phases.length; i++)
    assert.ok(done(phases[i]) >= done(phases[i - 1]), JSON.stringify(phases));
  assert.match(
    await page.locator('.sheet-body.outcome').textContent(),
    /Your iPhone now shows the new layout/,
  );
  await page.getByRole('button', { name: 'What happened' }).click();
  assert.ok(
    (await page.locator('.steps li').allTextContents()).some((t) =>
      t.startsWith('The phone shows the layout'),
    ),
  );
  await editor.shot('done');
  assert.deepEqual(await axeBothThemes(page, 'done with its steps'), []);
  await page.getByRole('button', { name: 'Done', exact: true }).click();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="change-count"]')?.textContent === 'No changes',
  );
  assert.equal(await page.getByTestId('undo').getAttribute('title'), 'Nothing to undo');

  const read = await layoutFromOutside(server);
  const names = (list) => list.map((item) => item.name);
  assert.ok(names(read.layout.pages[4]).includes('Mail'));
  assert.ok(!names(read.layout.pages[0]).includes('Mail'));
  assert.deepEqual(editor.errors, []);
});
