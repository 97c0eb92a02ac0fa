// The finder, the shortcuts, History with a restore, and the theme, on the
// demo phone; each sheet checked by axe and photographed in both themes.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { axeViolations } from './axe.mjs';
import { openEditor } from './harness.mjs';

let editor;
before(async () => (editor = await openEditor({ colorScheme: 'dark' })));
after(async () => editor?.close());

const rows = (page) => page.locator('.finder-row');
const count = (page, text) =>
  page.waitForFunction(
    (want) => document.querySelector('[data-testid="change-count"]')?.textContent === want,
    text,
  );

async function bothThemes(name) {
  const { page } = editor;
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    assert.deepEqual(await axeViolations(page, `${name} (${scheme})`), [], `${name} in ${scheme}`);
    await editor.shot(`sheet-${name}-${scheme}`);
  }
  await page.emulateMedia({ colorScheme: 'dark' });
}

// Focus goes into the dialog, which is named by its title.
async function dialogNamed(page, title) {
  const dialog = page.getByRole('dialog', { name: title });
  await dialog.waitFor();
  assert.equal(await dialog.getAttribute('aria-modal'), 'true');
  assert.ok(await dialog.evaluate((el) => el.contains(document.activeElement)), `${title} has the focus`);
  return dialog;
}

test('the finder ranks what starts with the query first and moves by keyboard', async () => {
  const { page } = editor;
  await page.keyboard.press('Control+K');
  await dialogNamed(page, 'Find');
  assert.equal(await rows(page).count(), 12);
  await bothThemes('finder');
  await page.keyboard.type('wea');
  assert.deepEqual(await rows(page).first().locator('.title').textContent(), 'Weather');
  assert.match(await rows(page).first().locator('.sub').textContent(), /^(App|Widget) · Page 1$/);
  await page.keyboard.type('zzzq');
  assert.equal(await page.locator('.finder .empty').textContent(), 'Nothing matches “weazzzq”.');

  // Move mode for Maps: the full Dock is refused and cannot be chosen.
  await page.locator('.finder input').fill('Maps');
  await page.keyboard.press('Tab');
  await page.locator('.finder .chip', { hasText: 'Move Maps to' }).waitFor();
  assert.equal(await page.locator('.finder input').getAttribute('placeholder'), 'Page, folder, Dock…');
  assert.match(await page.locator('.finder-keys').textContent(), /↵ Move.*esc Back/);
  await page.keyboard.type('dock');
  const dock = rows(page).first();
  assert.equal(await dock.locator('.title').textContent(), 'The Dock');
  assert.equal(await dock.locator('.sub').textContent(), 'The Dock holds 4');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('.finder').count(), 1, 'a refused destination keeps the finder open');
  await bothThemes('finder-move');

  // Escape goes back to find mode, Escape again closes.
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.finder .chip').count(), 0);
  assert.equal(await page.locator('.finder input').inputValue(), '');
  await page.keyboard.press('Escape');
  await page.locator('.finder').waitFor({ state: 'detached' });

  await page.keyboard.press('Control+K');
  await dialogNamed(page, 'Find');
  await page.keyboard.type('Maps');
  await page.keyboard.press('Tab');
  await page.locator('.finder .chip').waitFor();
  await page.keyboard.type('page 5');
  await page.keyboard.press('Enter');
  await page.locator('.finder').waitFor({ state: 'detached' });
  await count(page, '1 change');
  assert.deepEqual(editor.errors, []);
});

test('the shortcuts sheet lists the keys and closes on Escape with the focus back', async () => {
  const { page } = editor;
  const opener = page.getByRole('button', { name: 'Keyboard shortcuts (?)' });
  await opener.focus();
  await opener.press('Enter');
  const dialog = await dialogNamed(page, 'Keyboard shortcuts');
  assert.deepEqual(await dialog.locator('h3').allTextContents(), [
    'Editing',
    'Selecting',
    'Keyboard',
    'View',
  ]);
  assert.match(await dialog.textContent(), /Ctrl\+KFind an app, folder or page/);
  for (let i = 0; i < 5; i++) await page.keyboard.press('Tab');
  assert.ok(await dialog.evaluate((el) => el.contains(document.activeElement)), 'Tab stays inside');
  await bothThemes('shortcuts');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.ok(await opener.evaluate((el) => el === document.activeElement), 'the focus is back on the button');
});

