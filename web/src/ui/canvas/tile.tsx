// One item drawn at its cell: an icon with its label, a folder's small
// icons, or a widget card. Names are text only.
import { useState } from 'preact/hooks';
import type { ItemView } from '../../api/types';
import { api } from '../../api/client';
import type { PageMetrics } from '../../model/metrics';
import { resizeTo, widgetSizes } from '../../store/edits';
import { reg } from '../drag/dom';
import { itemTitle, tileLabel, tileLetter } from '../words';
import { useEditor } from './context';
import { sampleIcon } from './icon_sample';
import { squircleClips } from '../squircle';

const unknownTip = 'Plinkora doesn’t recognise this item. You can move it; it is kept exactly as it is.';

export function Icon({ item, size }: { item: ItemView; size: number }) {
  const { store } = useEditor();
  const [state, setState] = useState<'loading' | 'ok' | 'failed'>('loading');
  const udid = store.device.udid.value;
  const style = { width: `${size}px`, height: `${size}px`, ...squircleClips(size) };
  if (item.kind === 'folder') {
    const inner = (item.pages?.[0] ?? []).slice(0, 9);
    return (
      <span
        class="icon folder-icon"
        style={{ ...style, padding: `${size * 0.13}px`, gap: `${size * 0.07}px` }}
        aria-hidden="true"
      >
        {inner.map((child) => (
          <Icon key={child.id} item={child} size={size * 0.2} />
        ))}
      </span>
    );
  }
  if (item.kind === 'unknown')
    return (
      <span
        class="icon letter"
        style={{ ...style, fontSize: `${size * 0.42}px` }}
        data-letter="?"
        aria-hidden="true"
      />
    );
  // Images wait for the first frame of tiles: loading and drawing them would
  // make that frame long, and until they load the letters show anyway.
  const src =
    udid && item.kind !== 'widget' && item.kind !== 'stack' && store.chrome.canvasDrawn.value
      ? api.iconUrl(udid, item.id)
      : undefined;
  return (
    <span class="icon" style={style} aria-hidden="true">
      {state !== 'ok' && (
        <span class="letter" style={{ fontSize: `${size * 0.42}px` }} data-letter={tileLetter(item.name)} />
      )}
      {src && state !== 'failed' && (
        <img
          src={src}
          alt=""
          decoding="async"
          draggable={false}
          class={state === 'ok' ? '' : 'loading'}
          onLoad={(e) => {
            setState('ok');
            sampleIcon(store.device, src, e.currentTarget);
          }}
          onError={() => setState('failed')}
        />
      )}
    </span>
  );
}

export interface TileProps {
  item: ItemView;
  m: PageMetrics;
  s: number;
  // Position and size in scaled pixels inside the page.
  left: number;
  top: number;
  width: number;
  height: number;
  dimmed?: boolean;
  inDock?: boolean;
}

function WidgetCard({ item, s, width, height, m }: TileProps) {
  const { store } = useEditor();
  const host = item.host?.bundle_id ?? item.elements?.[0]?.host?.bundle_id ?? item.bundle_id;
  const hostItem: ItemView | undefined = host
    ? { id: host, kind: 'app', name: store.doc.nameOf(host) ?? host, bundle_id: host }
    : undefined;
  const cellsW = Math.max(1, Math.round(width / (m.cellW * s)));
  const cellsH = Math.max(1, Math.round(height / (m.cellH * s)));
  const siri = itemTitle(item, store.doc) === 'Siri Suggestions';
  const size =
    item.widget_size === 'small' || (cellsW <= 2 && cellsH <= 2) ? 'small' : cellsH >= 4 ? 'large' : 'medium';
  const radius = Math.max(8, 22 * s);
  return (
    <span class={`card ${size}${siri ? ' siri' : ''}`} style={{ borderRadius: `${radius}px` }}>
      {siri ? (
        <span class="siri-grid" style={{ gridTemplateColumns: `repeat(${cellsW}, 1fr)` }}>
          {Array.from({ length: cellsW * cellsH }, (_, i) => (
            <i key={i} />
          ))}
        </span>
      ) : (
        <>
          {hostItem ? <Icon item={hostItem} size={Math.max(12, 24 * s)} /> : <span class="blank" />}
          <span class="lines">
            {size === 'small' && [46, 78, 58].map((w) => <i key={w} style={{ width: `${w}%` }} />)}
            {size === 'medium' && (
              <span class="cols">
                <span>
                  <i style={{ width: '62%' }} />
                  <i style={{ width: '88%' }} />
                </span>
                <span>
                  {[72, 54, 64].map((w) => (
                    <span key={w} class="row">
                      <b />
                      <i style={{ width: `${w}%` }} />
                    </span>
                  ))}
                </span>
              </span>
            )}
            {size === 'large' && (
              <>
                <i style={{ width: '40%' }} />
                {[70, 52, 62, 46].map((w) => (
                  <span key={w} class="row">
                    <b class="thumb" />
                    <span>
                      <i style={{ width: `${w}%` }} />
                      <i style={{ width: `${w - 18}%` }} />
                    </span>
                  </span>
                ))}
              </>
            )}
          </span>
        </>
      )}
      {item.kind === 'stack' && (
        <span class="dots">
          {Array.from({ length: Math.min(item.elements?.length ?? 2, 6) }, (_, i) => (
            <i key={i} class={i === 0 ? 'on' : ''} />
          ))}
        </span>
      )}
    </span>
  );
}

