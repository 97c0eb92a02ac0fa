import { describe, expect, it } from 'vitest';
import type { ItemView, Op } from '../src/api/types';
import { intoFolderOps, mergeOps, moveOps, newPageOps, refusalFor } from '../src/model/commands';
import { fitsPage, itemCells, packPage } from '../src/model/geometry';
import * as h from '../src/model/history';
import { applyOpsLocally } from '../src/model/ops';
import { app, idsOf, phoneGrid, sampleModel } from './fixtures';

const edit = (label: string, count = 1): h.Edit => ({
  label,
  ops: Array.from({ length: count }, (): Op => ({ op: 'add_page' })),
});

describe('history', () => {
  it('undo, undo, new edit drops the undone edits', () => {
    let history = [edit('a'), edit('b'), edit('c')].reduce(h.pushEdit, h.emptyHistory);
    history = h.undo(h.undo(history));
    history = h.pushEdit(history, edit('d'));
    expect(history.edits.map((e) => e.label)).toEqual(['a', 'd']);
    expect(h.canRedo(history)).toBe(false);
    expect(h.redo(history)).toBe(history);
  });

  it('redo after undo brings back the same edit; an empty edit changes nothing', () => {
    const history = h.pushEdit(h.emptyHistory, edit('a', 2));
    expect(h.redo(h.undo(history))).toEqual(history);
    expect(h.currentOps(h.undo(history))).toEqual([]);
    expect(h.pushEdit(history, { label: 'x', ops: [] })).toBe(history);
  });

  it('merges renames of one folder into one step', () => {
    let history = h.renameEdit(h.emptyHistory, 'folder:Games', 'Play', 'Rename “Play”');
    history = h.renameEdit(history, 'folder:Games', 'Fun', 'Rename “Fun”');
    expect(history.edits).toEqual([
      { label: 'Rename “Fun”', ops: [{ op: 'rename_folder', folder: 'folder:Games', name: 'Fun' }] },
    ]);
    const model = sampleModel();
    expect(applyOpsLocally(model, h.currentOps(h.undo(history))).layout.pages[0]![1]!.name).toBe('Games');
    history = h.renameEdit(history, 'folder:Other', 'X', 'Rename “X”');
    expect(history.edits).toHaveLength(2);
  });

  it('drops the edit that holds an op index', () => {
    const cases: { index: number; left: string[] }[] = [
      { index: 0, left: ['b', 'c'] },
      { index: 1, left: ['b', 'c'] },
      { index: 3, left: ['a', 'c'] },
      { index: 4, left: ['a', 'b'] },
      { index: 5, left: ['a', 'b', 'c', 'tail'] },
    ];
    const base = h.undo(
      [edit('a', 2), edit('b', 2), edit('c', 1), edit('tail')].reduce(h.pushEdit, h.emptyHistory),
    );
    for (const c of cases) {
      const after = h.dropEditAt(base, c.index);
      expect(
        after.edits.map((e) => e.label),
        `index ${c.index}`,
      ).toEqual(c.left);
      if (c.index < 5) expect(after.cursor).toBe(after.edits.length);
      else expect(after).toBe(base);
    }
  });
});

const widget = (size: string): ItemView => ({
  id: `w:${size}`,
  kind: 'widget',
  name: size,
  widget_size: size,
});

