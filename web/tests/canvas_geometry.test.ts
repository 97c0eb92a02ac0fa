import { describe, expect, it } from 'vitest';
import type { ItemView } from '../src/api/types';
import { folderCellIndex, insertionPoint, packPage } from '../src/model/geometry';
import { dockWidth, fitZoom, nextFocus, pageMetrics, pagesInView } from '../src/model/metrics';
import { squircleClips, squirclePath } from '../src/ui/squircle';
import { app } from './fixtures';

const widget = (size: string): ItemView => ({
  id: `w-${size}`,
  kind: 'widget',
  name: size,
  widget_size: size,
});
const apps = (n: number) => Array.from({ length: n }, (_, i) => app(`a${i}`));

describe('pageMetrics', () => {
  it('measures both device classes', () => {
    const cases = [
      { grid: { columns: 4, rows: 6 }, cls: 'iPhone', cellW: 87.25, icon: 62, cellH: 92, height: 646 },
      { grid: { columns: 6, rows: 5 }, cls: 'iPad', cellW: 86.67, icon: 64.13, cellH: 94.13, height: 560.67 },
      // The class is matched in any case.
      { grid: { columns: 6, rows: 5 }, cls: 'IPAD', cellW: 86.67, icon: 64.13, cellH: 94.13, height: 560.67 },
    ];
    for (const c of cases) {
      {
        const m = pageMetrics(c.grid, c.cls);
        expect(m.cellW, c.cls).toBeCloseTo(c.cellW, 2);
        expect(m.icon, c.cls).toBeCloseTo(c.icon, 2);
        expect(m.cellH, c.cls).toBeCloseTo(c.cellH, 2);
        expect(m.height, c.cls).toBeCloseTo(c.height, 2);
      }
    }
  });
});

describe('packing widgets', () => {
  it('starts widgets only at columns their width divides', () => {
    const cases: { items: ItemView[]; cols: number[] }[] = [
      // A small widget after one app cannot start at column 1.
      { items: [app('x'), widget('small')], cols: [0, 2] },
      { items: [app('x'), app('y'), app('z'), widget('small')], cols: [0, 1, 2, 0] },
      // A medium widget takes the whole row, so it goes below the app.
      { items: [app('x'), widget('medium')], cols: [0, 0] },
    ];
    for (const c of cases) {
      const packed = packPage(c.items, { columns: 4, rows: 6 });
      expect(packed.rects.map((r) => r.col)).toEqual(c.cols);
    }
    const below = packPage([app('x'), widget('medium')], { columns: 4, rows: 6 });
    expect(below.rects[1]).toEqual({ col: 0, row: 1, w: 4, h: 2 });
  });
});

describe('insertionPoint', () => {
  it('chooses the place nearest the pointer, rows weighing more', () => {
    const items = apps(8); // two full rows of four
    const cases = [
      { name: 'on the first cell', col: 0.5, row: 0.5, index: 0 },
      { name: 'on the third cell of row two', col: 2.5, row: 1.5, index: 6 },
      // Between two rows at the left edge, the lower half of row 1 keeps row 1.
      { name: 'lower half of a row', col: 0.2, row: 1.9, index: 4 },
      { name: 'below everything', col: 0.5, row: 4.5, index: 8 },
      { name: 'left of the page', col: -3, row: 0.5, index: 0 },
    ];
    for (const c of cases) {
      const point = insertionPoint(items, [app('d')], c.col, c.row, 4, 6);
      expect(point.index, c.name).toBe(c.index);
      expect(point.overflows, c.name).toBe(false);
    }
  });

  it('weighs rows over columns when both are off by the same amount', () => {
    // Pointer a cell off across and down from two candidates: the one in
    // its row (off across) wins over the one in its column (off down).
    const items = apps(3);
    const point = insertionPoint(items, [app('d')], 3.5, 1.5, 4, 6);
    // Index 3 puts the dragged app at column 3, row 0; index 4 is not
    // possible (3 items), so index 3 must beat index 0 at column 0 row 0.
    expect(point.index).toBe(3);
  });

  it('reports overflow on a full page', () => {
    const point = insertionPoint(apps(24), [app('d')], 1, 1, 4, 6);
    expect(point.overflows).toBe(true);
    expect(point.packed.overflow.length).toBe(1);
  });

  it('places a dragged widget with its own cells', () => {
    const point = insertionPoint(apps(4), [widget('small')], 3, 1.5, 4, 6);
    expect(point.packed.rects[point.index]).toMatchObject({ w: 2, h: 2 });
  });
});

describe('folderCellIndex', () => {
  it('holds the cell to the page and the count', () => {
    const cases = [
      { col: 1.5, row: 0.2, count: 5, index: 1 },
      { col: 0.1, row: 1.7, count: 5, index: 3 },
      { col: 7, row: 0, count: 5, index: 2 },
      { col: -2, row: -2, count: 5, index: 0 },
      { col: 2.9, row: 2.9, count: 5, index: 5 },
    ];
    for (const c of cases) expect(folderCellIndex(c.col, c.row, 3, c.count), JSON.stringify(c)).toBe(c.index);
  });
});

