// The Dock under the pages: its count, the icons centred in their slots.
import { dockWidth, type PageMetrics } from '../../model/metrics';
import { reg } from '../drag/dom';
import { useEditor } from './context';
import { Tile } from './tile';

export function Dock({ m, s }: { m: PageMetrics; s: number }) {
  const { store, drag } = useEditor();
  const layout = store.doc.view.value!.layout;
  const grid = store.doc.grid.value!;
  const list = drag.displayList({ in: 'dock' }, layout.dock);
  const count = layout.dock.length;
  const full = count >= grid.dock_max;
  const inner = Math.max(8, 14 * s);
  const width = dockWidth(m, s, list.length, grid.dock_max);
  const slot = m.cellW * s;
  const height = m.icon * s + 2 * inner;
  const start = (width - list.length * slot) / 2;
  return (
    <section class="dock-wrap" style={{ padding: `${Math.max(6, 11 * s)}px` }}>
      <div class="caption">
        <span>Dock</span>{' '}
        <span class={full ? 'full' : ''}>
          {count} of {grid.dock_max}
        </span>
      </div>
      <div
        class="dock"
        ref={reg('dock')}
        style={{ width: `${width}px`, height: `${height}px`, borderRadius: `${Math.max(18, 40 * s)}px` }}
      >
        {list.map((entry, i) =>
          entry.gap ? null : (
            <Tile
              key={entry.item.id}
              item={entry.item}
              m={m}
              s={s}
              inDock
              left={start + i * slot}
              top={inner}
              width={slot}
              height={m.icon * s}
            />
          ),
        )}
        {list.length === 0 && !drag.active.value && <span class="empty">Drag apps here</span>}
      </div>
    </section>
  );
}
