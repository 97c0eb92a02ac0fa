// The drag controller over a fake layout of boxes at scale 1: two pages side
// by side, the Dock below, the add-page column and the App Library.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Op, PreviewView, ReadView } from '../src/api/types';
import { pageMetrics } from '../src/model/metrics';
import { applyOpsLocally, assignPlaces, findItem } from '../src/model/ops';
import { EditorStore } from '../src/store/store';
import { DragController, timing } from '../src/ui/drag/controller';
import type { Boxes, Rect } from '../src/ui/drag/targets';
import { fakeDeps, readOf } from './fake_store';
import { app } from './fixtures';

const m = pageMetrics({ columns: 4, rows: 6 }, 'iPhone');
const pageLeft = (page: number) => page * (m.width + 28);
// The centre of an icon square on a page, in screen pixels.
const cell = (page: number, col: number, row: number) => ({
  x: pageLeft(page) + m.side + (col + 0.5) * m.cellW,
  y: m.top + row * m.cellH + 4 + m.icon / 2,
});
const rect = (left: number, top: number, width: number, height: number): Rect => ({
  left,
  top,
  width,
  height,
});

function fakeBoxes(store: EditorStore): Boxes & { scrolled: number } {
  const boxes = {
    scrolled: 0,
    rect(key: string): Rect | undefined {
      if (key === 'scroller') return rect(0, 0, 1700, 900);
      if (key === 'dock') return rect(0, 700, m.width, 110);
      if (key === 'newpage') return rect(pageLeft(3), 0, 92, m.height);
      if (key === 'library') return rect(1400, 0, 300, 900);
      if (key === 'panel') return store.doc.openFolder.value ? rect(400, 200, 400, 400) : undefined;
      if (key === 'fpage:0') return store.doc.openFolder.value ? rect(420, 220, 276, 300) : undefined;
      const page = /^page:(\d+)$/.exec(key);
      if (page && Number(page[1]) < 3) return rect(pageLeft(Number(page[1])), 0, m.width, m.height);
      return undefined;
    },
    dockTiles() {
      return (store.doc.view.value?.layout.dock ?? []).map((item, i) => ({
        id: item.id,
        rect: rect(14 + i * m.cellW, 712, m.cellW, m.cellW),
      }));
    },
    canvasTiles: () => [],
    tile: () => rect(0, 0, 62, 62),
    scroll(dx: number) {
      boxes.scrolled += dx;
    },
  };
  return boxes;
}

const settle = () => vi.advanceTimersByTimeAsync(0);

async function setup(change: (read: ReadView) => void = () => {}, reduced = true) {
  const read = readOf('u1');
  change(read);
  assignPlaces(read.layout);
  const preview = async (_u: string, _f: string, ops: Op[]): Promise<PreviewView> => ({
    ...applyOpsLocally(read, ops),
    diff: { changes: [], lines: ops.map((op) => op.op) },
  });
  const base = fakeDeps().deps.api;
  const { deps } = fakeDeps({ api: { ...base, layout: async () => structuredClone(read), preview } });
  const store = new EditorStore(deps);
  await store.start();
  await settle();
  store.chrome.setZoom(1);
  const boxes = fakeBoxes(store);
  const drag = new DragController(store, {
    boxes,
    frame: (run) => void setTimeout(run, 16),
    reducedMotion: () => reduced,
    listen: () => () => {},
    isMac: false,
  });
  return { store, drag, boxes };
}

const press = (x: number, y: number) => ({
  clientX: x,
  clientY: y,
  button: 0,
  pointerId: 1,
  shiftKey: false,
  metaKey: false,
  ctrlKey: false,
});

// Presses an item, moves past the threshold and on to the point in steps.
async function dragTo(
  drag: DragController,
  id: string,
  from: { x: number; y: number },
  to: { x: number; y: number },
) {
  drag.down(press(from.x, from.y), id, false);
  for (let i = 1; i <= 4; i++)
    drag.onMove({ clientX: from.x + ((to.x - from.x) * i) / 4, clientY: from.y + ((to.y - from.y) * i) / 4 });
}