describe('cells and packing', () => {
  it('gives widgets their cells, held to the columns', () => {
    const cases: [string | undefined, number, [number, number, boolean]][] = [
      ['small', 4, [2, 2, false]],
      ['small', 1, [1, 2, false]],
      ['medium', 4, [4, 2, false]],
      ['medium', 3, [3, 2, false]],
      ['large', 6, [4, 4, false]],
      ['extraLarge', 6, [6, 4, true]],
      ['extraLarge', 10, [8, 4, true]],
      ['extraLargePortrait', 6, [4, 6, true]],
      ['odd', 6, [2, 2, true]],
      [undefined, 6, [2, 2, true]],
    ];
    for (const [size, columns, [w, hh, estimate]] of cases)
      expect(itemCells({ kind: 'widget', widget_size: size }, columns), `${size} on ${columns}`).toEqual({
        w,
        h: hh,
        estimate,
      });
    expect(itemCells({ kind: 'folder' }, 4)).toEqual({ w: 1, h: 1, estimate: false });
  });

  it('packs first fit with the column step', () => {
    const items = [app('A'), widget('medium'), app('C'), app('D')];
    expect(packPage(items, phoneGrid).rects).toEqual([
      { col: 0, row: 0, w: 1, h: 1 },
      { col: 0, row: 1, w: 4, h: 2 },
      { col: 1, row: 0, w: 1, h: 1 },
      { col: 2, row: 0, w: 1, h: 1 },
    ]);
    // A small widget starts only in columns 0 and 2 of four.
    expect(packPage([app('A'), widget('small')], phoneGrid).rects[1]).toEqual({ col: 2, row: 0, w: 2, h: 2 });
    expect(packPage([app('A'), app('B'), app('C'), widget('small')], phoneGrid).rects[3]).toEqual({
      col: 0,
      row: 1,
      w: 2,
      h: 2,
    });
  });

  it('marks what passes the last row', () => {
    const apps = (n: number) => Array.from({ length: n }, (_, i) => app(`a${i}`));
    expect(fitsPage(apps(24), phoneGrid)).toBe(true);
    const over = packPage(apps(25), phoneGrid);
    expect(over.overflow).toEqual([24]);
    expect(over.rects[24]).toEqual({ col: 0, row: 6, w: 1, h: 1 });
    expect(fitsPage([widget('large'), widget('large')], phoneGrid)).toBe(false);
    expect(fitsPage([widget('large'), widget('medium')], phoneGrid)).toBe(true);
  });
});

