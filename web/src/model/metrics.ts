// Unscaled sizes of a page, the Dock and the folder panel, the zoom that fits
// every page, and how the keyboard picks the next tile.
import type { Grid } from '../api/types';

export interface PageMetrics {
  width: number;
  side: number;
  top: number;
  bottom: number;
  cellW: number;
  icon: number;
  cellH: number;
  height: number;
}

export function pageMetrics(
  grid: Pick<Grid, 'columns' | 'rows'>,
  deviceClass: string | undefined,
): PageMetrics {
  const pad = (deviceClass ?? '').toLowerCase().includes('ipad');
  const [width, side, top, cap, bottom] = pad ? [600, 40, 56, 70, 34] : [393, 22, 60, 62, 34];
  const cellW = (width - 2 * side) / Math.max(1, grid.columns);
  const icon = Math.min(cap, cellW * 0.74);
  const cellH = Math.max(icon + 30, Math.round(cellW * 1.06));
  return { width, side, top, bottom, cellW, icon, cellH, height: top + grid.rows * cellH + bottom };
}

export const pageGap = 28;
export const addColumnWidth = 92;

// What the scroller holds around the pages (canvas.css): its padding across;
// above and below the pages its padding and the page headers; under an empty
// page its note; under the row the Dock's caption line.
const besideRow = 168;
const aboveRow = 72;
const emptyNote = 47;
const dockCaption = 23;

// The zoom at which the row (the pages and the add-page column after them)
// and the Dock under it are in view together. The Dock's paddings scale
// with the zoom from about 0.57 on, just above the zoom's floor.
export function fitZoom(
  pages: number,
  viewW: number,
  viewH: number,
  m: PageMetrics,
  { emptyPage = false }: { emptyPage?: boolean } = {},
): number {
  const n = Math.max(1, pages);
  const across = (viewW - besideRow - pageGap * n - addColumnWidth) / (n * m.width);
  const fixed = aboveRow + dockCaption + (emptyPage ? emptyNote : 0);
  const down = (viewH - fixed) / (m.height + m.icon + 2 * 11 + 2 * 14);
  return Math.max(0.56, Math.min(1.2, across, down));
}

export function dockWidth(m: PageMetrics, s: number, items: number, dockMax: number): number {
  const inner = Math.max(8, 14 * s);
  const outer = Math.max(6, 11 * s);
  const slots = Math.max(items, Math.min(Math.min(dockMax, 12), 4));
  return Math.max(m.width * s - 2 * outer, slots * m.cellW * s + 2 * inner);
}

export function folderScale(windowW: number, pages: number, folderColumns: number): number {
  return Math.min(1, (windowW - 160) / (Math.min(pages + 1, 3) * (folderColumns * 92 + 48) + 40));
}

export function minimapScale(width: number, pages: number, pageWidth: number): number {
  const n = Math.max(1, pages);
  return Math.max(0.17, Math.min(0.34, (width - 12 * (n - 1)) / (n * pageWidth)));
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type Direction = 'left' | 'right' | 'up' | 'down';

// The tile to focus next: only tiles whose centre lies more than 4 pixels
// ahead count; distance ahead plus 2.5 times the distance sideways, lowest wins.
export function nextFocus<T extends { box: Box }>(
  from: Box,
  tiles: readonly T[],
  dir: Direction,
): T | undefined {
  const cx = from.left + from.width / 2;
  const cy = from.top + from.height / 2;
  let best: T | undefined;
  let bestScore = Infinity;
  for (const tile of tiles) {
    const x = tile.box.left + tile.box.width / 2 - cx;
    const y = tile.box.top + tile.box.height / 2 - cy;
    const ahead = dir === 'left' ? -x : dir === 'right' ? x : dir === 'up' ? -y : y;
    const side = dir === 'left' || dir === 'right' ? Math.abs(y) : Math.abs(x);
    if (ahead <= 4) continue;
    const score = ahead + 2.5 * side;
    if (score < bestScore) {
      bestScore = score;
      best = tile;
    }
  }
  return best;
}

// The pages of a row (each `pitch` apart, the first at `rowLeft`) that meet
// the view widened by `margin` on both sides, as an inclusive range.
// A view without width (nothing laid out) takes every page.
export function pagesInView(
  viewLeft: number,
  viewWidth: number,
  rowLeft: number,
  pitch: number,
  count: number,
  margin: number,
): { from: number; to: number } {
  if (viewWidth <= 0 || pitch <= 0) return { from: 0, to: count - 1 };
  const from = Math.floor((viewLeft - margin - rowLeft) / pitch);
  const to = Math.floor((viewLeft + viewWidth + margin - rowLeft) / pitch);
  return { from: Math.max(0, from), to: Math.min(count - 1, to) };
}
