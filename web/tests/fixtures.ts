// A small Home Screen with one of everything the op rules treat apart.
import type { Grid, ItemView, LayoutView, LibraryApp } from '../src/api/types';
import { assignPlaces, type ClientModel } from '../src/model/ops';

export const app = (id: string, name = id): ItemView => ({ id, kind: 'app', name, bundle_id: id });

export function sampleModel(): ClientModel {
  const layout: LayoutView = {
    dock: [app('com.apple.mobilephone', 'Phone'), app('com.apple.mobilesafari', 'Safari')],
    pages: [
      [
        app('com.apple.Maps', 'Maps'),
        {
          id: 'folder:Games',
          kind: 'folder',
          name: 'Games',
          pages: [[app('com.chess', 'Chess'), app('com.tetris', 'Tetris')], [app('com.go', 'Go')]],
        },
        { id: 'widget:com.apple.weather:1', kind: 'widget', name: 'Weather', widget_size: 'small', slots: 4 },
        { id: 'webclip:abc', kind: 'web_clip', name: 'Docs' },
      ],
      [
        app('com.apple.mobilenotes', 'Notes'),
        { id: 'webapp:1', kind: 'app', name: 'Paper', bundle_id: 'com.apple.mobilesafari' },
        { id: 'stack:1', kind: 'stack', name: 'Stack', widget_size: 'medium' },
      ],
      [],
    ],
  };
  const library: LibraryApp[] = [
    { id: 'com.apple.calculator', name: 'Calculator', kind: 'system', placeholder: false },
    { id: 'com.example.todo', name: 'Todo', kind: 'user', placeholder: false },
  ];
  assignPlaces(layout);
  return { layout, library };
}

export const phoneGrid: Grid = { columns: 4, rows: 6, dock_max: 4, folder_columns: 3, folder_rows: 3 };

// The ids of each container, the way the checks compare layouts.
export function idsOf(model: ClientModel) {
  const ids = (list: ItemView[]): unknown[] =>
    list.map((item) => (item.kind === 'folder' ? { [item.id]: (item.pages ?? []).map(ids) } : item.id));
  return {
    dock: ids(model.layout.dock),
    pages: model.layout.pages.map(ids),
    library: model.library.map((a) => a.id),
  };
}