const labels = (store: EditorStore) => store.doc.history.value.edits.map((e) => e.label);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('press and click', () => {
  it('takes a 4-pixel wobble as a click, a 5-pixel move as a drag', async () => {
    const { store, drag } = await setup();
    const maps = cell(0, 0, 0);
    drag.down(press(maps.x, maps.y), 'com.apple.Maps', false);
    drag.onMove({ clientX: maps.x + 4, clientY: maps.y });
    expect(drag.active.value).toBe(false);
    drag.onUp();
    expect([...store.doc.selection.value]).toEqual(['com.apple.Maps']);
    expect(store.doc.focusId.value).toBe('com.apple.Maps');

    drag.down(press(maps.x, maps.y), 'com.apple.Maps', false);
    drag.onMove({ clientX: maps.x + 3, clientY: maps.y + 4 });
    expect(drag.active.value).toBe(true);
    drag.onCancel();
    expect(drag.active.value).toBe(false);
  });

  it('ignores other buttons and a second press during a drag', async () => {
    const { drag } = await setup();
    drag.down({ ...press(10, 10), button: 2 }, 'com.apple.Maps', false);
    expect(drag.press).toBeUndefined();
    drag.down(press(10, 10), 'com.apple.Maps', false);
    drag.down(press(500, 10), 'com.apple.mobilenotes', false);
    expect(drag.press?.id).toBe('com.apple.Maps');
  });

  it('opens a folder on click and toggles with Shift', async () => {
    const { store, drag } = await setup();
    drag.click('folder:Games', { shift: false, meta: false }, false);
    expect(store.doc.openFolder.value).toBe('folder:Games');
    drag.click('com.apple.Maps', { shift: true, meta: false }, false);
    expect([...store.doc.selection.value].sort()).toEqual(['com.apple.Maps', 'folder:Games']);
  });
});

