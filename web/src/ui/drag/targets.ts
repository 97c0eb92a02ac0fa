// Where dragged items would go for a pointer position: the first match among
// the open folder's panel, the App Library, the add-page column, the Dock and
// the pages. Works on boxes only, so it runs the same over a fake layout.
import type { Grid, ItemView } from '../../api/types';
import { refusalFor } from '../../model/commands';
import { folderCellIndex, insertionPoint, packPage } from '../../model/geometry';
import type { PageMetrics } from '../../model/metrics';
import type { ClientModel } from '../../model/ops';
import { findItem, isSafariWebApp } from '../../model/ops';

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type Target =
  | { t: 'none' }
  | { t: 'page'; page: number; index: number }
  | { t: 'dock'; index: number }
  | { t: 'folder'; folder: string; page: number; index: number }
  | { t: 'merge'; id: string; into: 'new' | 'folder' }
  | { t: 'library' }
  | { t: 'newpage' };

export const none: Target = { t: 'none' };
export const sameTarget = (a: Target | undefined, b: Target | undefined) =>
  JSON.stringify(a ?? none) === JSON.stringify(b ?? none);

// The registered elements' boxes on screen: 'scroller', 'page:N', 'dock',
// 'newpage', 'library', 'panel', 'fpage:N', 'ghost', and tiles by id.
export interface Boxes {
  rect(key: string): Rect | undefined;
  dockTiles(): { id: string; rect: Rect }[];
  // Every tile on the pages and in the Dock, at its whole box with the label.
  canvasTiles(): { id: string; rect: Rect }[];
  tile(id: string): Rect | undefined;
  scroll(dx: number): void;
}

export const margins = { panel: 24, folderPage: 8, newPage: 6, dock: 10 };

export function inside(rect: Rect | undefined, x: number, y: number, slack = 0): boolean {
  return (
    rect !== undefined &&
    x >= rect.left - slack &&
    x <= rect.left + rect.width + slack &&
    y >= rect.top - slack &&
    y <= rect.top + rect.height + slack
  );
}

export interface DragInfo {
  ids: string[];
  items: ItemView[];
  fromLibrary: boolean;
}

export interface Scene {
  model: ClientModel;
  grid: Grid;
  metrics: PageMetrics;
  scale: number;
  openFolder: string | undefined;
  info: DragInfo;
  // The folder target that the pointer last settled on, kept over the panel.
  currentFolder: Target | undefined;
  boxes: Boxes;
  // The display list of a page (with its gap), for the merge zones.
  pageList(page: number): DisplayEntry[];
}

export type DisplayEntry = { item: ItemView; gap: boolean };

export interface Candidate {
  target: Target;
  refusal?: string;
  over?: 'library' | 'newpage';
}

const isWidget = (item: ItemView) => item.kind === 'widget' || item.kind === 'stack';
const mergeable = (item: ItemView) =>
  item.kind === 'app' || item.kind === 'web_clip' || item.kind === 'folder';
const mergeTarget = (item: ItemView): Target => ({
  t: 'merge',
  id: item.id,
  into: item.kind === 'folder' ? 'folder' : 'new',
});

export function dockZone(rect: Rect): Rect {
  return {
    left: rect.left + rect.width * 0.28,
    top: rect.top + rect.height * 0.28 * 0.6,
    width: rect.width * (1 - 0.56),
    height: rect.height * (1 - 0.56) * 0.75,
  };
}

// A page's merge zones in unscaled page pixels: each icon square, 4 pixels
// below its cell's top, with a fifth cut from every side.
export function pageZones(
  list: readonly DisplayEntry[],
  grid: Grid,
  m: PageMetrics,
  dragged: ReadonlySet<string>,
) {
  const packed = packPage(
    list.map((entry) => entry.item),
    grid,
  );
  const zones: { item: ItemView; rect: Rect }[] = [];
  list.forEach((entry, i) => {
    const r = packed.rects[i];
    if (!r || entry.gap || dragged.has(entry.item.id) || r.w !== 1 || r.h !== 1 || !mergeable(entry.item))
      return;
    const left = m.side + r.col * m.cellW + (m.cellW - m.icon) / 2;
    const top = m.top + r.row * m.cellH + 4;
    zones.push({
      item: entry.item,
      rect: { left: left + m.icon * 0.2, top: top + m.icon * 0.2, width: m.icon * 0.6, height: m.icon * 0.6 },
    });
  });
  return zones;
}