test('History lists the backup of an apply and restores it', async () => {
  const { page } = editor;
  await page.getByRole('button', { name: 'History' }).click();
  const history = await dialogNamed(page, 'History');
  // The demo phone comes with one sample backup.
  await history.locator('.backup-row', { hasText: 'Demo sample · 5 pages' }).waitFor();
  await bothThemes('history');
  await page.mouse.click(5, 500); // the dim area closes it
  await history.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Review' }).click();
  await page.getByRole('button', { name: 'Apply to iPhone' }).click();
  await page.locator('.sheet h2', { hasText: 'Done' }).waitFor({ timeout: 30000 });
  await page.getByRole('button', { name: 'Done', exact: true }).click();
  await count(page, 'No changes');

  await page.getByRole('button', { name: 'History' }).click();
  const row = page.locator('.backup-row').first();
  await row.waitFor();
  assert.match(await row.textContent(), /^Just nowBefore a change/);
  const restore = page.getByRole('button', { name: 'Restore this layout' });
  assert.equal(await restore.isDisabled(), true);
  await row.click();
  await page.getByText('Restoring it would').waitFor();
  assert.match(await page.locator('.backup-view').textContent(), /Maps/);
  await bothThemes('history-backup');

  await page.keyboard.press('Escape');

  // An edit made before a restore is kept while the restore is refused...
  await page.keyboard.press('Control+K');
  await page.locator('.finder input').waitFor();
  await page.keyboard.type('Notes');
  await page.keyboard.press('Tab');
  await page.locator('.finder .chip').waitFor();
  await page.keyboard.type('page 5');
  await page.keyboard.press('Enter');
  await count(page, '1 change');
  const busy = (route) => route.fulfill({ status: 409, json: { error: 'busy', message: 'busy' } });
  await page.route('**/api/devices/*/restore', busy);
  const questions = [];
  page.on('dialog', (dialog) => questions.push(dialog.message()));
  const restoreFirst = async () => {
    await page.getByRole('button', { name: 'History' }).click();
    await page.locator('.backup-row').first().click();
    await page.getByText('Restoring it would').waitFor();
    await page.getByRole('button', { name: 'Restore this layout' }).click();
  };
  await restoreFirst();
  await page.getByRole('dialog', { name: 'Something else is changing this iPhone' }).waitFor();
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  await count(page, '1 change');

  // ...and goes once the restore lands.
  await page.unroute('**/api/devices/*/restore', busy);
  await restoreFirst();
  await page.locator('.sheet h2', { hasText: 'Backup restored' }).waitFor({ timeout: 30000 });
  const question =
    'Put this layout back on your iPhone? A backup of what it shows now is saved first. Your 1 unapplied change will be discarded.';
  assert.deepEqual(questions, [question, question]);
  assert.match(
    await page.locator('.sheet-body.outcome').textContent(),
    /Your iPhone shows the restored layout\. Plinkora read it back to make sure\./,
  );
  await bothThemes('restored');
  await page.getByRole('button', { name: 'Done', exact: true }).click();
  await count(page, 'No changes');
  await page.getByRole('button', { name: 'History' }).click();
  await page.locator('.backup-row', { hasText: 'Before restoring a backup' }).waitFor();
  await page.keyboard.press('Escape');
  assert.deepEqual(editor.errors, []);
});