function SizeButtons({ id }: { id: string }) {
  const { store } = useEditor();
  return (
    <span class="sizes" onPointerDown={(e) => e.stopPropagation()}>
      {widgetSizes(store, id).map((choice) => (
        <button
          key={choice.size}
          type="button"
          disabled={choice.refusal !== undefined}
          title={choice.refusal}
          aria-pressed={choice.current}
          onClick={() => resizeTo(store, id, choice.size)}
        >
          {choice.label}
          {choice.current ? ' (now)' : ''}
        </button>
      ))}
    </span>
  );
}

export function Tile(props: TileProps) {
  const { store, drag } = useEditor();
  const { item, m, s, left, top, width, height, inDock } = props;
  const selected = store.doc.selection.value.has(item.id);
  const widget = item.kind === 'widget' || item.kind === 'stack';
  const title = itemTitle(item, store.doc);
  const icon = m.icon * s;
  const font = Math.max(9, 11 * s);
  const gap = Math.max(3, 5 * s);
  const notDownloaded = item.kind === 'app' && !item.bundle_id;
  const tip =
    item.kind === 'unknown'
      ? unknownTip
      : item.kind === 'stack'
        ? `Widget stack of ${Math.max(2, item.elements?.length ?? 0)}`
        : title;
  const classes = [
    'tile',
    item.kind,
    selected && 'selected',
    props.dimmed && 'dimmed',
    notDownloaded && 'cloud',
  ]
    .filter(Boolean)
    .join(' ');
  const solo =
    widget &&
    selected &&
    store.doc.selection.value.size === 1 &&
    !drag.active.value &&
    item.place?.in === 'page';
  return (
    <div
      class={classes}
      data-tile={item.id}
      data-dock-id={inDock ? item.id : undefined}
      role="button"
      tabIndex={store.doc.tabStop.value === item.id ? 0 : -1}
      aria-label={tileLabel(title, item, selected)}
      aria-pressed={selected}
      title={tip}
      style={{ left: `${left}px`, top: `${top}px`, width: `${width}px`, height: `${height}px` }}
      onPointerDown={(e) => drag.down(e, item.id, false)}
      onFocus={() => store.doc.focus(item.id)}
    >
      {widget ? (
        <span ref={reg(`tile:${item.id}`)} class="card-box">
          <WidgetCard {...props} />
        </span>
      ) : (
        <span
          class="stackup"
          style={{ paddingTop: `${Math.max(0, (height - icon - (inDock ? 0 : gap + font * 1.3)) / 2)}px` }}
        >
          <span
            ref={reg(`tile:${item.id}`)}
            class="icon-box"
            style={{ width: `${icon}px`, height: `${icon}px` }}
          >
            <Icon item={item} size={icon} />
          </span>
          {!inDock && (
            <span
              class="label"
              style={{ fontSize: `${font}px`, height: `${font * 1.3}px`, marginTop: `${gap}px` }}
            >
              {notDownloaded ? '☁︎ ' : ''}
              {title}
            </span>
          )}
        </span>
      )}
      {solo && <SizeButtons id={item.id} />}
      {drag.merge.value?.t === 'merge' && drag.merge.value.id === item.id && <span class="merge-ring" />}
    </div>
  );
}
