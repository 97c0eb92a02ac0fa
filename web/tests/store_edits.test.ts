import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Op, PreviewView, ReadView } from '../src/api/types';
import { applyOpsLocally, assignPlaces } from '../src/model/ops';
import { moveTo, nudge, resizeTo, widgetSizes } from '../src/store/edits';
import { EditorStore } from '../src/store/store';
import { fakeDeps, readOf } from './fake_store';
import { app } from './fixtures';

const settle = () => vi.advanceTimersByTimeAsync(0);

async function storeWith(change: (read: ReadView) => void = () => {}) {
  const base = fakeDeps().deps.api;
  const read = readOf('u1');
  change(read);
  assignPlaces(read.layout);
  // The server's check shows the same result as the client rules.
  const preview = async (_udid: string, _fingerprint: string, ops: Op[]): Promise<PreviewView> => ({
    ...applyOpsLocally(read, ops),
    diff: { changes: [], lines: ops.map((op) => op.op) },
  });
  const { deps } = fakeDeps({ api: { ...base, layout: async () => structuredClone(read), preview } });
  const store = new EditorStore(deps);
  await store.start();
  await settle();
  return store;
}

const ids = (list: { id: string }[] | undefined) => (list ?? []).map((item) => item.id);
const fullPage = (prefix: string) => Array.from({ length: 24 }, (_, i) => app(`${prefix}${i}`));

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('moveTo', () => {
  it('commits each destination with its label', async () => {
    const cases: {
      ids: string[];
      to: Parameters<typeof moveTo>[2];
      library?: boolean;
      label: string;
      check: (s: EditorStore) => void;
      revealed?: string;
    }[] = [
      {
        ids: ['com.apple.Maps'],
        to: { in: 'dock' },
        label: 'Move Maps to the Dock',
        check: (s) => expect(ids(s.doc.view.value?.layout.dock).at(-1)).toBe('com.apple.Maps'),
        revealed: 'com.apple.Maps',
      },
      {
        ids: ['com.apple.Maps', 'com.go'],
        to: { in: 'page', page: 2 },
        label: 'Move 2 items to page 3',
        check: (s) => expect(ids(s.doc.view.value?.layout.pages[2])).toEqual(['com.apple.Maps', 'com.go']),
        revealed: 'com.apple.Maps',
      },
      {
        ids: ['com.apple.calculator'],
        to: { in: 'new_page' },
        library: true,
        label: 'Move Calculator to a new page',
        check: (s) => expect(ids(s.doc.view.value?.layout.pages[3])).toEqual(['com.apple.calculator']),
        revealed: 'com.apple.calculator',
      },
      {
        ids: ['com.apple.Maps'],
        to: { in: 'folder', folder: 'folder:Games' },
        label: 'Move Maps into a folder',
        check: (s) =>
          expect(ids(s.doc.item('folder:Games')?.pages?.[0])).toEqual([
            'com.chess',
            'com.tetris',
            'com.apple.Maps',
          ]),
        revealed: 'com.apple.Maps',
      },
      {
        ids: ['com.go'],
        to: { in: 'library' },
        label: 'Send Go to the App Library',
        check: (s) => expect(ids(s.doc.view.value?.library)).toContain('com.go'),
      },
    ];
    for (const c of cases) {
      const store = await storeWith();
      const refusal = moveTo(store, c.ids, c.to, new Set(c.library ? c.ids : []));
      expect(refusal, c.label).toBeUndefined();
      expect(store.doc.history.value.edits.map((e) => e.label)).toEqual([c.label]);
      c.check(store);
      expect(
        store.doc.reveal.value && 'id' in store.doc.reveal.value ? store.doc.reveal.value.id : undefined,
      ).toBe(c.revealed);
    }
  });

  it('refuses with a toast and leaves the history alone', async () => {
    const store = await storeWith();
    expect(moveTo(store, ['com.apple.Maps', 'com.go', 'com.chess'], { in: 'dock' })).toBe('The Dock holds 4');
    expect(moveTo(store, ['webclip:abc'], { in: 'library' })).toBe(
      'Web shortcuts can only be deleted on the phone',
    );
    expect(moveTo(store, [], { in: 'dock' })).toBe('Nothing to move');
    expect(store.chrome.toasts.value.map((t) => [t.text, t.tone])).toEqual([
      ['The Dock holds 4', 'warn'],
      ['Web shortcuts can only be deleted on the phone', 'warn'],
    ]);
    expect(store.doc.history.value.edits).toEqual([]);
  });
});