// The token table, light and dark, as the page's computed style gives it.
const tokens = {
  '--bg': ['#ececef', '#18181a'],
  '--canvas': ['#e8e8ec', '#141416'],
  '--surface': ['#fff', '#232326'],
  '--surface-2': ['#f5f5f7', '#2b2b2f'],
  '--surface-3': ['#ebebef', '#343438'],
  '--glass': ['#ffffffb8', '#28282cb8'],
  '--text': ['#1d1d1f', '#f5f5f7'],
  '--text-2': ['#5f5f66', '#b0b0b6'],
  '--text-3': ['#66666d', '#939399'],
  '--line': ['#00000017', '#ffffff17'],
  '--line-strong': ['#00000029', '#ffffff2e'],
  '--accent': ['#0a6cff', '#006cfd'],
  '--accent-text': ['#0058d2', '#6bacff'],
  '--accent-soft': ['#0a6cff1f', '#2f88ff33'],
  '--on-accent': ['#fff', '#fff'],
  '--success': ['#1e9e4a', '#3bc46b'],
  '--success-soft': ['#1e9e4a1f', '#3bc46b29'],
  '--warn': ['#8e5600', '#ffb340'],
  '--warn-soft': ['#ff9f0a24', '#ffb34024'],
  '--danger': ['#b32921', '#ff6159'],
  '--danger-soft': ['#d7332a1a', '#ff615924'],
  '--scrim': ['#1c1c2047', '#00000073'],
  '--page-edge': ['#0000001a', '#ffffff14'],
  '--wall-dim': ['#0000000a', '#00000052'],
  '--dock-glass': ['#ffffff38', '#ffffff1f'],
  '--folder-bg': ['#ffffff57', '#fff3'],
  '--widget-bg': ['#ffffffed', '#202023e6'],
  '--widget-fg': ['#1c1c1e', '#f2f2f7'],
  '--widget-edge': ['#fff6', '#ffffff14'],
  '--icon-blank': ['#78788029', '#7878803d'],
  '--icon-placeholder': ['#e3e3e8', '#3a3a3f'],
  '--icon-placeholder-text': ['#8e8e93', '#9a9aa0'],
  '--shadow-1': ['0 1px 2px #0000000f, 0 1px 1px #0000000a', '0 1px 2px #0000000f, 0 1px 1px #0000000a'],
  '--shadow-2': ['0 6px 24px #0000001a, 0 1px 3px #00000014', '0 6px 24px #00000066, 0 1px 3px #0000004d'],
  '--shadow-3': [
    '0 24px 64px #0000002e, 0 4px 16px #00000014',
    '0 24px 64px #00000080, 0 4px 16px #0000004d',
  ],
  '--page-shadow': [
    '0 10px 30px #14142829, 0 2px 6px #14142814',
    '0 10px 30px #00000073, 0 2px 6px #0000004d',
  ],
  '--radius': ['12px', '12px'],
};

// Colours compared in one spelling (#rrggbbaa), as the build may shorten them.
const canon = (value) =>
  value.replace(/#([0-9a-f]{3,8})\b/gi, (_, hex) => {
    const long = hex.length <= 4 ? [...hex].map((c) => c + c).join('') : hex;
    return `#${long.length === 6 ? `${long}ff` : long}`.toLowerCase();
  });
const computed = (page) =>
  page
    .evaluate((names) => {
      const style = window.getComputedStyle(document.documentElement);
      return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n).trim()]));
    }, Object.keys(tokens))
    .then((values) => Object.fromEntries(Object.entries(values).map(([k, v]) => [k, canon(v)])));
const column = (i) => Object.fromEntries(Object.entries(tokens).map(([k, v]) => [k, canon(v[i])]));

