// The edit commands that need the store: the finder's and the keyboard's
// moves, nudging with Alt and the arrows, and the widget size buttons.
import type { ItemView, Location, Op } from '../api/types';
import { intoFolderOps, moveOps, newPageOps, refusalFor, type Destination } from '../model/commands';
import { fitsPage } from '../model/geometry';
import type { EditorStore } from './store';

function itemOrLibraryApp(
  store: EditorStore,
  id: string,
  fromLibrary: ReadonlySet<string>,
): ItemView | undefined {
  if (fromLibrary.has(id)) {
    const entry = store.doc.view.value?.library.find((app) => app.id === id);
    return entry && { id, kind: 'app', name: entry.name, bundle_id: id };
  }
  return store.doc.item(id);
}

// Returns the refusal when the move is refused, none when it was committed.
export function moveTo(
  store: EditorStore,
  ids: readonly string[],
  destination: Destination,
  fromLibrary: ReadonlySet<string> = new Set(),
): string | undefined {
  const model = store.doc.view.value;
  const grid = store.doc.grid.value;
  if (!model || !grid || ids.length === 0) return 'Nothing to move';
  const items = ids
    .map((id) => itemOrLibraryApp(store, id, fromLibrary))
    .filter((item) => item !== undefined);
  if (items.length !== ids.length) return 'Nothing to move';
  const refusal = refusalFor(model, grid, items, destination);
  if (refusal) {
    store.chrome.toast(refusal, 'warn');
    return refusal;
  }
  const name = items.length === 1 ? items[0]!.name : `${items.length} items`;
  const moving = new Set(ids);
  const staying = (list: readonly ItemView[]) => list.filter((item) => !moving.has(item.id)).length;
  let ops: Op[];
  let label: string;
  switch (destination.in) {
    case 'dock':
      ops = moveOps(model, ids, { in: 'dock', index: staying(model.layout.dock) }, fromLibrary);
      label = `Move ${name} to the Dock`;
      break;
    case 'page': {
      const index = staying(model.layout.pages[destination.page] ?? []);
      ops = moveOps(model, ids, { in: 'page', page: destination.page, index }, fromLibrary);
      label = `Move ${name} to page ${destination.page + 1}`;
      break;
    }
    case 'new_page':
      ops = newPageOps(model, ids, fromLibrary);
      label = `Move ${name} to a new page`;
      break;
    case 'folder':
      ops = intoFolderOps(
        model,
        destination.folder,
        ids,
        grid.folder_columns * grid.folder_rows,
        fromLibrary,
      );
      label = `Move ${name} into a folder`;
      break;
    case 'library':
      ops = ids.map((id) => ({ op: 'send_to_library', app: id }));
      label = `Send ${name} to the App Library`;
      break;
  }
  if (!store.doc.commit({ ops, label })) return 'That move didn’t work';
  if (destination.in !== 'library') store.doc.revealItem(ids[0]!);
  return undefined;
}

// Moves an item one place across (delta ±1) or one row (± the columns).
export function nudge(store: EditorStore, id: string, delta: number): boolean {
  const item = store.doc.item(id);
  const layout = store.doc.view.value?.layout;
  const grid = store.doc.grid.value;
  const place = item?.place;
  if (!item || !layout || !grid || !place) return false;
  const label = `Move ${item.name}`;
  const commit = (to: Location) => store.doc.commit({ ops: [{ op: 'move', item: id, to }], label });
  if (place.in === 'dock' || place.in === 'folder') {
    const list =
      place.in === 'dock' ? layout.dock : (store.doc.item(place.folder)?.pages?.[place.page] ?? []);
    const index = Math.min(list.length - 1, Math.max(0, place.index + delta));
    if (index === place.index) return false;
    return commit(
      place.in === 'dock'
        ? { in: 'dock', index }
        : { in: 'folder', folder: place.folder, page: place.page, index },
    );
  }
  const page = layout.pages[place.page] ?? [];
  const index = place.index + delta;
  if (index < 0) {
    if (place.page === 0) return false;
    return commit({ in: 'page', page: place.page - 1 });
  }
  if (index > page.length - 1) {
    if (place.page === layout.pages.length - 1) return false;
    const next = layout.pages[place.page + 1] ?? [];
    if (!fitsPage([item, ...next], grid)) {
      store.chrome.toast(`Page ${place.page + 2} is full`, 'warn');
      return false;
    }
    return commit({ in: 'page', page: place.page + 1, index: 0 });
  }
  return commit({ in: 'page', page: place.page, index });
}

export interface SizeChoice {
  size: string;
  label: string;
  current: boolean;
  refusal?: string;
}

const sizeLabels: [string, string][] = [
  ['small', 'Small'],
  ['medium', 'Medium'],
  ['large', 'Large'],
  ['extraLarge', 'Extra large'],
];

export function widgetSizes(store: EditorStore, id: string): SizeChoice[] {
  const item = store.doc.item(id);
  const grid = store.doc.grid.value;
  const place = item?.place;
  if (!item || !grid || place?.in !== 'page' || (item.kind !== 'widget' && item.kind !== 'stack')) return [];
  const page = store.doc.view.value?.layout.pages[place.page] ?? [];
  const sizes = store.doc.noun.value === 'iPad' ? sizeLabels : sizeLabels.slice(0, 3);
  return sizes.map(([size, label]) => {
    const current = item.widget_size === size;
    const choice: SizeChoice = { size, label, current };
    if (!current) {
      const resized = page.map((other) => (other.id === id ? { ...other, widget_size: size } : other));
      if (!fitsPage(resized, grid)) choice.refusal = `Page ${place.page + 1} has no room for it`;
    }
    return choice;
  });
}

export function resizeTo(store: EditorStore, id: string, size: string): boolean {
  const choice = widgetSizes(store, id).find((c) => c.size === size);
  if (!choice || choice.current) return false;
  if (choice.refusal) {
    store.chrome.toast(choice.refusal, 'warn');
    return false;
  }
  const name = store.doc.item(id)?.name ?? 'the widget';
  return store.doc.commit({
    ops: [{ op: 'resize_widget', widget: id, size }],
    label: `Make ${name} ${choice.label.toLowerCase()}`,
  });
}
