import { describe, expect, it } from 'vitest';
import type { Op } from '../src/api/types';
import { ClientOpError, applyOpsLocally } from '../src/model/ops';
import { idsOf, sampleModel } from './fixtures';

interface Case {
  name: string;
  ops: Op[];
  // What changed: checked against the containers named.
  expect?: (result: ReturnType<typeof idsOf>, model: ReturnType<typeof applyOpsLocally>) => void;
  error?: { index: number; reason: string };
}

function runTable(cases: Case[]) {
  for (const c of cases)
    it(c.name, () => {
      const before = sampleModel();
      const snapshot = structuredClone(before);
      let result;
      try {
        result = applyOpsLocally(before, c.ops);
      } catch (error) {
        expect(error).toBeInstanceOf(ClientOpError);
        expect({ index: (error as ClientOpError).index, reason: (error as ClientOpError).reason }).toEqual(
          c.error,
        );
        expect(before).toEqual(snapshot);
        return;
      }
      expect(c.error, 'the ops should have been refused').toBeUndefined();
      expect(before).toEqual(snapshot);
      c.expect?.(idsOf(result), result);
    });
}

describe('move', () =>
  runTable([
    {
      name: 'to an index counted without the item',
      ops: [{ op: 'move', item: 'com.apple.Maps', to: { in: 'page', page: 0, index: 2 } }],
      expect: (r) =>
        expect(r.pages[0]).toEqual([
          { 'folder:Games': expect.anything() },
          'widget:com.apple.weather:1',
          'com.apple.Maps',
          'webclip:abc',
        ]),
    },
    {
      name: 'out of a folder into the Dock end',
      ops: [{ op: 'move', item: 'com.go', to: { in: 'dock' } }],
      expect: (r, m) => {
        expect(r.dock).toEqual(['com.apple.mobilephone', 'com.apple.mobilesafari', 'com.go']);
        expect(m.layout.dock[2]!.place).toEqual({ in: 'dock', index: 2 });
      },
    },
    {
      name: 'to the page after the last, which is made',
      ops: [{ op: 'move', item: 'com.apple.Maps', to: { in: 'page', page: 3 } }],
      expect: (r) => expect(r.pages).toHaveLength(4),
    },
    {
      name: 'into a folder page that follows the last one',
      ops: [{ op: 'move', item: 'com.apple.Maps', to: { in: 'folder', folder: 'folder:Games', page: 2 } }],
      expect: (_r, m) => {
        const folder = m.layout.pages[0]![0]!;
        expect(folder.pages?.[2]?.[0]?.place).toEqual({
          in: 'folder',
          folder: 'folder:Games',
          page: 2,
          index: 0,
        });
      },
    },
    {
      name: 'unknown item',
      ops: [{ op: 'add_page' }, { op: 'move', item: 'nope', to: { in: 'dock' } }],
      error: { index: 1, reason: 'there is no item with id "nope"' },
    },
    {
      name: 'past the end of the Dock',
      ops: [{ op: 'move', item: 'com.apple.Maps', to: { in: 'dock', index: 3 } }],
      error: { index: 0, reason: 'position 3 is past the end of the Dock, which has 2 items' },
    },
    {
      name: 'past the end of a page',
      ops: [{ op: 'move', item: 'com.apple.Maps', to: { in: 'page', page: 2, index: 1 } }],
      error: { index: 0, reason: 'position 1 is past the end of page 2, which has 0 items' },
    },
    {
      name: 'past the end of a folder page',
      ops: [
        {
          op: 'move',
          item: 'com.apple.Maps',
          to: { in: 'folder', folder: 'folder:Games', page: 1, index: 2 },
        },
      ],
      error: { index: 0, reason: 'position 2 is past the end of page 1 of the folder, which has 1 items' },
    },
    {
      name: 'two pages past the last',
      ops: [{ op: 'move', item: 'com.apple.Maps', to: { in: 'page', page: 4 } }],
      error: { index: 0, reason: 'page 4 does not exist (there are 3 pages, counted from 0)' },
    },
    {
      name: 'folder page two past the last',
      ops: [{ op: 'move', item: 'com.apple.Maps', to: { in: 'folder', folder: 'folder:Games', page: 3 } }],
      error: { index: 0, reason: 'folder page 3 does not exist (there are 2 pages, counted from 0)' },
    },
    {
      name: 'into something that is not a folder',
      ops: [{ op: 'move', item: 'com.apple.Maps', to: { in: 'folder', folder: 'webclip:abc' } }],
      error: { index: 0, reason: '"webclip:abc" is a web clip, not a folder' },
    },
  ]));