test('the theme button cycles, is stored, survives a reload, and picks the token column', async () => {
  const { page } = editor;
  const theme = page.getByTestId('theme');
  const stored = () => page.evaluate(() => window.localStorage.getItem('plinkora.theme'));
  const attribute = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
  // The system prefers dark here.
  assert.equal(await theme.getAttribute('title'), 'Appearance: match the system');
  assert.equal(await attribute(), null);
  assert.deepEqual(await computed(page), column(1));

  await theme.click();
  assert.equal(await theme.getAttribute('title'), 'Appearance: light');
  assert.equal(await theme.getAttribute('aria-label'), 'Appearance: light');
  assert.equal(await stored(), 'light');
  assert.equal(await attribute(), 'light');
  assert.deepEqual(await computed(page), column(0), 'light wins over a dark system');

  await theme.click();
  assert.equal(await theme.getAttribute('title'), 'Appearance: dark');
  assert.equal(await stored(), 'dark');
  await page.emulateMedia({ colorScheme: 'light' });
  assert.deepEqual(await computed(page), column(1), 'dark wins over a light system');

  await page.reload();
  await page.locator('.screen-page').first().waitFor();
  assert.equal(await attribute(), 'dark');
  assert.equal(await page.getByTestId('theme').getAttribute('title'), 'Appearance: dark');
  await page.getByTestId('theme').click();
  assert.equal(await stored(), 'system');
  assert.equal(await attribute(), null);
  assert.deepEqual(await computed(page), column(0));
  await page.emulateMedia({ colorScheme: 'dark' });

  const root = await page.evaluate(() => {
    const style = window.getComputedStyle(document.documentElement);
    const body = window.getComputedStyle(document.body);
    return {
      squircle: decodeURIComponent(style.getPropertyValue('--squircle')),
      ease: style
        .getPropertyValue('--ease')
        .trim()
        .replace(/(^|[^\d])0\./g, '$1.'),
      spring: style
        .getPropertyValue('--spring')
        .trim()
        .replace(/(^|[^\d])0\./g, '$1.'),
      font: body.fontSize + ' ' + body.lineHeight,
      schemes: document.querySelector('meta[name="color-scheme"]')?.getAttribute('content'),
    };
  });
  const path = /d="([^"]+)"/.exec(root.squircle)[1];
  assert.equal(path.match(/[ML]/g).length, 72);
  assert.ok(path.endsWith('Z'));
  assert.match(root.squircle, /viewBox="0 0 100 100" preserveAspectRatio="none"/);
  assert.equal(root.ease, 'cubic-bezier(.2, .8, .2, 1)');
  assert.equal(root.spring, 'cubic-bezier(.34, 1.32, .5, 1)');
  assert.equal(root.font, '13px 18.2px');
  assert.equal(root.schemes, 'light dark');
});

test('reduced motion shortens every transition to 0.01 ms, once', async () => {
  const { page } = editor;
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const timing = await page.evaluate(() => {
    const spinner = document.createElement('div');
    spinner.className = 'spinner';
    document.body.append(spinner);
    const style = window.getComputedStyle(spinner);
    const tile = window.getComputedStyle(document.querySelector('[data-tile]'));
    const out = [
      tile.transitionDuration.split(',')[0],
      style.animationDuration,
      style.animationIterationCount,
    ];
    spinner.remove();
    return out;
  });
  assert.deepEqual(timing, ['1e-05s', '1e-05s', '1']);
  await page.emulateMedia({ reducedMotion: 'no-preference' });
});

test('Tab goes through the top bar, then the canvas, then the App Library', async () => {
  const { page } = editor;
  await page.evaluate(() => document.activeElement?.blur());
  const regions = [];
  // Every tile is a Tab stop until one has the focus, so allow for all of them.
  for (let i = 0; i < 300; i++) {
    await page.keyboard.press('Tab');
    const region = await page.evaluate(() => {
      const el = document.activeElement;
      if (el?.closest('.frame-head')) return 'top bar';
      if (el?.closest('.canvas-area')) return 'canvas';
      if (el?.closest('.library')) return 'App Library';
      return 'elsewhere';
    });
    if (regions.at(-1) !== region) regions.push(region);
    if (region === 'App Library') break;
  }
  assert.deepEqual(regions, ['top bar', 'canvas', 'App Library']);
  // A focus ring shows in both themes.
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    const ring = await page.evaluate(() => {
      const style = window.getComputedStyle(document.activeElement);
      return [style.outlineStyle, style.outlineWidth];
    });
    assert.deepEqual(ring, ['solid', '2px'], scheme);
  }
  await page.emulateMedia({ colorScheme: 'dark' });
});
