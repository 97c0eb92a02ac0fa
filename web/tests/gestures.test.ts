// The page lift and the area selection over fake window listeners and a fake
// box lookup: three pages 300 px apart, tiles at known boxes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EditorStore } from '../src/store/store';
import { AreaSelect } from '../src/ui/drag/area_select';
import { PageLift, type PointerHandlers } from '../src/ui/drag/page_lift';
import type { Rect } from '../src/ui/drag/targets';
import { fakeDeps } from './fake_store';

const row = { pitch: 300, pages: 3 };

function fakeEnv(tiles: { id: string; rect: Rect }[] = []) {
  const env = {
    boxes: { canvasTiles: () => tiles },
    handlers: undefined as PointerHandlers | undefined,
    stops: 0,
    listen(handlers: PointerHandlers) {
      env.handlers = handlers;
      return () => {
        env.stops++;
        env.handlers = undefined;
      };
    },
  };
  return env;
}

const pointer = (x: number, y = 0, mods: { button?: number; shift?: boolean } = {}) => ({
  clientX: x,
  clientY: y,
  button: mods.button ?? 0,
  pointerId: 1,
  shiftKey: mods.shift ?? false,
  metaKey: false,
  ctrlKey: false,
});

async function setup() {
  const store = new EditorStore(fakeDeps().deps);
  await store.start();
  await vi.advanceTimersByTimeAsync(0);
  const drag = { press: undefined as unknown };
  return { store, drag };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('page lift', () => {
  it('moves the page to the nearest place on release, within the row', async () => {
    const cases: { from: number; moves: number[]; edit?: [number, number] }[] = [
      { from: 0, moves: [3], edit: undefined },
      { from: 0, moves: [200], edit: [0, 1] },
      { from: 0, moves: [100], edit: undefined },
      { from: 1, moves: [-2000], edit: [1, 0] },
      { from: 0, moves: [2000], edit: [0, 2] },
      // Once lifted it stays lifted, so a return to the start moves nothing.
      { from: 1, moves: [50, 0], edit: undefined },
    ];
    for (const c of cases) {
      const { store, drag } = await setup();
      const env = fakeEnv();
      const lift = new PageLift(store, drag, env);
      lift.down(pointer(1000), c.from, row);
      for (const dx of c.moves) env.handlers!.move(pointer(1000 + dx));
      const name = `${c.from} by ${c.moves.join(', ')}`;
      expect(lift.lift.value?.lifted, name).toBe(c.moves.some((dx) => Math.abs(dx) > 4));
      env.handlers!.up();
      expect(lift.lift.value, name).toBeUndefined();
      expect(env.stops, name).toBe(1);
      const edits = store.doc.history.value.edits;
      if (c.edit) {
        const [from, to] = c.edit;
        expect(edits, name).toEqual([
          { ops: [{ op: 'move_page', from, to }], label: `Move page ${from + 1}` },
        ]);
      } else expect(edits, name).toEqual([]);
    }
  });

  it('moves nothing when cancelled, and starts neither during a drag nor for another button', async () => {
    const { store, drag } = await setup();
    const env = fakeEnv();
    const lift = new PageLift(store, drag, env);
    lift.down(pointer(0), 0, row);
    env.handlers!.move(pointer(400));
    env.handlers!.cancel!();
    expect(lift.lift.value).toBeUndefined();
    expect(env.handlers).toBeUndefined();
    lift.down(pointer(0, 0, { button: 2 }), 0, row);
    drag.press = {};
    lift.down(pointer(0), 0, row);
    expect(lift.lift.value).toBeUndefined();
    expect(env.handlers).toBeUndefined();
    expect(store.doc.history.value.edits).toEqual([]);
  });
});

describe('area selection', () => {
  const box = (left: number, top: number): Rect => ({ left, top, width: 10, height: 10 });
  const tiles = [
    { id: 'com.apple.Maps', rect: box(0, 0) },
    { id: 'webclip:abc', rect: box(20, 0) },
    { id: 'com.apple.mobilephone', rect: box(0, 20) },
  ];

  async function area() {
    const { store, drag } = await setup();
    const env = fakeEnv(tiles);
    const select = new AreaSelect(store, drag, env);
    return { store, drag, env, select };
  }

  it('selects every tile the rectangle touches, edges included', async () => {
    const cases: { from: [number, number]; to: [number, number]; ids: string[] }[] = [
      { from: [5, 5], to: [25, 5], ids: ['com.apple.Maps', 'webclip:abc'] },
      { from: [25, 25], to: [5, 5], ids: ['com.apple.Maps', 'webclip:abc', 'com.apple.mobilephone'] },
      { from: [10, 10], to: [15, 15], ids: ['com.apple.Maps'] },
      { from: [12, 12], to: [18, 18], ids: [] },
    ];
    for (const c of cases) {
      const { store, env, select } = await area();
      store.doc.select(['com.apple.mobilenotes']);
      expect(select.down(pointer(...c.from))).toBe(true);
      expect(store.doc.selection.value.size).toBe(0);
      env.handlers!.move(pointer(...c.to));
      expect([...store.doc.selection.value], JSON.stringify(c)).toEqual(c.ids);
      expect(select.area.value).toEqual({ x0: c.from[0], y0: c.from[1], x1: c.to[0], y1: c.to[1] });
      env.handlers!.up();
      expect(select.area.value).toBeUndefined();
      expect(env.handlers).toBeUndefined();
    }
  });

  it('adds to the selection with a modifier and closes the open folder', async () => {
    const { store, env, select } = await area();
    store.doc.select(['com.apple.mobilenotes']);
    store.doc.openFolderPanel('folder:Games');
    select.down(pointer(5, 5, { shift: true }));
    expect(store.doc.openFolder.value).toBeUndefined();
    env.handlers!.move(pointer(6, 6));
    expect([...store.doc.selection.value]).toEqual(['com.apple.mobilenotes', 'com.apple.Maps']);
  });

  it('starts neither during a drag nor for another button', async () => {
    const { store, drag, env, select } = await area();
    store.doc.select(['com.apple.Maps']);
    expect(select.down(pointer(5, 5, { button: 1 }))).toBe(false);
    drag.press = {};
    expect(select.down(pointer(5, 5))).toBe(false);
    expect(env.handlers).toBeUndefined();
    expect([...store.doc.selection.value]).toEqual(['com.apple.Maps']);
  });
});
