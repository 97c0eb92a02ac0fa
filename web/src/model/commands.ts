// Gestures turned into ops and labels. Every command ends in a commit, which
// checks the ops again with the client op rules.
import type { Grid, ItemView, LayoutView, Location, Op } from '../api/types';
import { fitsPage } from './geometry';
import { applyOpsLocally, findItem, isSafariWebApp, type ClientModel } from './ops';

// A container position that items are dropped at.
export type DropAt =
  | { in: 'dock'; index: number }
  | { in: 'page'; page: number; index: number }
  | { in: 'folder'; folder: string; page: number; index: number };

// Where the finder, the keyboard or a drop sends items.
export type Destination =
  | { in: 'dock' }
  | { in: 'page'; page: number }
  | { in: 'folder'; folder: string }
  | { in: 'library' }
  | { in: 'new_page' };

function listAt(layout: LayoutView, at: Location): ItemView[] {
  if (at.in === 'dock') return layout.dock;
  if (at.in === 'page') return layout.pages[at.page] ?? [];
  const folder = findItem(layout, at.folder)?.item;
  return folder?.pages?.[at.page ?? 0] ?? [];
}

function opFor(id: string, to: Location, fromLibrary: ReadonlySet<string>): Op {
  return fromLibrary.has(id) ? { op: 'bring_from_library', app: id, to } : { op: 'move', item: id, to };
}

function withIndex(at: DropAt, index: number): Location {
  return { ...at, index };
}

// Puts the items next to each other at a drop position, in the order given.
export function moveOps(
  model: ClientModel,
  ids: readonly string[],
  at: DropAt,
  fromLibrary: ReadonlySet<string>,
): Op[] {
  const moving = new Set(ids);
  const remaining = listAt(model.layout, at).filter((item) => !moving.has(item.id));
  let previous: string | undefined =
    at.index > 0 ? remaining[Math.min(at.index, remaining.length) - 1]?.id : undefined;
  let running = model;
  const ops: Op[] = [];
  for (const id of ids) {
    let index = 0;
    if (previous !== undefined) {
      const list = listAt(running.layout, at).filter((item) => item.id !== id);
      index = list.findIndex((item) => item.id === previous) + 1;
    }
    const op = opFor(id, withIndex(at, index), fromLibrary);
    ops.push(op);
    running = applyOpsLocally(running, [op]);
    previous = id;
  }
  return ops;
}

export function newPageOps(
  model: ClientModel,
  ids: readonly string[],
  fromLibrary: ReadonlySet<string>,
): Op[] {
  const page = model.layout.pages.length;
  return ids.map((id) => opFor(id, { in: 'page', page }, fromLibrary));
}

// A drop onto an app or web clip makes a folder of it and the dropped items.
export function mergeOps(
  model: ClientModel,
  targetId: string,
  ids: readonly string[],
  fromLibrary: ReadonlySet<string>,
): Op[] {
  const target = findItem(model.layout, targetId);
  if (!target) return [];
  const place = target.item.place;
  const ops: Op[] = [];
  let container: Location | undefined;
  if (place?.in === 'dock') container = { in: 'dock' };
  else if (place?.in === 'page') container = { in: 'page', page: place.page };
  for (const id of ids)
    if (fromLibrary.has(id) && container) ops.push({ op: 'bring_from_library', app: id, to: container });
  const moving = new Set([targetId, ...ids]);
  const before = target.list.slice(0, target.index).filter((item) => !moving.has(item.id)).length;
  let at: Location;
  if (place?.in === 'folder') at = { in: 'folder', folder: place.folder, page: place.page, index: before };
  else if (container) at = { ...container, index: before };
  else return [];
  ops.push({ op: 'create_folder', name: 'New Folder', items: [targetId, ...ids], at });
  return ops;
}

export function intoFolderOps(
  model: ClientModel,
  folderId: string,
  ids: readonly string[],
  capacity: number,
  fromLibrary: ReadonlySet<string>,
): Op[] {
  const folder = findItem(model.layout, folderId)?.item;
  if (!folder) return [];
  const pages = folder.pages ?? [];
  const inside = new Set(pages.flat().map((item) => item.id));
  const others = ids.filter((id) => !inside.has(id));
  let page = pages.findIndex((list) => list.length + others.length <= capacity);
  if (page < 0) page = pages.length;
  return others.map((id) => opFor(id, { in: 'folder', folder: folderId, page }, fromLibrary));
}

const isWidget = (item: ItemView) => item.kind === 'widget' || item.kind === 'stack';

// The sentence that forbids a destination for these items, or none.
export function refusalFor(
  model: ClientModel,
  grid: Grid,
  items: readonly ItemView[],
  destination: Destination,
): string | undefined {
  const moving = new Set(items.map((item) => item.id));
  switch (destination.in) {
    case 'dock': {
      if (items.some(isWidget)) return 'Widgets can’t go in the Dock';
      const staying = model.layout.dock.filter((item) => !moving.has(item.id)).length;
      if (staying + items.length > grid.dock_max) return `The Dock holds ${grid.dock_max}`;
      return undefined;
    }
    case 'page': {
      const others = (model.layout.pages[destination.page] ?? []).filter((item) => !moving.has(item.id));
      if (!fitsPage([...others, ...items], grid)) return `Page ${destination.page + 1} is full`;
      return undefined;
    }
    case 'folder':
      if (items.some(isWidget)) return 'Widgets can’t go in folders';
      if (items.some((item) => item.kind === 'folder')) return 'Folders can’t go inside folders';
      return undefined;
    case 'library': {
      const odd = items.find((item) => item.kind !== 'app' || isSafariWebApp(item));
      if (!odd) return undefined;
      if (odd.kind === 'web_clip' || isSafariWebApp(odd))
        return 'Web shortcuts can only be deleted on the phone';
      if (isWidget(odd)) return 'Widgets don’t go in the App Library';
      return 'Only apps go in the App Library';
    }
    case 'new_page':
      return undefined;
  }
}
