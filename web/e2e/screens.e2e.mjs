// The full-page screens: a wrong token, a stopped server, the locked demo
// phone, and the phone states the demo cannot take, made by answering
// /api/state with the real answer changed in one member. Each screen is
// checked by axe and photographed in both themes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { axeViolations } from './axe.mjs';
import { join } from 'node:path';
import { openEditor, shots } from './harness.mjs';

// The real state answer with the phone's entry changed (or the list emptied).
async function standIn(page, change) {
  await page.route('**/api/state', async (route) => {
    const answer = await route.fetch();
    const state = await answer.json();
    const devices = change.devices ?? state.devices.map((d) => ({ ...d, ...change.current() }));
    await route.fulfill({ response: answer, json: { ...state, devices } });
  });
}

// A full-page screen other than "Starting", which shows first and is busy.
const shown = 'main.screen:not([aria-busy="true"]) h1';

async function screen(page) {
  const h1 = page.locator(shown);
  await h1.first().waitFor();
  return { title: await h1.textContent(), text: await page.locator('main.screen').textContent() };
}

async function checkBothThemes(editor, name) {
  const { page } = editor;
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    assert.deepEqual(await axeViolations(page, `${name} (${scheme})`), [], `${name} in ${scheme}`);
    await editor.shot(`screen-${name}-${scheme}`);
  }
}

const states = [
  {
    name: 'untrusted',
    change: { status: 'untrusted' },
    title: 'Let Demo iPhone trust this computer',
    text: 'Your iPhone needs to say it trusts this computer before Plinkora can see its Home Screen.',
  },
  {
    name: 'trust-pending',
    change: { status: 'trust_pending' },
    title: 'Look at your iPhone',
    text: 'Tap Trust on the “Trust This Computer?” message, then enter your passcode. This page continues by itself.',
  },
  {
    name: 'error',
    change: { status: 'error', error: { kind: 'timeout' } },
    title: 'Can’t reach Demo iPhone',
    text: 'It took too long to answer. Unplug it and plug it back in, make sure it is unlocked, and it will appear here again.',
  },
  {
    name: 'none',
    devices: [],
    title: 'Connect your iPhone or iPad',
    text: 'Plug it into this computer with a cable.Unlock it.If it asks, tap Trust and enter your passcode.Looking for devices…',
  },
];

for (const state of states)
  test(`a phone that is ${state.name} shows its screen`, async () => {
    const current = () => state.change;
    const editor = await openEditor({
      ready: shown,
      setup: (page) => standIn(page, state.devices ? { devices: state.devices } : { current }),
    });
    try {
      const shown = await screen(editor.page);
      assert.equal(shown.title, state.title);
      assert.ok(shown.text.includes(state.text), shown.text);
      await checkBothThemes(editor, state.name);
      assert.deepEqual(editor.errors, []);
    } finally {
      await editor.close();
    }
  });

test('the trust button posts the pair route, and the next poll shows the waiting screen', async () => {
  let status = { status: 'untrusted' };
  const posted = [];
  const editor = await openEditor({
    ready: shown,
    setup: async (page) => {
      await standIn(page, { current: () => status });
      await page.route('**/api/devices/*/pair', async (route) => {
        posted.push(`${route.request().method()} ${new URL(route.request().url()).pathname}`);
        status = { status: 'trust_pending' };
        await route.fulfill({ status: 204 });
      });
    },
  });
  try {
    const { page } = editor;
    await page.getByRole('button', { name: 'Ask iPhone to trust this computer' }).click();
    await page.locator('main.screen h1', { hasText: 'Look at your iPhone' }).waitFor();
    assert.deepEqual(posted, ['POST /api/devices/00009901-000D3E4F5A6B7C8D9/pair']);
  } finally {
    await editor.close();
  }
});

