import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ItemView, Op, PreviewView, ReadView } from '../src/api/types';
import { applyOpsLocally, assignPlaces } from '../src/model/ops';
import { EditorStore } from '../src/store/store';
import { DragController } from '../src/ui/drag/controller';
import { onKey, removeWidgetsText } from '../src/ui/keys';
import { itemTitle, tileLabel, tileLetter } from '../src/ui/words';
import { fakeDeps, readOf } from './fake_store';

const settle = () => vi.advanceTimersByTimeAsync(0);

async function setup(confirm = vi.fn(() => true)) {
  const read: ReadView = readOf('u1');
  const weather = read.layout.pages[0]!.find((item) => item.kind === 'widget')!;
  weather.host = { bundle_id: 'com.apple.weather', name: 'Weather' };
  read.layout.pages[0]!.push({
    id: 'widget:cal',
    kind: 'widget',
    name: 'Calendar',
    widget_size: 'small',
    host: { bundle_id: 'com.apple.mobilecal', name: 'Calendar' },
  });
  assignPlaces(read.layout);
  const preview = async (_u: string, _f: string, ops: Op[]): Promise<PreviewView> => ({
    ...applyOpsLocally(read, ops),
    diff: { changes: [], lines: ops.map((op) => op.op) },
  });
  const base = fakeDeps().deps.api;
  const { deps } = fakeDeps({
    api: { ...base, layout: async () => structuredClone(read), preview },
    confirm,
  });
  const store = new EditorStore(deps);
  await store.start();
  await settle();
  const drag = new DragController(store, {
    boxes: {
      rect: () => undefined,
      dockTiles: () => [],
      canvasTiles: () => [],
      tile: () => undefined,
      scroll: () => {},
    },
    frame: (run) => void setTimeout(run, 16),
    reducedMotion: () => true,
    listen: () => () => {},
    isMac: false,
  });
  return { store, drag, confirm };
}

const key = (k: string, mods: Partial<{ ctrl: boolean; shift: boolean; alt: boolean }> = {}) => ({
  key: k,
  metaKey: false,
  ctrlKey: mods.ctrl ?? false,
  shiftKey: mods.shift ?? false,
  altKey: mods.alt ?? false,
  target: null,
  preventDefault: () => {},
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('keys', () => {
  it('removes two selected widgets as one edit after asking', async () => {
    const { store, drag, confirm } = await setup();
    store.doc.select(['widget:com.apple.weather:1', 'widget:cal']);
    onKey(store, drag, key('Delete'));
    expect(confirm).toHaveBeenCalledWith(
      'Remove 2 widgets (Weather, Calendar)? Widgets can only be added back on the iPhone itself, not from here or from a backup.',
    );
    expect(store.doc.history.value.edits).toEqual([
      {
        label: 'Remove widgets',
        ops: [
          { op: 'remove_widget', widget: 'widget:com.apple.weather:1' },
          { op: 'remove_widget', widget: 'widget:cal' },
        ],
      },
    ]);
  });

  it('keeps the widget when the person says no, and still sends apps away', async () => {
    const { store, drag } = await setup(vi.fn(() => false));
    store.doc.select(['widget:cal', 'com.apple.Maps']);
    onKey(store, drag, key('Backspace'));
    expect(store.doc.history.value.edits.map((e) => e.label)).toEqual(['Send Maps to the App Library']);
    expect(store.doc.item('widget:cal')).toBeDefined();
  });

  it('undoes and redoes, except while the apply sheet is open or a drag runs', async () => {
    const { store, drag } = await setup();
    store.doc.commit({ ops: [{ op: 'add_page' }], label: 'Add a page' });
    store.chrome.openSheet('apply');
    onKey(store, drag, key('z', { ctrl: true }));
    expect(store.doc.history.value.cursor).toBe(1);
    store.chrome.closeSheet();
    drag.press = { started: true } as never;
    onKey(store, drag, key('z', { ctrl: true }));
    expect(store.doc.history.value.cursor).toBe(1);
    drag.press = undefined;
    onKey(store, drag, key('z', { ctrl: true }));
    expect(store.doc.history.value.cursor).toBe(0);
    expect(store.chrome.toasts.value.at(-1)?.text).toBe('Undid add a page');
    onKey(store, drag, key('Z', { ctrl: true, shift: true }));
    expect(store.doc.history.value.cursor).toBe(1);
    expect(store.chrome.toasts.value.at(-1)?.text).toBe('Redid add a page');
  });

  it('closes the finished apply sheet on Escape but not a running one', async () => {
    const { store, drag } = await setup();
    store.chrome.openSheet('apply');
    store.device.startRun({
      kind: 'apply',
      steps: [],
      running: true,
      report: undefined,
      error: undefined,
      startedAt: 0,
    });
    onKey(store, drag, key('Escape'));
    expect(store.chrome.sheet.value).toBe('apply');
    store.device.updateRun({ running: false });
    onKey(store, drag, key('Escape'));
    expect(store.chrome.sheet.value).toBeUndefined();
    expect(store.device.run.value).toBeUndefined();
  });

  it('words the widget question for one widget', () => {
    expect(removeWidgetsText(['Weather'], 'iPad')).toBe(
      'Remove the Weather widget? Widgets can only be added back on the iPad itself, not from here or from a backup.',
    );
  });
});

describe('item words', () => {
  const names = { nameOf: (id: string) => ({ 'com.apple.weather': 'Weather' })[id], hostOf: () => undefined };
  it('titles and labels each kind', () => {
    const cases: { item: ItemView; selected?: boolean; label: string }[] = [
      {
        item: {
          id: 'a',
          kind: 'app',
          name: 'Maps',
          bundle_id: 'a',
          place: { in: 'page', page: 1, index: 0 },
        },
        label: 'Maps, app, page 2',
      },
      {
        item: { id: 'b', kind: 'app', name: 'Game', place: { in: 'dock', index: 0 } },
        selected: true,
        label: 'Game, app (not downloaded), in the Dock, selected',
      },
      {
        item: { id: 'f', kind: 'folder', name: ' ', place: { in: 'page', page: 0, index: 0 } },
        label: 'Untitled, folder, page 1',
      },
      {
        item: {
          id: 'w',
          kind: 'widget',
          name: 'x',
          host: { bundle_id: 'com.apple.weather' },
          place: { in: 'page', page: 0, index: 1 },
        },
        label: 'Weather, widget, page 1',
      },
      {
        item: {
          id: 'w2',
          kind: 'widget',
          name: 'widget:abc',
          widget_kind: 'appPredictions',
          place: { in: 'page', page: 0, index: 1 },
        },
        label: 'Siri Suggestions, widget, page 1',
      },
      {
        item: {
          id: 'w3',
          kind: 'widget',
          name: 'com.example.fitTrack.widgetExtension',
          bundle_id: 'com.example.fitTrack.widgetExtension',
          widget_kind: 'k',
          place: { in: 'page', page: 0, index: 1 },
        },
        label: 'Fit Track, widget, page 1',
      },
      {
        item: {
          id: 'u',
          kind: 'unknown',
          name: 'unknown:0a1b2c3d4e5f',
          place: { in: 'folder', folder: 'f', page: 0, index: 0 },
        },
        label: 'Unknown item, item, in the folder',
      },
    ];
    for (const c of cases)
      expect(tileLabel(itemTitle(c.item, names), c.item, c.selected ?? false)).toBe(c.label);
  });

  it('letters a tile from the name', () => {
    expect(['The Guardian', 'maps', '1Password', '…', 'Élan'].map(tileLetter)).toEqual([
      'G',
      'M',
      '1',
      '•',
      'É',
    ]);
  });
});
