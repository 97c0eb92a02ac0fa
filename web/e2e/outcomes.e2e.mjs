// Each demo scenario's outcome dialog with its title, body and buttons, and
// "Check the phone" settling the write; a stream cut by the test and a busy
// refusal on the normal demo.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { axeViolations } from './axe.mjs';
import { openEditor } from './harness.mjs';

// One edit by keyboard, then Review (checked when asked) and Apply.
async function applyOneMove(page, checkReview) {
  await page.keyboard.press('Control+K');
  await page.locator('.finder input').waitFor();
  await page.keyboard.type('Maps');
  await page.keyboard.press('Tab');
  await page.locator('.finder .chip').waitFor();
  await page.keyboard.type('page 5');
  await page.keyboard.press('Enter');
  await page.waitForFunction(
    () => document.querySelector('[data-testid="change-count"]')?.textContent === '1 change',
  );
  await page.getByRole('button', { name: 'Review' }).click();
  await page.getByRole('dialog', { name: 'Review changes' }).waitFor();
  await checkReview?.();
  await page.getByRole('button', { name: 'Apply to iPhone' }).click();
}

async function outcome(page, title) {
  const dialog = page.getByRole('dialog', { name: title });
  await dialog.waitFor({ timeout: 60000 });
  return {
    body: await dialog.locator('.sheet-body.outcome').textContent(),
    buttons: await dialog.locator('footer button').allTextContents(),
  };
}

const resolveToasts = [
  'Your iPhone shows the new layout. It worked.',
  'Your iPhone still shows its old layout, so nothing changed. Your edits are kept; you can try again.',
  'Your iPhone shows a layout that is neither the old nor the new one. Look at it; you can restore a backup from History.',
  'There was nothing left unfinished.',
];

const scenarios = [
  {
    scenario: 'ignored-write',
    title: 'Your iPhone didn’t take the changes',
    body: 'It kept its old layout, so there is nothing to undo. This usually happens when it is locked or asleep.',
    buttons: ['Close', 'Try again'],
  },
  {
    scenario: 'rolled-back',
    title: 'Your changes were undone',
    body: 'Your iPhone didn’t end up exactly as planned, so Plinkora put your previous layout back and checked it.',
    buttons: ['Open History', 'Close'],
    backup: true,
  },
  {
    scenario: 'rollback-failed',
    title: 'Your previous layout may not be back',
    body: 'Your iPhone didn’t end up as planned, and Plinkora couldn’t confirm the old layout was put back.',
    buttons: ['Open History', 'Check the phone'],
    backup: true,
  },
  {
    scenario: 'unknown',
    title: 'Couldn’t check the result',
    body: 'The new layout was sent, but Plinkora couldn’t read your iPhone afterwards, so it doesn’t know what the iPhone shows now.',
    buttons: ['Open History', 'Check the phone'],
    backup: true,
  },
];

for (const c of scenarios)
  test(`the ${c.scenario} demo ends in its dialog`, async () => {
    const editor = await openEditor({ scenario: c.scenario });
    try {
      const { page } = editor;
      await applyOneMove(page);
      const shown = await outcome(page, c.title);
      assert.ok(shown.body.includes(c.body), shown.body);
      assert.deepEqual(shown.buttons, c.buttons);
      assert.equal(
        shown.body.includes('A backup of the layout from before is in History.'),
        c.backup === true,
      );
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        assert.deepEqual(await axeViolations(page, `${c.scenario} (${scheme})`), []);
        await editor.shot(`outcome-${c.scenario}-${scheme}`);
      }
      if (c.buttons.includes('Check the phone')) {
        await page.getByRole('button', { name: 'Check the phone' }).click();
        const toast = page.locator('.toasts .toast').first();
        await toast.waitFor({ timeout: 60000 });
        const text = (await toast.textContent()).replace(/Open History$/, '');
        assert.ok(
          resolveToasts.includes(text) || text.startsWith('Couldn’t check the phone: '),
          `toast: ${text}`,
        );
        assert.equal(await page.locator('.sheet').count(), 0, 'the dialog closed');
      }
      assert.deepEqual(editor.errors, []);
    } finally {
      await editor.close();
    }
  });

test('a stream that ends without its report reads as an unknown result, not a failed start', async () => {
  const editor = await openEditor({
    setup: (page) =>
      page.route('**/api/devices/*/apply', async (route) => {
        const answer = await route.fetch();
        const lines = (await answer.text()).split('\n').filter((line) => !line.includes('"report"'));
        await route.fulfill({ response: answer, body: lines.join('\n') });
      }),
  });
  try {
    const { page } = editor;
    await applyOneMove(page, async () => {
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        assert.deepEqual(await axeViolations(page, `review (${scheme})`), []);
        await editor.shot(`sheet-review-${scheme}`);
      }
    });
    const shown = await outcome(page, 'Couldn’t check the result');
    assert.deepEqual(shown.buttons, ['Open History', 'Check the phone']);
    assert.equal(await page.getByRole('dialog', { name: 'Couldn’t start' }).count(), 0);
  } finally {
    await editor.close();
  }
});

test('a write refused as busy explains it and offers to try again', async () => {
  const editor = await openEditor({
    setup: (page) =>
      page.route('**/api/devices/*/apply', (route) =>
        route.fulfill({ status: 409, json: { error: 'busy', message: 'another write is running' } }),
      ),
  });
  try {
    const { page } = editor;
    await applyOneMove(page);
    const shown = await outcome(page, 'Something else is changing this iPhone');
    assert.ok(shown.body.includes('Another Plinkora window or assistant is writing to it right now.'));
    assert.deepEqual(shown.buttons, ['Close', 'Try again']);
  } finally {
    await editor.close();
  }
});
