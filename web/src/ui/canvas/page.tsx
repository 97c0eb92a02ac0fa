// A page drawn as a phone screen at the canvas scale: wallpaper, status bar,
// the items at their packed cells (or the drag's display list), page dots,
// and the fold line when the page does not fit.
import type { ItemView } from '../../api/types';
import { packedPage, packPage } from '../../model/geometry';
import type { PageMetrics } from '../../model/metrics';
import { reg } from '../drag/dom';
import { useEditor } from './context';
import { Tile } from './tile';

export function StatusBar({ m, s }: { m: PageMetrics; s: number }) {
  return (
    <div
      class="statusbar"
      aria-hidden="true"
      style={{
        height: `${m.top * 0.62 * s}px`,
        padding: `0 ${m.side * 1.4 * s}px`,
        fontSize: `${Math.max(7, 14 * s)}px`,
      }}
    >
      <span>9:41</span>
      <span class="signal">
        <i />
        <i />
        <i />
        <i />
        <b class="battery" />
      </span>
    </div>
  );
}

export function PageScreen({
  page,
  items,
  m,
  s,
  drawn = true,
}: {
  page: number;
  items: ItemView[];
  m: PageMetrics;
  s: number;
  // False for a page far from the view: its size, wallpaper and fold line only.
  drawn?: boolean;
}) {
  const { store, drag } = useEditor();
  const grid = store.doc.grid.value!;
  const list = drag.displayList({ in: 'page', page }, items);
  // Outside a drag the list is the page's own, whose packing is kept.
  const own = list.length === items.length && list.every((e, i) => e.item === items[i]);
  const packed = own
    ? packedPage(items, grid)
    : packPage(
        list.map((e) => e.item),
        grid,
      );
  const bottomRow = Math.max(grid.rows, ...packed.rects.map((r) => r.row + r.h));
  const extra = bottomRow - grid.rows;
  const height = (m.height + extra * m.cellH) * s;
  const pages = store.doc.view.value?.layout.pages.length ?? 1;
  const dot = Math.max(4, 7 * s);
  return (
    <div
      class="screen-page"
      ref={reg(`page:${page}`)}
      data-page={page}
      style={{
        width: `${m.width * s}px`,
        height: `${height}px`,
        containIntrinsicSize: `${m.width * s}px ${height}px`,
        borderRadius: `${Math.max(14, 44 * s)}px`,
        background: store.device.wallCss.value,
        '--backdrop-scrim': store.device.wallScrim.value,
      }}
    >
      {drawn && <StatusBar m={m} s={s} />}
      {list.map((entry, i) => {
        if (!drawn) return null;
        const r = packed.rects[i];
        if (!r || entry.gap) return null;
        return (
          <Tile
            key={entry.item.id}
            item={entry.item}
            m={m}
            s={s}
            left={(m.side + r.col * m.cellW) * s}
            top={(m.top + r.row * m.cellH) * s}
            width={r.w * m.cellW * s}
            height={r.h * m.cellH * s}
            dimmed={packed.overflow.includes(i)}
          />
        );
      })}
      {extra > 0 && (
        <div class="fold" style={{ top: `${(m.top + grid.rows * m.cellH) * s}px` }}>
          <span>Doesn’t fit on this page</span>
        </div>
      )}
      <div class="dots" style={{ bottom: `${10 * s}px` }} aria-hidden="true">
        {Array.from({ length: drawn ? pages : 0 }, (_, i) => (
          <i key={i} class={i === page ? 'on' : ''} style={{ width: `${dot}px`, height: `${dot}px` }} />
        ))}
      </div>
    </div>
  );
}
