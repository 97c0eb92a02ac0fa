// A store's dependencies faked: an API whose answers tests replace, storage
// and the root element as maps.
import type { ReadonlySignal, Signal } from '@preact/signals';
import { vi } from 'vitest';
import type { DeviceEntry, Op, PreviewView, ReadView, StateView } from '../src/api/types';
import type { Edit } from '../src/model/history';
import type { StoreDeps } from '../src/store/store';
import { phoneGrid, sampleModel } from './fixtures';

// Puts a store signal straight into a state that the stores' actions reach
// only through the server; tests of what a screen shows start from there.
export function arrange<T>(signal: ReadonlySignal<T>, value: T): void {
  (signal as Signal<T>).value = value;
}

export const entry = (udid: string, status: DeviceEntry['status'], name = udid): DeviceEntry => ({
  udid,
  transport: 'usb',
  status,
  info: { udid, transport: 'usb', name, device_class: 'iPhone' },
});
export const state = (...devices: DeviceEntry[]): StateView => ({
  version: '1.0.0-rc.1',
  demo: true,
  devices,
});

export function readOf(udid: string): ReadView {
  const { layout, library } = sampleModel();
  return {
    device: { udid, transport: 'usb', name: udid, device_class: 'iPhone' },
    grid: phoneGrid,
    layout,
    library,
    fingerprint: `fp-${udid}`,
    warnings: [],
  };
}

export const previewOf = (lines: string[] = []): PreviewView => {
  const { layout, library } = sampleModel();
  return { layout, library, validation: { errors: [], warnings: [] }, diff: { changes: [], lines } };
};

export const addPage = (label: string, count = 1): Edit => ({
  label,
  ops: Array.from({ length: count }, (): Op => ({ op: 'add_page' })),
});

export function fakeDeps(overrides: Partial<StoreDeps> = {}) {
  let fragmentListener: ((fragment: string) => void) | undefined;
  const attributes = new Map<string, string>();
  const stored = new Map<string, string>();
  const deps: StoreDeps = {
    api: {
      state: vi.fn(async () => state(entry('u1', 'ready'))),
      pair: vi.fn(async () => {}),
      layout: vi.fn(async (udid: string) => readOf(udid)),
      preview: vi.fn(async () => previewOf()),
      backups: vi.fn(async () => []),
      backup: vi.fn(async () => {
        throw new Error('no backup');
      }),
      resolve: vi.fn(async () => ({ state: 'nothing_pending', advice: '' })),
      wallpaperUrl: (udid: string) => `/api/devices/${encodeURIComponent(udid)}/wallpaper`,
    },
    openSession: vi.fn(async () => true),
    streamWrite: vi.fn(),
    confirm: vi.fn(() => true),
    onFragmentChange: (listener) => {
      fragmentListener = listener;
    },
    probeImage: vi.fn(async () => false),
    storage: {
      getItem: (key) => stored.get(key) ?? null,
      setItem: (key, value) => void stored.set(key, value),
    },
    root: {
      setAttribute: (name: string, value: string) => void attributes.set(name, value),
      removeAttribute: (name: string) => void attributes.delete(name),
    },
    now: () => Date.now(),
    ...overrides,
  };
  return { deps, attributes, stored, fragment: (f: string) => fragmentListener?.(f) };
}