describe('create_folder', () =>
  runTable([
    {
      name: 'gathers the items in the order listed and takes the next free suffix',
      ops: [
        {
          op: 'create_folder',
          name: 'Games',
          items: ['com.apple.mobilenotes'],
          at: { in: 'page', page: 1, index: 0 },
        },
        {
          op: 'create_folder',
          name: 'Games',
          items: ['com.apple.Maps', 'com.apple.mobilephone'],
          at: { in: 'dock', index: 0 },
        },
      ],
      expect: (r, m) => {
        expect(r.pages[1]![0]).toEqual({ 'folder:Games#2': [['com.apple.mobilenotes']] });
        expect(r.dock[0]).toEqual({ 'folder:Games#3': [['com.apple.Maps', 'com.apple.mobilephone']] });
        expect(m.layout.dock[0]!.name).toBe('Games');
      },
    },
    {
      name: 'no items',
      ops: [{ op: 'create_folder', name: 'X', items: [], at: { in: 'dock' } }],
      error: { index: 0, reason: 'a new folder needs at least one item' },
    },
    {
      name: 'inside a folder',
      ops: [
        {
          op: 'create_folder',
          name: 'X',
          items: ['com.apple.Maps'],
          at: { in: 'folder', folder: 'folder:Games' },
        },
      ],
      error: { index: 0, reason: 'a folder cannot be created inside another folder' },
    },
    {
      name: 'an id twice',
      ops: [
        { op: 'create_folder', name: 'X', items: ['com.apple.Maps', 'com.apple.Maps'], at: { in: 'dock' } },
      ],
      error: { index: 0, reason: 'an item is listed twice' },
    },
    {
      name: 'a missing item',
      ops: [{ op: 'create_folder', name: 'X', items: ['com.apple.Maps', 'gone'], at: { in: 'dock' } }],
      error: { index: 0, reason: 'there is no item with id "gone"' },
    },
  ]));

describe('rename_folder and dissolve_folder', () =>
  runTable([
    {
      name: 'rename keeps the id',
      ops: [{ op: 'rename_folder', folder: 'folder:Games', name: 'Play' }],
      expect: (_r, m) => expect(m.layout.pages[0]![1]).toMatchObject({ id: 'folder:Games', name: 'Play' }),
    },
    {
      name: 'rename of an app',
      ops: [{ op: 'rename_folder', folder: 'com.apple.Maps', name: 'X' }],
      error: { index: 0, reason: '"com.apple.Maps" is not a folder' },
    },
    {
      name: 'dissolve puts every page of items where the folder stood',
      ops: [{ op: 'dissolve_folder', folder: 'folder:Games' }],
      expect: (r) =>
        expect(r.pages[0]).toEqual([
          'com.apple.Maps',
          'com.chess',
          'com.tetris',
          'com.go',
          'widget:com.apple.weather:1',
          'webclip:abc',
        ]),
    },
    {
      name: 'dissolve of a folder inside a folder',
      ops: [
        { op: 'create_folder', name: 'Inner', items: ['com.apple.Maps'], at: { in: 'page', page: 2 } },
        { op: 'move', item: 'folder:Inner', to: { in: 'folder', folder: 'folder:Games' } },
        { op: 'dissolve_folder', folder: 'folder:Inner' },
      ],
      error: { index: 2, reason: '"folder:Inner" is inside another folder' },
    },
    {
      name: 'dissolve of a widget',
      ops: [{ op: 'dissolve_folder', folder: 'widget:com.apple.weather:1' }],
      error: { index: 0, reason: '"widget:com.apple.weather:1" is not a folder' },
    },
  ]));

describe('pages', () =>
  runTable([
    { name: 'add at the end', ops: [{ op: 'add_page' }], expect: (r) => expect(r.pages.at(-1)).toEqual([]) },
    {
      name: 'add at the count is the end',
      ops: [{ op: 'add_page', at: 3 }],
      expect: (r) => expect(r.pages).toHaveLength(4),
    },
    {
      name: 'add at the front',
      ops: [{ op: 'add_page', at: 0 }],
      expect: (r, m) => {
        expect(r.pages[0]).toEqual([]);
        expect(m.layout.pages[1]![0]!.place).toEqual({ in: 'page', page: 1, index: 0 });
      },
    },
    {
      name: 'add past the end',
      ops: [{ op: 'add_page', at: 4 }],
      error: { index: 0, reason: 'page 4 does not exist (there are 3 pages, counted from 0)' },
    },
    {
      name: 'remove an empty page',
      ops: [{ op: 'remove_page', page: 2 }],
      expect: (r) => expect(r.pages).toHaveLength(2),
    },
    {
      name: 'remove a full page',
      ops: [{ op: 'remove_page', page: 1 }],
      error: { index: 0, reason: 'page 1 still has 3 items; move them off first' },
    },
    {
      name: 'remove a missing page',
      ops: [{ op: 'remove_page', page: 3 }],
      error: { index: 0, reason: 'page 3 does not exist (there are 3 pages, counted from 0)' },
    },
    {
      name: 'move a page',
      ops: [{ op: 'move_page', from: 0, to: 2 }],
      expect: (r) => expect(r.pages.map((p) => p.length)).toEqual([3, 0, 4]),
    },
    {
      name: 'move to the page count',
      ops: [{ op: 'move_page', from: 0, to: 3 }],
      error: { index: 0, reason: 'page 3 does not exist (there are 3 pages, counted from 0)' },
    },
    {
      name: 'move from a missing page',
      ops: [{ op: 'move_page', from: 5, to: 0 }],
      error: { index: 0, reason: 'page 5 does not exist (there are 3 pages, counted from 0)' },
    },
  ]));