describe('nudge', () => {
  it('moves within a container and across page ends', async () => {
    const cases: { id: string; delta: number; moved: boolean; where?: unknown }[] = [
      { id: 'com.apple.Maps', delta: -1, moved: false },
      { id: 'com.apple.Maps', delta: 1, moved: true, where: { in: 'page', page: 0, index: 1 } },
      { id: 'webclip:abc', delta: 1, moved: true, where: { in: 'page', page: 1, index: 0 } },
      { id: 'com.apple.mobilenotes', delta: -4, moved: true, where: { in: 'page', page: 0, index: 4 } },
      { id: 'com.apple.mobilephone', delta: 4, moved: true, where: { in: 'dock', index: 1 } },
      { id: 'com.apple.mobilesafari', delta: 1, moved: false },
      {
        id: 'com.chess',
        delta: 3,
        moved: true,
        where: { in: 'folder', folder: 'folder:Games', page: 0, index: 1 },
      },
    ];
    for (const c of cases) {
      const store = await storeWith((read) => read.layout.pages.pop());
      expect(nudge(store, c.id, c.delta), c.id).toBe(c.moved);
      if (c.where) expect(store.doc.item(c.id)?.place, c.id).toEqual(c.where);
    }
  });

  it('stops at the last page, and at a full next page with a toast', async () => {
    const store = await storeWith((read) => read.layout.pages.splice(1, 2, fullPage('x')));
    expect(nudge(store, 'webclip:abc', 1)).toBe(false);
    expect(store.chrome.toasts.value.at(-1)?.text).toBe('Page 2 is full');
    expect(nudge(store, 'x23', 1)).toBe(false);
    expect(store.doc.history.value.edits).toEqual([]);
  });
});

describe('widget sizes', () => {
  it('offers the sizes with the current one and the ones without room', async () => {
    const store = await storeWith((read) => {
      read.layout.pages[0] = [...fullPage('a').slice(0, 18), read.layout.pages[0]![2]!];
    });
    const weather = 'widget:com.apple.weather:1';
    expect(widgetSizes(store, weather)).toEqual([
      { size: 'small', label: 'Small', current: true },
      { size: 'medium', label: 'Medium', current: false, refusal: 'Page 1 has no room for it' },
      { size: 'large', label: 'Large', current: false, refusal: 'Page 1 has no room for it' },
    ]);
    expect(resizeTo(store, weather, 'large')).toBe(false);
    expect(store.chrome.toasts.value.at(-1)?.text).toBe('Page 1 has no room for it');
    expect(widgetSizes(store, 'a0')).toEqual([]);
  });

  it('resizes with its label, and offers extra large on an iPad', async () => {
    const store = await storeWith((read) => (read.device.device_class = 'iPad'));
    const weather = 'widget:com.apple.weather:1';
    expect(widgetSizes(store, weather).map((s) => s.label)).toEqual([
      'Small',
      'Medium',
      'Large',
      'Extra large',
    ]);
    expect(resizeTo(store, weather, 'small')).toBe(false);
    expect(resizeTo(store, weather, 'large')).toBe(true);
    expect(store.doc.history.value.edits.map((e) => e.label)).toEqual(['Make Weather large']);
    expect(store.doc.item(weather)?.widget_size).toBe('large');
  });
});
