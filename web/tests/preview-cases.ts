// Op lists on the demo phone's Home Screen that the client rules and the
// server's preview must judge alike: the same failing op, or the same items in
// every container.
import type { ItemView, LayoutView, LibraryApp, Op } from '../src/api/types';

export interface PreviewCase {
  name: string;
  ops: Op[];
  // The index of the op that cannot apply, when one cannot.
  refusedAt?: number;
}

const maps = 'com.apple.Maps';
const webClip = '5C1F7A2E9B4D4E8F8A3B6C0D2E4F6A81';
const safariWebApp = '9E3B1D7C5A2F4B6E8D0C1A3F5E7B9D24';
const weather = 'A1D03FCE-C8C0-17FF-AF97-5FE9A9C4954A';
const calendar = '5E54601E-DBEA-27B7-249B-B721B33B9BCA';
const stack = '5284F6EC-0B43-6300-404C-CA89D17E6BC8';
const notDownloaded = 'com.example.parkingpal';

export const previewCases: PreviewCase[] = [
  { name: 'no ops', ops: [] },
  { name: 'move within a page', ops: [{ op: 'move', item: maps, to: { in: 'page', page: 0, index: 0 } }] },
  { name: 'move to the end of the Dock', ops: [{ op: 'move', item: maps, to: { in: 'dock' } }] },
  {
    name: 'move out of a folder onto a page',
    ops: [{ op: 'move', item: 'com.apple.calculator', to: { in: 'page', page: 4, index: 2 } }],
  },
  {
    name: 'move into a folder page',
    ops: [{ op: 'move', item: maps, to: { in: 'folder', folder: 'folder:Social', page: 0, index: 2 } }],
  },
  {
    name: 'move into a new folder page',
    ops: [{ op: 'move', item: maps, to: { in: 'folder', folder: 'folder:Social', page: 1 } }],
  },
  { name: 'move onto a new last page', ops: [{ op: 'move', item: maps, to: { in: 'page', page: 5 } }] },
  {
    name: 'move past the end of the Dock',
    ops: [{ op: 'add_page' }, { op: 'move', item: maps, to: { in: 'dock', index: 9 } }],
    refusedAt: 1,
  },
  {
    name: 'move two pages past the last',
    ops: [{ op: 'move', item: maps, to: { in: 'page', page: 6 } }],
    refusedAt: 0,
  },
  {
    name: 'move an unknown item',
    ops: [{ op: 'move', item: 'com.example.none', to: { in: 'dock' } }],
    refusedAt: 0,
  },
  {
    name: 'move into a web clip',
    ops: [{ op: 'move', item: maps, to: { in: 'folder', folder: webClip } }],
    refusedAt: 0,
  },
  {
    name: 'folder names take the next free suffix',
    ops: [
      { op: 'create_folder', name: 'Utilities', items: [maps], at: { in: 'page', page: 0, index: 0 } },
      { op: 'create_folder', name: 'Utilities', items: ['com.apple.camera'], at: { in: 'dock', index: 0 } },
      {
        op: 'create_folder',
        name: 'Fun',
        items: ['com.apple.tv', 'com.apple.news'],
        at: { in: 'page', page: 1 },
      },
    ],
  },
  {
    name: 'a renamed folder keeps its id and its name stays taken',
    ops: [
      { op: 'rename_folder', folder: 'folder:Social', name: 'Friends' },
      { op: 'create_folder', name: 'Social', items: [maps], at: { in: 'page', page: 0 } },
    ],
  },
  {
    name: 'a folder with no items',
    ops: [{ op: 'create_folder', name: 'Empty', items: [], at: { in: 'dock' } }],
    refusedAt: 0,
  },
  {
    name: 'a folder inside a folder',
    ops: [{ op: 'create_folder', name: 'In', items: [maps], at: { in: 'folder', folder: 'folder:Social' } }],
    refusedAt: 0,
  },
  {
    name: 'a folder listing an item twice',
    ops: [{ op: 'create_folder', name: 'Two', items: [maps, maps], at: { in: 'dock' } }],
    refusedAt: 0,
  },
  { name: 'rename an app', ops: [{ op: 'rename_folder', folder: maps, name: 'X' }], refusedAt: 0 },
  { name: 'dissolve a folder of two pages', ops: [{ op: 'dissolve_folder', folder: 'folder:Utilities' }] },
  { name: 'dissolve an app', ops: [{ op: 'dissolve_folder', folder: maps }], refusedAt: 0 },
  {
    name: 'dissolve a folder inside a folder',
    ops: [
      { op: 'create_folder', name: 'Inner', items: [maps], at: { in: 'page', page: 0 } },
      { op: 'move', item: 'folder:Inner', to: { in: 'folder', folder: 'folder:Social' } },
      { op: 'dissolve_folder', folder: 'folder:Inner' },
    ],
    refusedAt: 2,
  },
  {
    name: 'add pages at the front and at the count',
    ops: [
      { op: 'add_page', at: 0 },
      { op: 'add_page', at: 6 },
      { op: 'move', item: maps, to: { in: 'page', page: 0 } },
    ],
  },
  { name: 'add a page past the end', ops: [{ op: 'add_page', at: 6 }], refusedAt: 0 },
  { name: 'add and remove a page', ops: [{ op: 'add_page' }, { op: 'remove_page', page: 5 }] },
  { name: 'remove a page with items', ops: [{ op: 'remove_page', page: 3 }], refusedAt: 0 },
  { name: 'remove a missing page', ops: [{ op: 'remove_page', page: 5 }], refusedAt: 0 },
  { name: 'move a page', ops: [{ op: 'move_page', from: 0, to: 4 }] },
  { name: 'move a page to the count', ops: [{ op: 'move_page', from: 0, to: 5 }], refusedAt: 0 },
  {
    name: 'send an app to the App Library and bring it back',
    ops: [
      { op: 'send_to_library', app: maps },
      { op: 'bring_from_library', app: maps, to: { in: 'dock', index: 0 } },
    ],
  },
  {
    name: 'bring an App Library app and send it back',
    ops: [
      { op: 'bring_from_library', app: 'com.apple.compass', to: { in: 'page', page: 1, index: 0 } },
      { op: 'move', item: 'com.apple.compass', to: { in: 'folder', folder: 'folder:Social' } },
      { op: 'send_to_library', app: 'com.apple.compass' },
    ],
  },
  {
    name: 'send an app that is not downloaded and bring it back',
    ops: [
      { op: 'send_to_library', app: notDownloaded },
      { op: 'bring_from_library', app: notDownloaded, to: { in: 'page', page: 0 } },
    ],
  },
  { name: 'send an app out of a folder', ops: [{ op: 'send_to_library', app: 'com.example.orbitsocial' }] },
  { name: 'send a web clip', ops: [{ op: 'send_to_library', app: webClip }], refusedAt: 0 },
  { name: 'send a Safari web app', ops: [{ op: 'send_to_library', app: safariWebApp }], refusedAt: 0 },
  { name: 'send a widget', ops: [{ op: 'send_to_library', app: weather }], refusedAt: 0 },
  { name: 'send a folder', ops: [{ op: 'send_to_library', app: 'folder:Social' }], refusedAt: 0 },
  {
    name: 'bring an app that is on a page',
    ops: [{ op: 'bring_from_library', app: maps, to: { in: 'dock' } }],
    refusedAt: 0,
  },
  {
    name: 'bring an app that is in a folder',
    ops: [{ op: 'bring_from_library', app: 'com.apple.calculator', to: { in: 'dock' } }],
    refusedAt: 0,
  },
  {
    name: 'bring past the end of a page',
    ops: [{ op: 'bring_from_library', app: 'com.apple.compass', to: { in: 'page', page: 3, index: 5 } }],
    refusedAt: 0,
  },
  {
    name: 'resize a widget and a stack',
    ops: [
      { op: 'resize_widget', widget: weather, size: 'large' },
      { op: 'resize_widget', widget: stack, size: 'medium' },
    ],
  },
  { name: 'resize an app', ops: [{ op: 'resize_widget', widget: maps, size: 'small' }], refusedAt: 0 },
  { name: 'remove a widget', ops: [{ op: 'remove_widget', widget: calendar }] },
  {
    name: 'remove a folder as a widget',
    ops: [{ op: 'remove_widget', widget: 'folder:Social' }],
    refusedAt: 0,
  },
];

// The ids in every container (the Dock, each page, each folder page) and
// the App Library as a set, which is how the two sides are compared.
export function containersOf(layout: LayoutView, library: readonly LibraryApp[]): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  const list = (name: string, items: readonly ItemView[]) => {
    out[name] = items.map((item) => item.id);
    for (const item of items) (item.pages ?? []).forEach((page, p) => list(`${item.id} page ${p}`, page));
  };
  list('dock', layout.dock);
  layout.pages.forEach((page, p) => list(`page ${p}`, page));
  out['App Library'] = library.map((app) => app.id).sort();
  return out;
}