describe('App Library', () =>
  runTable([
    {
      name: 'send an app and bring it back',
      ops: [
        { op: 'send_to_library', app: 'com.go' },
        { op: 'bring_from_library', app: 'com.go', to: { in: 'page', page: 2 } },
      ],
      expect: (r) => {
        expect(r.pages[2]).toEqual(['com.go']);
        expect(r.library).toEqual(['com.apple.calculator', 'com.example.todo']);
      },
    },
    {
      name: 'sending adds one library entry under the bundle id',
      ops: [{ op: 'send_to_library', app: 'com.apple.Maps' }],
      expect: (r, m) => {
        expect(r.library).toEqual(['com.apple.calculator', 'com.example.todo', 'com.apple.Maps']);
        expect(m.library[2]).toEqual({ id: 'com.apple.Maps', name: 'Maps', kind: 'app' });
      },
    },
    {
      name: 'bringing takes the library name and leaves the library',
      ops: [{ op: 'bring_from_library', app: 'com.apple.calculator', to: { in: 'dock', index: 0 } }],
      expect: (r, m) => {
        expect(r.library).toEqual(['com.example.todo']);
        expect(m.layout.dock[0]).toMatchObject({
          id: 'com.apple.calculator',
          name: 'Calculator',
          bundle_id: 'com.apple.calculator',
          slots: 1,
        });
      },
    },
    {
      name: 'send a web clip',
      ops: [{ op: 'send_to_library', app: 'webclip:abc' }],
      error: { index: 0, reason: 'web clips cannot be removed by a write' },
    },
    {
      name: 'send a Safari web app',
      ops: [{ op: 'send_to_library', app: 'webapp:1' }],
      error: { index: 0, reason: 'Safari web apps cannot be removed by a write' },
    },
    {
      name: 'send a widget',
      ops: [{ op: 'send_to_library', app: 'widget:com.apple.weather:1' }],
      error: {
        index: 0,
        reason: 'only apps go to the App Library, and "widget:com.apple.weather:1" is a widget',
      },
    },
    {
      name: 'Safari itself is a plain app',
      ops: [{ op: 'send_to_library', app: 'com.apple.mobilesafari' }],
      expect: (r) => expect(r.library).toContain('com.apple.mobilesafari'),
    },
    {
      name: 'bring an app that is on a page',
      ops: [{ op: 'bring_from_library', app: 'com.apple.Maps', to: { in: 'dock' } }],
      error: { index: 0, reason: '"com.apple.Maps" is already on the Home Screen' },
    },
    {
      name: 'bring an app that is in a folder',
      ops: [{ op: 'bring_from_library', app: 'com.tetris', to: { in: 'dock' } }],
      error: { index: 0, reason: '"com.tetris" is already on the Home Screen' },
    },
    {
      name: 'bring past the end',
      ops: [{ op: 'bring_from_library', app: 'com.apple.calculator', to: { in: 'page', page: 2, index: 1 } }],
      error: { index: 0, reason: 'position 1 is past the end of page 2, which has 0 items' },
    },
  ]));

describe('widgets', () =>
  runTable([
    {
      name: 'resize sets the size and its cells',
      ops: [
        { op: 'resize_widget', widget: 'widget:com.apple.weather:1', size: 'large' },
        { op: 'resize_widget', widget: 'stack:1', size: 'extraLarge' },
      ],
      expect: (_r, m) => {
        expect(m.layout.pages[0]![2]).toMatchObject({ widget_size: 'large', slots: 16 });
        expect(m.layout.pages[1]![2]!.widget_size).toBe('extraLarge');
        expect(m.layout.pages[1]![2]!.slots).toBeUndefined();
      },
    },
    {
      name: 'resize an app',
      ops: [{ op: 'resize_widget', widget: 'com.apple.Maps', size: 'small' }],
      error: { index: 0, reason: '"com.apple.Maps" is not a widget' },
    },
    {
      name: 'remove a stack',
      ops: [{ op: 'remove_widget', widget: 'stack:1' }],
      expect: (r) => expect(r.pages[1]).toHaveLength(2),
    },
    {
      name: 'remove a folder',
      ops: [{ op: 'remove_widget', widget: 'folder:Games' }],
      error: { index: 0, reason: '"folder:Games" is not a widget' },
    },
  ]));
