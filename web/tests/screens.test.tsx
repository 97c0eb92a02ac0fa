// @vitest-environment happy-dom
import { render } from 'preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DeviceEntry } from '../src/api/types';
import { EditorStore, type StoreDeps } from '../src/store/store';
import { App } from '../src/ui/app';
import { arrange } from './fake_store';
import { phoneGrid, sampleModel } from './fixtures';

const never = () => new Promise<never>(() => {});
const deps = (): StoreDeps => ({
  api: {
    state: never,
    pair: never,
    layout: never,
    preview: never,
    backups: never,
    backup: never,
    resolve: never,
    wallpaperUrl: () => '',
  },
  openSession: never,
  streamWrite: never,
  confirm: () => true,
  onFragmentChange: () => {},
  probeImage: never,
  storage: undefined,
  root: undefined,
  now: () => 0,
});

const host = () => document.body.appendChild(document.createElement('div'));
afterEach(() => {
  document.body.textContent = '';
});

function shown(setUp: (store: EditorStore) => void): string {
  const store = new EditorStore(deps());
  setUp(store);
  const root = host();
  render(<App store={store} />, root);
  return root.textContent ?? '';
}

const device = (status: DeviceEntry['status'], extra: Partial<DeviceEntry> = {}): DeviceEntry => ({
  udid: 'u',
  transport: 'usb',
  status,
  info: { udid: 'u', transport: 'usb', name: 'Ann’s iPhone', device_class: 'iPhone' },
  ...extra,
});

describe('screens', () => {
  const cases: { name: string; setUp: (s: EditorStore) => void; text: string }[] = [
    { name: 'starting', setUp: () => {}, text: 'Starting' },
    {
      name: 'no session',
      setUp: (s) => s.device.setSession('none'),
      text: 'Open Plinkora from the app againFor your privacy, this page only works when Plinkora on your computer opens it.',
    },
    {
      name: 'server gone',
      setUp: (s) => {
        s.device.setSession('ok');
        s.device.serverLost();
      },
      text: 'Plinkora isn’t running',
    },
    {
      name: 'no phone',
      setUp: (s) => {
        s.device.setSession('ok');
        s.device.stateArrived({ version: '', demo: false, devices: [] });
      },
      text: 'Connect your iPhone or iPad',
    },
    {
      name: 'locked',
      setUp: (s) => {
        s.device.setSession('ok');
        s.device.stateArrived({ version: '', demo: false, devices: [device('locked')] });
        s.device.choose('u');
      },
      text: 'Unlock Ann’s iPhone',
    },
    {
      name: 'error with its status text',
      setUp: (s) => {
        s.device.setSession('ok');
        s.device.stateArrived({
          version: '',
          demo: false,
          devices: [device('error', { error: { kind: 'disconnected' } })],
        });
        s.device.choose('u');
      },
      text: 'Can’t reach Ann’s iPhoneIt disconnected. Unplug it',
    },
    {
      name: 'read error',
      setUp: (s) => {
        s.device.setSession('ok');
        s.device.stateArrived({ version: '', demo: false, devices: [device('ready')] });
        s.device.choose('u');
        arrange(s.doc.readError, 'It took too long.');
      },
      text: 'Couldn’t read the Home ScreenIt took too long. Make sure your iPhone is unlocked, then try again.',
    },
  ];
  for (const c of cases) it(c.name, () => expect(shown(c.setUp)).toContain(c.text));

  it('lists the Dock and pages, with names as text', async () => {
    const root = host();
    const store = new EditorStore(deps());
    const model = sampleModel();
    model.layout.dock[0]!.name = '<img src=x onerror=alert(1)>';
    store.device.setSession('ok');
    store.device.stateArrived({ version: '', demo: true, devices: [device('ready')] });
    store.device.choose('u');
    arrange(store.doc.read, { device: device('ready').info!, grid: phoneGrid, fingerprint: 'f', ...model });
    arrange(store.doc.view, model);
    render(<App store={store} />, root);
    // Icon images wait for the first frame of tiles, which show letters till then.
    expect(root.querySelector('.dock [data-tile] .letter')).not.toBeNull();
    expect(root.querySelector('img')).toBeNull();
    store.chrome.markCanvasDrawn();
    await vi.waitFor(() => expect(root.querySelector('.dock [data-tile] img')).not.toBeNull());
    // The only images are the icon addresses; the name stays text.
    expect(root.querySelector('img[src="x"]')).toBeNull();
    expect(
      [...root.querySelectorAll('img')].every((img) => img.getAttribute('src')?.startsWith('/api/')),
    ).toBe(true);
    expect(root.querySelector('.dock [data-tile]')?.getAttribute('aria-label')).toBe(
      '<img src=x onerror=alert(1)>, app, in the Dock',
    );
    expect([...root.querySelectorAll('.page-name')].map((h) => h.textContent?.replace(/^\W+/, ''))).toEqual([
      'Page 1',
      'Page 2',
      'Page 3',
    ]);
    expect(root.querySelector('.library h2')?.textContent).toBe('App Library 2');
    expect(root.textContent).toContain('Demo · This is a sample Home Screen');
  });
});