describe('hover delays', () => {
  it('makes a folder only after 320 ms over an app and opens it 220 ms after the drop', async () => {
    const { store, drag } = await setup();
    await dragTo(drag, 'com.apple.mobilenotes', cell(1, 0, 0), cell(0, 0, 0));
    await vi.advanceTimersByTimeAsync(200);
    expect(drag.merge.value).toBeUndefined();
    await vi.advanceTimersByTimeAsync(130);
    expect(drag.merge.value).toEqual({ t: 'merge', id: 'com.apple.Maps', into: 'new' });
    drag.onUp();
    expect(labels(store)).toEqual(['Make a folder']);
    const place = findItem(store.doc.view.value!.layout, 'com.apple.Maps')!.item.place;
    expect(place?.in).toBe('folder');
    const folder = place?.in === 'folder' ? place.folder : '';
    expect([...store.doc.selection.value]).toEqual([folder]);
    expect(store.doc.openFolder.value).toBeUndefined();
    await vi.advanceTimersByTimeAsync(timing.newFolderOpens);
    expect(store.doc.openFolder.value).toBe(folder);
    expect(store.doc.nameFolderOnOpen.value).toBe(true);
  });

  it('opens a hovered folder after 900 ms more and closes it 380 ms after leaving', async () => {
    const { store, drag } = await setup();
    await dragTo(drag, 'com.apple.mobilenotes', cell(1, 0, 0), cell(0, 1, 0));
    await vi.advanceTimersByTimeAsync(timing.merge);
    expect(drag.merge.value).toEqual({ t: 'merge', id: 'folder:Games', into: 'folder' });
    await vi.advanceTimersByTimeAsync(timing.folderOpen - 10);
    expect(store.doc.openFolder.value).toBeUndefined();
    await vi.advanceTimersByTimeAsync(10);
    expect(store.doc.openFolder.value).toBe('folder:Games');
    expect(drag.shown.value).toEqual({ t: 'folder', folder: 'folder:Games', page: 0, index: 0 });
    // Over the folder's first page, the third cell of row 0 (two apps there).
    drag.onMove({ clientX: 420 + 276 * (2.5 / 3), clientY: 220 + 50 });
    await vi.advanceTimersByTimeAsync(timing.position);
    expect(drag.shown.value).toEqual({ t: 'folder', folder: 'folder:Games', page: 0, index: 2 });
    // Out of the panel for 380 ms closes it.
    drag.onMove({ clientX: 1000, clientY: 850 });
    await vi.advanceTimersByTimeAsync(timing.folderClose - 10);
    expect(store.doc.openFolder.value).toBe('folder:Games');
    await vi.advanceTimersByTimeAsync(10);
    expect(store.doc.openFolder.value).toBeUndefined();
    drag.onUp();
    expect(labels(store)).toEqual([]);
  });

  it('drops into an opened folder at the cell under the pointer', async () => {
    const { store, drag } = await setup();
    await dragTo(drag, 'com.apple.mobilenotes', cell(1, 0, 0), cell(0, 1, 0));
    await vi.advanceTimersByTimeAsync(timing.merge + timing.folderOpen + timing.recheck);
    drag.onMove({ clientX: 420 + 276 * (1.5 / 3), clientY: 220 + 50 });
    await vi.advanceTimersByTimeAsync(timing.position);
    drag.onUp();
    expect(labels(store)).toEqual(['Move Notes']);
    const games = findItem(store.doc.view.value!.layout, 'folder:Games')!.item;
    expect(games.pages![0]!.map((i) => i.id)).toEqual(['com.chess', 'com.apple.mobilenotes', 'com.tetris']);
  });

  it('opens a gap only after the position delay', async () => {
    const { drag } = await setup();
    await dragTo(drag, 'com.apple.Maps', cell(0, 0, 0), cell(1, 1, 1));
    expect(drag.shown.value).toEqual({ t: 'page', page: 0, index: 0 });
    await vi.advanceTimersByTimeAsync(timing.position - 1);
    expect(drag.shown.value.t).toBe('page');
    expect(drag.shown.value).toEqual({ t: 'page', page: 0, index: 0 });
    await vi.advanceTimersByTimeAsync(1);
    expect(drag.shown.value).toMatchObject({ t: 'page', page: 1 });
    const list = drag.displayList({ in: 'page', page: 1 }, drag.store.doc.view.value!.layout.pages[1]!);
    expect(list.filter((e) => e.gap).map((e) => e.item.id)).toEqual(['com.apple.Maps']);
    // The page it left no longer holds it.
    const left = drag.displayList({ in: 'page', page: 0 }, drag.store.doc.view.value!.layout.pages[0]!);
    expect(left.some((e) => e.item.id === 'com.apple.Maps')).toBe(false);
  });
});

