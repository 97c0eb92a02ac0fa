// @vitest-environment happy-dom
// A new user's first visits, through the real client, session start and
// store, against a scripted server on the page's origin.
import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ReadView } from '../src/api/types';
import { browserDeps } from '../src/store/browser_deps';
import { EditorStore } from '../src/store/store';
import { App } from '../src/ui/app';
import demoRead from './fixtures/demo-read.json';

const read = demoRead as unknown as ReadView;
const token = 'c0ffee';

// The server's side: a cookie once the token was posted, the API behind it.
function server() {
  const seen: string[] = [];
  let cookie = false;
  const json = (status: number, value: unknown) =>
    new Response(JSON.stringify(value), { status, headers: { 'content-type': 'application/json' } });
  const fetch = vi.fn(async (input: string, init: RequestInit = {}) => {
    const path = new URL(input, window.location.href).pathname;
    seen.push(`${init.method ?? 'GET'} ${path} ${window.location.hash}`);
    const headers = (init.headers ?? {}) as Record<string, string>;
    if (path === '/api/session') {
      if (headers['X-Plinkora-Token'] !== token) return json(401, { error: 'unauthorized' });
      cookie = true;
      return new Response(null, { status: 204 });
    }
    if (!cookie) return json(401, { error: 'unauthorized', message: 'this page’s session has ended.' });
    if (path === '/api/state')
      return json(200, {
        version: '1.0.0-rc.1',
        demo: true,
        devices: [{ udid: read.device.udid, transport: 'usb', status: 'ready', info: read.device }],
      });
    if (path.endsWith('/layout')) return json(200, read);
    if (path.endsWith('/preview'))
      return json(200, {
        layout: read.layout,
        library: read.library,
        validation: { errors: [], warnings: [] },
        diff: { changes: [], lines: [] },
      });
    return json(404, { error: 'not_found' });
  });
  vi.stubGlobal('fetch', fetch);
  return { seen, forget: () => (cookie = false) };
}

const stores: EditorStore[] = [];

async function visit(address: string) {
  window.history.replaceState(null, '', address);
  const store = new EditorStore({ ...browserDeps(), probeImage: async () => false });
  stores.push(store);
  const root = document.body.appendChild(document.createElement('div'));
  render(<App store={store} />, root);
  await store.start();
  await vi.waitFor(() =>
    expect(store.doc.read.value === undefined && store.device.session.value === 'ok').toBe(false),
  );
  await vi.waitFor(() => expect(store.doc.checking.value).toBe(false));
  return { store, root };
}

beforeEach(() => window.history.replaceState(null, '', '/'));
afterEach(() => {
  // Polling would go on after the test.
  for (const store of stores.splice(0)) clearTimeout(store.pollTimer);
  vi.unstubAllGlobals();
  document.body.textContent = '';
});

describe('first visits', () => {
  it('opens the session, drops the fragment, survives a reload and lists the demo', async () => {
    const { seen } = server();
    const first = await visit(`/#t=${token}`);
    expect(window.location.hash).toBe('');
    expect(seen[0]).toBe('POST /api/session ');
    expect(first.store.device.session.value).toBe('ok');
    const headers = [...first.root.querySelectorAll('.page-name')].map((h) =>
      h.textContent?.replace(/^\W+/, ''),
    );
    expect(headers).toEqual(['Page 1', 'Page 2', 'Page 3', 'Page 4', 'Page 5']);
    expect(first.root.querySelectorAll('.dock [data-dock-id]')).toHaveLength(4);
    expect(first.root.querySelector('[data-tile][aria-label="Phone, app, in the Dock"]')).not.toBeNull();

    const again = await visit('/');
    expect(again.store.device.session.value).toBe('ok');
    expect(again.root.querySelectorAll('.screen-page')).toHaveLength(5);
    expect(JSON.stringify(window.localStorage)).not.toContain(token);
  });

  it('shows the no-session screen for a wrong token', async () => {
    const { seen } = server();
    const { store, root } = await visit('/#t=wrong');
    expect(store.device.session.value).toBe('none');
    expect(window.location.hash).toBe('');
    expect(seen).toEqual(['POST /api/session ', 'GET /api/state ']);
    expect(root.querySelector('h1')?.textContent).toBe('Open Plinkora from the app again');
  });
});
