import { describe, expect, it } from 'vitest';
import type { ItemView } from '../src/api/types';
import { assignPlaces, type ClientModel } from '../src/model/ops';
import { findRows, moveRows, textScore } from '../src/ui/sheets/finder_rows';
import type { Names } from '../src/ui/words';
import { app, phoneGrid, sampleModel } from './fixtures';

const names: Names = { nameOf: () => undefined, hostOf: () => undefined };

describe('text score', () => {
  it('ranks equal, prefix, word start, substring and characters in order', () => {
    const cases: [string, string, number][] = [
      ['Weather', '', 1],
      ['Weather', 'weather', 100],
      ['Weather', 'wea', 80],
      ['Sweat Weather', 'wea', 80 - 20], // a later word starts with it
      ['Clock (world)', 'wor', 60],
      ['Sweat', 'wea', 40],
      ['Twitter web', 'twb', 10],
      ['Maps', 'spam', 0],
      ['Maps', 'a.p', 0], // plain text, not a pattern
      ['Ma.ps', 'a.p', 40],
    ];
    for (const [title, query, score] of cases)
      expect(textScore(title, query), `${title} / ${query}`).toBe(score);
  });
});

function model(): ClientModel {
  const m = sampleModel();
  m.layout.pages[1]!.push(app('com.sweat', 'Sweat'));
  m.library.push({ id: 'com.apple.weather', name: 'Weather', kind: 'system', placeholder: false });
  assignPlaces(m.layout);
  return m;
}

describe('find mode', () => {
  it('puts the app that starts with the query above items that only contain it', () => {
    const rows = findRows(model(), names, 'wea');
    expect(rows.map((r) => [r.title, r.score, r.description])).toEqual([
      ['Weather', 80, 'In the App Library'],
      ['Sweat', 42, 'App · Page 2'],
      ['Widget Stack', 12, 'Widget stack · Page 2'], // w…e…a in order
    ]);
  });

  it('describes items in folders and the Dock, and lists pages only with a query', () => {
    const all = findRows(model(), names, '');
    expect(all.length).toBe(12);
    expect(all.some((r) => r.target.kind === 'page')).toBe(false);
    const desc = (q: string) => findRows(model(), names, q).map((r) => [r.title, r.description]);
    expect(desc('chess')).toEqual([['Chess', 'App · In “Games”, page 1']]);
    expect(desc('phone')).toEqual([['Phone', 'App · In the Dock']]);
    expect(desc('docs')).toEqual([['Docs', 'Web shortcut · Page 1']]);
    expect(desc('page 2')).toEqual([['Page 2', '4 items']]);
    const inDockFolder = model();
    inDockFolder.layout.dock.push({
      id: 'folder:Work',
      kind: 'folder',
      name: 'Work',
      pages: [[app('com.mail', 'Mail')]],
    });
    assignPlaces(inDockFolder.layout);
    expect(findRows(inDockFolder, names, 'mail').map((r) => [r.description, r.target])).toEqual([
      ['App · In “Work”, in the Dock', { kind: 'item', id: 'com.mail', folder: 'folder:Work' }],
    ]);
  });

  it('keeps at most 60 rows for a query and orders ties by title', () => {
    const m = model();
    m.layout.pages.push(
      Array.from({ length: 70 }, (_, i) => app(`com.x${i}`, `Xapp ${String(i).padStart(2, '0')}`)),
    );
    assignPlaces(m.layout);
    const rows = findRows(m, names, 'xapp');
    expect(rows.length).toBe(60);
    expect(rows.slice(0, 2).map((r) => r.title)).toEqual(['Xapp 00', 'Xapp 01']);
  });
});

describe('move mode', () => {
  const titles = (rows: ReturnType<typeof moveRows>) =>
    rows.map((r) => [r.title, r.refusal ?? r.description]);
  const maps = (m: ClientModel) => m.layout.pages[0]![0] as ItemView;

  it('lists every destination with its refusal in place of its description', () => {
    const m = model();
    m.layout.dock.push(app('a1', 'A1'), app('a2', 'A2'));
    assignPlaces(m.layout);
    const rows = moveRows(m, phoneGrid, names, [maps(m)], false, '');
    expect(titles(rows)).toEqual([
      ['Page 1', '4 items'],
      ['Page 2', '4 items'],
      ['Page 3', '0 items'],
      ['A new page', 'After the last page'],
      ['The Dock', 'The Dock holds 4'],
      ['Into “Games”', 'Page 1'],
      ['The App Library', 'Off the Home Screen; stays installed'],
    ]);
    expect(rows.find((r) => r.title === 'The Dock')?.destination).toEqual({ in: 'dock' });
  });

  it('leaves out the folder being moved and the App Library for an app from it, and refuses a widget', () => {
    const m = model();
    const games = m.layout.pages[0]![1]!;
    expect(titles(moveRows(m, phoneGrid, names, [games], false, 'games'))).toEqual([]);
    const fromLibrary: ItemView = {
      id: 'com.example.todo',
      kind: 'app',
      name: 'Todo',
      bundle_id: 'com.example.todo',
    };
    expect(
      moveRows(m, phoneGrid, names, [fromLibrary], true, '').some((r) => r.title === 'The App Library'),
    ).toBe(false);
    const weather = m.layout.pages[0]![2]!;
    expect(titles(moveRows(m, phoneGrid, names, [weather], false, 'ga'))).toEqual([
      ['Into “Games”', 'Widgets can’t go in folders'],
    ]);
  });

  it('filters by the title without its leading article', () => {
    const m = model();
    const rows = (q: string) => moveRows(m, phoneGrid, names, [maps(m)], false, q).map((r) => r.title);
    expect(rows('dock')).toEqual(['The Dock']);
    expect(rows('app')).toEqual(['The App Library']);
    expect(rows('the')).toEqual([]);
    expect(rows('new')).toEqual(['A new page']);
  });
});