describe('release', () => {
  it('refuses on the ghost and makes no edit', async () => {
    const cases = [
      {
        name: 'widget over the Dock',
        id: 'widget:com.apple.weather:1',
        to: { x: 300, y: 750 },
        text: 'Widgets can’t go in the Dock',
      },
      {
        name: 'folder to the App Library',
        id: 'folder:Games',
        to: { x: 1500, y: 300 },
        text: 'Take the apps out of the folder first',
      },
      {
        name: 'web clip to the App Library',
        id: 'webclip:abc',
        to: { x: 1500, y: 300 },
        text: 'Web shortcuts can only be deleted on the phone',
      },
    ];
    for (const c of cases) {
      const { store, drag } = await setup();
      const item = findItem(store.doc.view.value!.layout, c.id)!.item;
      const from = item.place?.in === 'page' ? cell(0, 0, 1) : cell(0, 0, 0);
      await dragTo(drag, c.id, from, c.to);
      await vi.advanceTimersByTimeAsync(500);
      expect(drag.refusal.value, c.name).toBe(c.text);
      drag.onUp();
      expect(labels(store), c.name).toEqual([]);
      expect(store.chrome.toasts.value.at(-1)?.text, c.name).toBe(c.text);
    }
  });

  it('never offers a merge to a dragged widget', async () => {
    const { drag } = await setup();
    await dragTo(drag, 'widget:com.apple.weather:1', cell(0, 2, 0), cell(1, 0, 0));
    await vi.advanceTimersByTimeAsync(1000);
    expect(drag.merge.value).toBeUndefined();
    expect(drag.shown.value.t).toBe('page');
  });

  it('lets a full Dock reorder itself but refuses one more', async () => {
    const full = (read: ReadView) => {
      read.grid = { ...read.grid, dock_max: 2 };
    };
    {
      const { store, drag } = await setup(full);
      await dragTo(drag, 'com.apple.mobilephone', { x: 57, y: 755 }, { x: 300, y: 720 });
      await vi.advanceTimersByTimeAsync(timing.position);
      expect(drag.refusal.value).toBeUndefined();
      drag.onUp();
      expect(store.doc.view.value!.layout.dock.map((i) => i.id)).toEqual([
        'com.apple.mobilesafari',
        'com.apple.mobilephone',
      ]);
      expect(labels(store)).toEqual(['Move Phone']);
    }
    {
      const { store, drag } = await setup(full);
      await dragTo(drag, 'com.apple.Maps', cell(0, 0, 0), { x: 300, y: 720 });
      await vi.advanceTimersByTimeAsync(timing.position);
      expect(drag.refusal.value).toBe('The Dock holds 2');
      drag.onUp();
      expect(labels(store)).toEqual([]);
    }
  });

  it('drops at the gap when released over another icon than the merge in force', async () => {
    const { store, drag } = await setup();
    // A gap opens at the end of page 1, then Maps becomes the merge in force.
    await dragTo(drag, 'com.apple.mobilenotes', cell(1, 0, 0), cell(0, 3, 4));
    await vi.advanceTimersByTimeAsync(timing.position);
    expect(drag.shown.value).toEqual({ t: 'page', page: 0, index: 4 });
    drag.onMove({ clientX: cell(0, 0, 0).x, clientY: cell(0, 0, 0).y });
    await vi.advanceTimersByTimeAsync(timing.merge);
    // Straight onto the web clip, released before its own merge delay.
    drag.onMove({ clientX: cell(0, 0, 1).x, clientY: cell(0, 0, 1).y });
    drag.onUp();
    expect(labels(store)).toEqual(['Move Notes']);
    expect(store.doc.view.value!.layout.pages[0]!.map((i) => i.id).at(-1)).toBe('com.apple.mobilenotes');
  });

  it('makes no history entry for a drop where the item already is', async () => {
    const { store, drag } = await setup();
    const maps = cell(0, 0, 0);
    await dragTo(drag, 'com.apple.Maps', maps, { x: maps.x - 30, y: maps.y - 30 });
    await vi.advanceTimersByTimeAsync(500);
    drag.onUp();
    expect(labels(store)).toEqual([]);
  });

  it('labels each kind of drop', async () => {
    const cases = [
      {
        name: 'new page',
        id: 'com.apple.Maps',
        to: { x: pageLeft(3) + 40, y: 300 },
        label: 'Move Maps to a new page',
      },
      {
        name: 'App Library',
        id: 'com.apple.Maps',
        to: { x: 1500, y: 300 },
        label: 'Send Maps to the App Library',
      },
      { name: 'Dock', id: 'com.apple.Maps', to: { x: 300, y: 720 }, label: 'Move Maps' },
      {
        name: 'into a folder',
        id: 'com.apple.Maps',
        to: cell(0, 1, 0),
        label: 'Move Maps into a folder',
        wait: timing.merge,
      },
    ];
    for (const c of cases) {
      const { store, drag } = await setup();
      await dragTo(drag, c.id, cell(0, 0, 0), c.to);
      await vi.advanceTimersByTimeAsync(c.wait ?? timing.position);
      drag.onUp();
      expect(labels(store), c.name).toEqual([c.label]);
    }
  });

  it('adds an App Library app where it is dropped', async () => {
    const { store, drag } = await setup();
    drag.down(press(1500, 100), 'com.example.todo', true);
    drag.onMove({ clientX: 1000, clientY: 300 });
    drag.onMove({ clientX: cell(1, 3, 0).x, clientY: cell(1, 3, 0).y });
    await vi.advanceTimersByTimeAsync(timing.position);
    drag.onUp();
    expect(labels(store)).toEqual(['Add Todo']);
    expect(store.doc.view.value!.layout.pages[1]!.map((i) => i.id)).toContain('com.example.todo');
  });

  it('drags the whole selection with the pressed item first', async () => {
    const { store, drag } = await setup((read) => {
      read.layout.pages[2] = [app('x.one', 'One')];
    });
    store.doc.select(['com.apple.mobilenotes', 'com.apple.Maps']);
    await dragTo(drag, 'com.apple.mobilenotes', cell(1, 0, 0), cell(2, 3, 0));
    expect(drag.info.value?.ids).toEqual(['com.apple.mobilenotes', 'com.apple.Maps']);
    await vi.advanceTimersByTimeAsync(timing.position);
    drag.onUp();
    expect(labels(store)).toEqual(['Move 2 items']);
    expect(store.doc.view.value!.layout.pages[2]!.map((i) => i.id)).toEqual([
      'x.one',
      'com.apple.mobilenotes',
      'com.apple.Maps',
    ]);
  });
});

