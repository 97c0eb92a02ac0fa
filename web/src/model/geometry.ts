// Where items sit on a page: the model keeps only list order, so cells are
// estimated first fit in reading order, as the agent views do.
import type { Grid, ItemView } from '../api/types';

export interface Cells {
  w: number;
  h: number;
  // The phone gave no firm measure for this size.
  estimate: boolean;
}

export function itemCells(item: Pick<ItemView, 'kind' | 'widget_size'>, columns: number): Cells {
  if (item.kind !== 'widget' && item.kind !== 'stack') return { w: 1, h: 1, estimate: false };
  const c = columns;
  switch (item.widget_size) {
    case 'small':
      return { w: Math.min(2, c), h: 2, estimate: false };
    case 'medium':
      return { w: Math.min(4, c), h: 2, estimate: false };
    case 'large':
      return { w: Math.min(4, c), h: 4, estimate: false };
    case 'extraLarge':
      return { w: Math.min(8, c), h: 4, estimate: true };
    case 'extraLargePortrait':
      return { w: Math.min(4, c), h: 6, estimate: true };
    default:
      return { w: Math.min(2, c), h: 2, estimate: true };
  }
}

export interface CellRect {
  col: number;
  row: number;
  w: number;
  h: number;
}

export interface Packing {
  rects: CellRect[];
  // Indexes of the items whose bottom row passes the grid.
  overflow: number[];
}

// A widget that divides the row evenly starts only at multiples of its
// width (a 2-wide widget on 4 columns: columns 0 and 2).
function columnStep(w: number, columns: number): number {
  return w > 1 && w < columns && columns % w === 0 ? w : 1;
}

export function packPage(
  items: readonly Pick<ItemView, 'kind' | 'widget_size'>[],
  grid: Pick<Grid, 'columns' | 'rows'>,
): Packing {
  const columns = Math.max(1, grid.columns);
  const taken: boolean[][] = [];
  const free = (col: number, row: number, w: number, h: number) => {
    for (let r = row; r < row + h; r++) for (let c = col; c < col + w; c++) if (taken[r]?.[c]) return false;
    return true;
  };
  const rects: CellRect[] = [];
  const overflow: number[] = [];
  items.forEach((item, index) => {
    const { w, h } = itemCells(item, columns);
    const step = columnStep(w, columns);
    for (let row = 0; ; row++) {
      let placed = false;
      for (let col = 0; col + w <= columns; col += step) {
        if (!free(col, row, w, h)) continue;
        for (let r = row; r < row + h; r++) {
          const line = (taken[r] ??= []);
          for (let c = col; c < col + w; c++) line[c] = true;
        }
        rects.push({ col, row, w, h });
        if (row + h > grid.rows) overflow.push(index);
        placed = true;
        break;
      }
      if (placed) break;
    }
  });
  return { rects, overflow };
}

// The canvas packs every page on each of its renders. A page's item list is
// never changed in place (edits make new lists), so its packing is kept
// beside it for as long as the list lives.
const packings = new WeakMap<object, { columns: number; rows: number; packing: Packing }>();

export function packedPage(
  items: readonly Pick<ItemView, 'kind' | 'widget_size'>[],
  grid: Pick<Grid, 'columns' | 'rows'>,
): Packing {
  const kept = packings.get(items);
  if (kept && kept.columns === grid.columns && kept.rows === grid.rows) return kept.packing;
  const packing = packPage(items, grid);
  packings.set(items, { columns: grid.columns, rows: grid.rows, packing });
  return packing;
}

export function fitsPage(
  items: readonly Pick<ItemView, 'kind' | 'widget_size'>[],
  grid: Pick<Grid, 'columns' | 'rows'>,
): boolean {
  return packPage(items, grid).overflow.length === 0;
}

export interface Insertion {
  index: number;
  packed: Packing;
  overflows: boolean;
}

// The list position for dragged items under the pointer's cell position
// (fractions kept): the one whose first dragged rectangle lies nearest, rows
// weighing more, the lower index on a tie.
export function insertionPoint(
  items: readonly Pick<ItemView, 'kind' | 'widget_size'>[],
  dragged: readonly Pick<ItemView, 'kind' | 'widget_size'>[],
  col: number,
  row: number,
  columns: number,
  rows: number,
): Insertion {
  let best: Insertion | undefined;
  let bestScore = Infinity;
  for (let c = 0; c <= items.length; c++) {
    const list = [...items.slice(0, c), ...dragged, ...items.slice(c)];
    const packed = packPage(list, { columns, rows });
    const rect = packed.rects[c];
    if (!rect) continue;
    const dx = Math.max(0, Math.abs(col - (rect.col + rect.w / 2)) - rect.w / 2 + 0.5);
    const dy = Math.max(0, Math.abs(row - (rect.row + rect.h / 2)) - rect.h / 2 + 0.5);
    const score = dx * dx + 1.2 * dy * dy + c * 0.000001;
    if (score < bestScore) {
      bestScore = score;
      best = { index: c, packed, overflows: packed.overflow.length > 0 };
    }
  }
  return best ?? { index: 0, packed: packPage(dragged, { columns, rows }), overflows: false };
}

// The list index of a folder page's cell under the pointer.
export function folderCellIndex(col: number, row: number, columns: number, count: number): number {
  const column = Math.min(columns - 1, Math.max(0, Math.floor(col)));
  const line = Math.max(0, Math.floor(row));
  return Math.min(count, line * columns + column);
}