test('the locked demo phone asks to be unlocked', async () => {
  const editor = await openEditor({ scenario: 'locked', ready: shown });
  try {
    const shown = await screen(editor.page);
    assert.equal(shown.title, 'Unlock Demo iPhone');
    assert.ok(shown.text.includes('Waiting for it to unlock…'));
    await checkBothThemes(editor, 'locked');
  } finally {
    await editor.close();
  }
});

test('a wrong token ends at the session screen, and an unanswered poll at the server screen', async () => {
  const editor = await openEditor();
  try {
    const { page, context, server } = editor;
    const fresh = await context.browser().newContext();
    const wrong = await fresh.newPage();
    await wrong.goto(server.start.url.replace(/#.*$/, '#t=not-the-token'));
    const shown = await screen(wrong);
    assert.equal(shown.title, 'Open Plinkora from the app again');
    assert.ok(
      shown.text.includes('For your privacy, this page only works when Plinkora on your computer opens it.'),
    );
    assert.equal(new URL(wrong.url()).hash, '', 'the token leaves the address');
    assert.deepEqual(await axeViolations(wrong, 'session'), []);
    await wrong.screenshot({ path: join(shots, 'screen-session-light.png') });
    await fresh.close();

    // The session holds (its cookie answers the first request), then nothing
    // answers the polls. The old document goes first, so a poll of its own
    // still in flight cannot take the one answer meant for the new page.
    const address = page.url();
    await page.goto('about:blank');
    let asked = 0;
    await page.route('**/api/state', (route) =>
      asked++ === 0 ? route.continue() : route.abort('connectionrefused'),
    );
    await page.goto(address);
    const gone = await screen(page);
    assert.equal(gone.title, 'Plinkora isn’t running');
    assert.ok(gone.text.includes('Open Plinkora again; your Home Screen is safe.'));
    await checkBothThemes(editor, 'server');
  } finally {
    await editor.close();
  }
});

test('a page opened after the server stopped says to open Plinkora again', async () => {
  const editor = await openEditor();
  try {
    const { page, context, server } = editor;
    // Keep the page's own files, as a browser cache would, then stop the server.
    const files = new Map();
    for (const path of await page.evaluate(() => [
      window.location.pathname,
      ...window.performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname),
    ])) {
      if (path.startsWith('/api/')) continue;
      const answer = await page.request.get(new URL(path, page.url()).href);
      files.set(path, { body: await answer.body(), type: answer.headers()['content-type'] });
    }
    await editor.stopServer();
    const later = await context.newPage();
    await later.route('**/*', (route) => {
      const file = files.get(new URL(route.request().url()).pathname);
      return file ? route.fulfill({ body: file.body, contentType: file.type }) : route.continue();
    });
    await later.goto(server.start.url.replace(/#.*$/, ''));
    const shown = await screen(later);
    assert.equal(shown.title, 'Open Plinkora from the app again');
  } finally {
    await editor.close();
  }
});

test('a read that fails offers to try again, and a read in flight shows the skeleton', async () => {
  let failing = true;
  let holding = false;
  const held = [];
  const editor = await openEditor({
    ready: shown,
    setup: (page) =>
      page.route('**/api/devices/*/layout', async (route) => {
        if (holding) return void held.push(route);
        if (!failing) return route.continue();
        await route.fulfill({
          status: 502,
          json: { error: 'read_failed', message: 'The phone stopped answering.' },
        });
      }),
  });
  try {
    const { page } = editor;
    await page.locator('main.screen h1', { hasText: 'Couldn’t read the Home Screen' }).waitFor();
    assert.match(
      await page.locator('main.screen').textContent(),
      /Make sure your iPhone is unlocked, then try again\./,
    );
    await checkBothThemes(editor, 'read-error');

    holding = true;
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.locator('main.screen h1', { hasText: 'Reading your Home Screen…' }).waitFor();
    assert.equal(await page.locator('.skeleton i').count(), 4);
    await checkBothThemes(editor, 'reading');

    failing = false;
    holding = false;
    for (const route of held.splice(0)) await route.continue();
    await page.locator('.screen-page').first().waitFor();
  } finally {
    await editor.close();
  }
});