describe('edit commands', () => {
  const none = new Set<string>();

  it('moves three apps onto a page after the item at the drop index, in order', () => {
    const model = sampleModel();
    const ids = ['com.apple.mobilephone', 'com.go', 'com.apple.Maps'];
    const ops = moveOps(model, ids, { in: 'page', page: 1, index: 1 }, none);
    const after = idsOf(applyOpsLocally(model, ops));
    expect(after.pages[1]).toEqual(['com.apple.mobilenotes', ...ids, 'webapp:1', 'stack:1']);
  });

  it('moves within one page keeping the anchor', () => {
    const model = sampleModel();
    // Drop index 2 among [Games, weather, webclip] once Maps is lifted: after weather.
    const ops = moveOps(model, ['com.apple.Maps'], { in: 'page', page: 0, index: 2 }, none);
    expect(ops).toEqual([{ op: 'move', item: 'com.apple.Maps', to: { in: 'page', page: 0, index: 2 } }]);
    const front = moveOps(model, ['webclip:abc', 'com.apple.Maps'], { in: 'page', page: 0, index: 0 }, none);
    expect(idsOf(applyOpsLocally(model, front)).pages[0]!.slice(0, 2)).toEqual([
      'webclip:abc',
      'com.apple.Maps',
    ]);
  });

  it('brings App Library apps to a new page', () => {
    const model = sampleModel();
    const ops = newPageOps(
      model,
      ['com.apple.calculator', 'com.apple.Maps'],
      new Set(['com.apple.calculator']),
    );
    expect(ops).toEqual([
      { op: 'bring_from_library', app: 'com.apple.calculator', to: { in: 'page', page: 3 } },
      { op: 'move', item: 'com.apple.Maps', to: { in: 'page', page: 3 } },
    ]);
    expect(idsOf(applyOpsLocally(model, ops)).pages[3]).toEqual(['com.apple.calculator', 'com.apple.Maps']);
  });

  it('makes a folder from a library app and a page app, bringing the library app first', () => {
    const model = sampleModel();
    const ops = mergeOps(model, 'webclip:abc', ['com.apple.calculator'], new Set(['com.apple.calculator']));
    expect(ops).toEqual([
      { op: 'bring_from_library', app: 'com.apple.calculator', to: { in: 'page', page: 0 } },
      {
        op: 'create_folder',
        name: 'New Folder',
        items: ['webclip:abc', 'com.apple.calculator'],
        at: { in: 'page', page: 0, index: 3 },
      },
    ]);
    const after = idsOf(applyOpsLocally(model, ops));
    expect(after.pages[0]![3]).toEqual({ 'folder:New Folder': [['webclip:abc', 'com.apple.calculator']] });
    expect(after.library).toEqual(['com.example.todo']);
  });

  it('counts the folder position among the items that stay', () => {
    const model = sampleModel();
    const ops = mergeOps(model, 'widget:com.apple.weather:1', ['com.apple.Maps'], none);
    expect(ops.at(-1)).toMatchObject({ at: { in: 'page', page: 0, index: 1 } });
  });

  it('fills the first folder page with room, else a new one', () => {
    const model = sampleModel();
    expect(intoFolderOps(model, 'folder:Games', ['com.apple.Maps', 'com.go'], 2, none)).toEqual([
      { op: 'move', item: 'com.apple.Maps', to: { in: 'folder', folder: 'folder:Games', page: 1 } },
    ]);
    expect(
      intoFolderOps(model, 'folder:Games', ['com.apple.Maps', 'com.apple.mobilenotes'], 2, none),
    ).toEqual([
      { op: 'move', item: 'com.apple.Maps', to: { in: 'folder', folder: 'folder:Games', page: 2 } },
      { op: 'move', item: 'com.apple.mobilenotes', to: { in: 'folder', folder: 'folder:Games', page: 2 } },
    ]);
  });

  it('refuses destinations with their sentences', () => {
    const model = sampleModel();
    const find = (id: string) =>
      [
        ...model.layout.dock,
        ...model.layout.pages.flat(),
        ...model.layout.pages.flat().flatMap((i) => i.pages?.flat() ?? []),
      ].find((i) => i.id === id)!;
    const cases: { ids: string[]; to: Parameters<typeof refusalFor>[3]; refusal: string | undefined }[] = [
      { ids: ['widget:com.apple.weather:1'], to: { in: 'dock' }, refusal: 'Widgets can’t go in the Dock' },
      { ids: ['com.apple.Maps', 'com.go', 'com.chess'], to: { in: 'dock' }, refusal: 'The Dock holds 4' },
      { ids: ['com.apple.Maps', 'com.go'], to: { in: 'dock' }, refusal: undefined },
      { ids: ['com.apple.mobilephone', 'com.apple.Maps', 'com.go'], to: { in: 'dock' }, refusal: undefined },
      {
        ids: ['stack:1'],
        to: { in: 'folder', folder: 'folder:Games' },
        refusal: 'Widgets can’t go in folders',
      },
      {
        ids: ['folder:Games'],
        to: { in: 'folder', folder: 'folder:Games' },
        refusal: 'Folders can’t go inside folders',
      },
      {
        ids: ['webclip:abc'],
        to: { in: 'library' },
        refusal: 'Web shortcuts can only be deleted on the phone',
      },
      {
        ids: ['com.apple.Maps', 'webapp:1'],
        to: { in: 'library' },
        refusal: 'Web shortcuts can only be deleted on the phone',
      },
      {
        ids: ['stack:1', 'webclip:abc'],
        to: { in: 'library' },
        refusal: 'Widgets don’t go in the App Library',
      },
      { ids: ['folder:Games'], to: { in: 'library' }, refusal: 'Only apps go in the App Library' },
      { ids: ['com.apple.Maps'], to: { in: 'library' }, refusal: undefined },
      { ids: ['widget:com.apple.weather:1'], to: { in: 'new_page' }, refusal: undefined },
    ];
    for (const c of cases)
      expect(refusalFor(model, phoneGrid, c.ids.map(find), c.to), c.ids.join(', ')).toBe(c.refusal);
    // A page full of apps takes no widget; its own items moving within it still fit.
    model.layout.pages[2] = Array.from({ length: 24 }, (_, i) => app(`a${i}`));
    expect(refusalFor(model, phoneGrid, [find('stack:1')], { in: 'page', page: 2 })).toBe('Page 3 is full');
    expect(
      refusalFor(model, phoneGrid, [model.layout.pages[2][0]!], { in: 'page', page: 2 }),
    ).toBeUndefined();
  });
});