describe('auto-scroll and cancel', () => {
  it('scrolls faster nearer the edge, only within the band', async () => {
    const { drag, boxes } = await setup();
    await dragTo(drag, 'com.apple.Maps', cell(0, 0, 0), { x: 1700 - 28, y: 400 });
    await vi.advanceTimersByTimeAsync(16);
    const half = boxes.scrolled;
    expect(half).toBe(Math.ceil((28 / 56) * 18));
    drag.onMove({ clientX: 800, clientY: 400 });
    await vi.advanceTimersByTimeAsync(64);
    expect(boxes.scrolled).toBe(half);
    drag.onMove({ clientX: 1690, clientY: 950 });
    await vi.advanceTimersByTimeAsync(64);
    expect(boxes.scrolled).toBe(half);
  });

  it('captures the pointer for the drag and lets it go when the pointer is cancelled', async () => {
    const { store, drag } = await setup();
    const element = { setPointerCapture: vi.fn(), releasePointerCapture: vi.fn() };
    const from = cell(0, 0, 0);
    drag.down(
      { ...press(from.x, from.y), currentTarget: element as unknown as EventTarget },
      'com.apple.Maps',
      false,
    );
    drag.onMove({ clientX: from.x + 200, clientY: from.y + 100 });
    expect(element.setPointerCapture).toHaveBeenCalledWith(1);
    await vi.advanceTimersByTimeAsync(timing.position);
    drag.onCancel();
    expect(element.releasePointerCapture).toHaveBeenCalledWith(1);
    expect(drag.active.value).toBe(false);
    expect(labels(store)).toEqual([]);
  });

  it('flies the ghost to its place for 230 ms and takes no second drag meanwhile', async () => {
    const { store, drag } = await setup(() => {}, false);
    await dragTo(drag, 'com.apple.Maps', cell(0, 0, 0), { x: pageLeft(3) + 40, y: 300 });
    drag.onUp();
    expect(labels(store)).toEqual(['Move Maps to a new page']);
    await vi.advanceTimersByTimeAsync(16);
    expect(drag.ghost.value?.landing).toMatchObject({ ok: true, left: 0, top: 0 });
    drag.down(press(10, 10), 'com.apple.mobilenotes', false);
    expect(drag.press?.id).toBe('com.apple.Maps');
    await vi.advanceTimersByTimeAsync(timing.landing);
    expect(drag.ghost.value).toBeUndefined();
    expect(drag.press).toBeUndefined();
  });

  it('lands back on Escape and stops every timer', async () => {
    const { store, drag } = await setup();
    await dragTo(drag, 'com.apple.mobilenotes', cell(1, 0, 0), cell(0, 1, 0));
    const event = { key: 'Escape', preventDefault: vi.fn(), stopPropagation: vi.fn() };
    drag.onKey(event);
    expect(event.stopPropagation).toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.doc.openFolder.value).toBeUndefined();
    expect(drag.press).toBeUndefined();
    expect(labels(store)).toEqual([]);
  });
});
