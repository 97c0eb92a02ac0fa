// A small picture of a layout's non-empty pages and Dock, for comparing.
import type { LayoutView } from '../../api/types';
import { packPage } from '../../model/geometry';
import { minimapScale } from '../../model/metrics';
import { metricsOf } from '../drag/controller';
import { useEditor } from '../canvas/context';

export function Minimap({
  layout,
  changed,
  mode,
  width = 500,
}: {
  layout: LayoutView;
  changed: ReadonlySet<string>;
  mode: 'dim' | 'outline';
  width?: number;
}) {
  const { store } = useEditor();
  const grid = store.doc.grid.value!;
  const m = metricsOf(store);
  const pages = layout.pages.map((items, n) => ({ items, n })).filter((p) => p.items.length > 0);
  const s = minimapScale(width, pages.length, m.width);
  const cls = (id: string) =>
    changed.has(id) ? (mode === 'dim' ? 'mini-item dim' : 'mini-item changed') : 'mini-item';
  return (
    <div class="minimap" aria-hidden="true">
      <div class="mini-pages">
        {pages.map(({ items, n }) => {
          const packed = packPage(items, grid);
          return (
            <figure key={n}>
              <div
                class="mini-page"
                style={{
                  width: `${m.width * s}px`,
                  height: `${m.height * s}px`,
                  background: store.device.wallCss.value,
                }}
              >
                {items.map((item, i) => {
                  const r = packed.rects[i]!;
                  return (
                    <i
                      key={item.id}
                      class={cls(item.id)}
                      style={{
                        left: `${(m.side + r.col * m.cellW) * s + 2}px`,
                        top: `${(m.top + r.row * m.cellH) * s + 2}px`,
                        width: `${r.w * m.cellW * s - 4}px`,
                        height: `${r.h * m.cellW * s - 4}px`,
                      }}
                    />
                  );
                })}
              </div>
              <figcaption>Page {n + 1}</figcaption>
            </figure>
          );
        })}
      </div>
      <div class="mini-dock">
        {layout.dock.map((item) => (
          <i
            key={item.id}
            class={cls(item.id)}
            style={{ width: `${m.icon * s}px`, height: `${m.icon * s}px` }}
          />
        ))}
      </div>
    </div>
  );
}