describe('fitZoom', () => {
  const m = pageMetrics({ columns: 4, rows: 6 }, 'iPhone');
  it('fits the pages with the add-page column, and the Dock under them, within its bounds', () => {
    const cases = [
      // Width-bound: (1600 - 168 - 28*5 - 92) / (5*393) = 0.6107
      { n: 5, w: 1600, h: 1200, zoom: 0.6107 },
      // Height-bound: (600 - 72 - 23) / (646 + 62 + 50) = 0.6662
      { n: 1, w: 2000, h: 600, zoom: 0.6662 },
      // Two pages in a 1440 by 900 window: the Dock keeps the pages from 1.2.
      { n: 2, w: 1160, h: 848, zoom: 0.9934 },
      // An empty page's note under it: (848 - 72 - 23 - 47) / 758 = 0.9314
      { n: 2, w: 1160, h: 848, empty: true, zoom: 0.9314 },
      { n: 1, w: 4000, h: 4000, zoom: 1.2 },
      // Never below 0.56 however many pages; the row scrolls instead.
      { n: 40, w: 1280, h: 800, zoom: 0.56 },
    ];
    for (const c of cases)
      expect(fitZoom(c.n, c.w, c.h, m, { emptyPage: c.empty }), JSON.stringify(c)).toBeCloseTo(c.zoom, 3);
  });

  it('widens the Dock for a long Dock only', () => {
    // An empty Dock keeps room for four slots; six icons widen it.
    expect(dockWidth(m, 1, 0, 4)).toBeCloseTo(4 * 87.25 + 28, 3);
    expect(dockWidth(m, 1, 6, 6)).toBeCloseTo(6 * 87.25 + 28, 3);
    // At a small scale the inner padding keeps its 8-pixel floor.
    expect(dockWidth(m, 0.3, 2, 4)).toBeCloseTo(4 * 87.25 * 0.3 + 16, 3);
  });
});

describe('nextFocus', () => {
  const box = (left: number, top: number) => ({ left, top, width: 60, height: 60 });
  const tiles = [
    { id: 'right', box: box(100, 0) },
    { id: 'far-right-level', box: box(300, 0) },
    { id: 'near-diagonal', box: box(30, 40) },
    { id: 'below', box: box(0, 100) },
    { id: 'barely', box: box(3, 0) },
  ];
  it('scores distance ahead plus 2.5 times sideways', () => {
    const from = box(0, 0);
    const cases = [
      { dir: 'right' as const, id: 'right' },
      // 40 ahead and 30 across scores 115, straight down 100: straight wins,
      // though the diagonal one is nearer.
      { dir: 'down' as const, id: 'below' },
      { dir: 'left' as const, id: undefined },
    ];
    for (const c of cases) expect(nextFocus(from, tiles, c.dir)?.id, c.dir).toBe(c.id);
    expect(
      nextFocus(
        from,
        tiles.filter((t) => t.id !== 'below'),
        'down',
      )?.id,
    ).toBe('near-diagonal');
  });
});

describe('squircle', () => {
  it('is a closed path of 72 points', () => {
    const d = squirclePath();
    expect(d.startsWith('M100.00 50.00L')).toBe(true);
    expect(d.endsWith('Z')).toBe(true);
    expect(d.match(/[ML]/g)?.length).toBe(72);
  });

  it('clips an icon to its own size, with a hairline ring just inside', () => {
    const extent = (d: string) => {
      const n = d.match(/-?\d+\.\d+/g)!.map(Number);
      const xs = n.filter((_, i) => i % 2 === 0);
      const ys = n.filter((_, i) => i % 2 === 1);
      return [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
    };
    for (const size of [12, 60, 97.5]) {
      const clips = squircleClips(size);
      const outer = /^path\('([^']+)'\)$/.exec(clips['--squircle-clip'])![1]!;
      expect(extent(outer), `outline at ${size}`).toEqual([0, size, 0, size]);
      const ring = /^path\(evenodd, '([^']+)'\)$/.exec(clips['--squircle-edge-clip'])![1]!;
      const [first, second] = ring.split('Z');
      expect(`${first}Z`).toBe(outer);
      expect(extent(second!), `inner edge at ${size}`).toEqual([0.75, size - 0.75, 0.75, size - 0.75]);
    }
    expect(squircleClips(60)).toBe(squircleClips(60.001));
  });
});

describe('pagesInView', () => {
  // 84 pages 248 px apart, the first 20 px into the row, a view 1200 px wide.
  it('takes the pages the widened view meets', () => {
    const cases = [
      { left: 0, margin: 0, range: { from: 0, to: 4 } },
      { left: 0, margin: 600, range: { from: 0, to: 7 } },
      { left: 2480, margin: 0, range: { from: 9, to: 14 } },
      { left: 2480, margin: 248, range: { from: 8, to: 15 } },
      { left: 20000, margin: 600, range: { from: 78, to: 83 } },
    ];
    for (const c of cases)
      expect(pagesInView(c.left, 1200, 20, 248, 84, c.margin), `at ${c.left}`).toEqual(c.range);
  });

  it('takes every page when nothing is laid out', () => {
    expect(pagesInView(0, 0, 0, 248, 84, 248)).toEqual({ from: 0, to: 83 });
    expect(pagesInView(0, 1200, 0, 0, 3, 0)).toEqual({ from: 0, to: 2 });
  });
});