// The merge zone under the pointer, on the Dock or a page.
export function mergeAt(scene: Scene, x: number, y: number): Target | undefined {
  const { info, boxes } = scene;
  if (info.items.some((item) => isWidget(item) || item.kind === 'folder')) return undefined;
  const dragged = new Set(info.ids);
  if (inside(boxes.rect('dock'), x, y, margins.dock)) {
    for (const tile of boxes.dockTiles()) {
      if (dragged.has(tile.id) || !inside(dockZone(tile.rect), x, y)) continue;
      const item = findItem(scene.model.layout, tile.id)?.item;
      if (item && mergeable(item)) return mergeTarget(item);
    }
    return undefined;
  }
  for (let page = 0; page < scene.model.layout.pages.length; page++) {
    const rect = boxes.rect(`page:${page}`);
    if (!inside(rect, x, y)) continue;
    const ux = (x - rect!.left) / scene.scale;
    const uy = (y - rect!.top) / scene.scale;
    for (const zone of pageZones(scene.pageList(page), scene.grid, scene.metrics, dragged))
      if (inside(zone.rect, ux, uy)) return mergeTarget(zone.item);
  }
  return undefined;
}

export function candidate(scene: Scene, x: number, y: number): Candidate {
  const { model, grid, info, boxes } = scene;
  const dragged = new Set(info.ids);
  const folderId = scene.openFolder;
  if (folderId !== undefined && inside(boxes.rect('panel'), x, y, margins.panel)) {
    if (info.items.some(isWidget)) return { target: none, refusal: 'Widgets can’t go in folders' };
    if (info.items.some((item) => item.kind === 'folder'))
      return { target: none, refusal: 'Folders can’t go inside folders' };
    const pages = findItem(model.layout, folderId)?.item.pages ?? [];
    for (let page = 0; page <= pages.length; page++) {
      const rect = boxes.rect(`fpage:${page}`);
      if (!inside(rect, x, y, margins.folderPage)) continue;
      const others = (pages[page] ?? []).filter((item) => !dragged.has(item.id));
      const col = ((x - rect!.left) / rect!.width) * grid.folder_columns;
      const row = ((y - rect!.top) / rect!.height) * grid.folder_rows;
      const index = folderCellIndex(col, row, grid.folder_columns, others.length);
      const capacity = grid.folder_columns * grid.folder_rows;
      const target: Target = { t: 'folder', folder: folderId, page, index };
      if (others.length + info.items.length > capacity)
        return { target, refusal: `This folder page holds ${capacity}` };
      return { target };
    }
    return { target: scene.currentFolder?.t === 'folder' ? scene.currentFolder : none };
  }
  if (inside(boxes.rect('library'), x, y)) {
    if (info.fromLibrary) return { target: none, over: 'library' };
    const odd = info.items.find((item) => item.kind !== 'app' || isSafariWebApp(item));
    const refusal =
      odd?.kind === 'folder'
        ? 'Take the apps out of the folder first'
        : refusalFor(model, grid, info.items, { in: 'library' });
    return refusal
      ? { target: { t: 'library' }, refusal, over: 'library' }
      : { target: { t: 'library' }, over: 'library' };
  }
  if (inside(boxes.rect('newpage'), x, y, margins.newPage))
    return { target: { t: 'newpage' }, over: 'newpage' };
  if (inside(boxes.rect('dock'), x, y, margins.dock)) {
    const merge = mergeAt(scene, x, y);
    if (merge) return { target: merge };
    const index = boxes
      .dockTiles()
      .filter((tile) => !dragged.has(tile.id) && tile.rect.left + tile.rect.width / 2 < x).length;
    const target: Target = { t: 'dock', index };
    const refusal = refusalFor(model, grid, info.items, { in: 'dock' });
    return refusal ? { target, refusal } : { target };
  }
  for (let page = 0; page < model.layout.pages.length; page++) {
    const rect = boxes.rect(`page:${page}`);
    if (!inside(rect, x, y)) continue;
    const merge = mergeAt(scene, x, y);
    if (merge) return { target: merge };
    const m = scene.metrics;
    const col = ((x - rect!.left) / scene.scale - m.side) / m.cellW;
    const row = ((y - rect!.top) / scene.scale - m.top) / m.cellH;
    const others = (model.layout.pages[page] ?? []).filter((item) => !dragged.has(item.id));
    const point = insertionPoint(others, info.items, col, row, grid.columns, grid.rows);
    const target: Target = { t: 'page', page, index: point.index };
    return point.overflows ? { target, refusal: `Page ${page + 1} is full` } : { target };
  }
  return { target: none };
}
