// The canvas row: every page side by side with its header, the add-page
// column, the Dock below; fit zoom, wheel zoom, scrolling to an item, and
// what the page lift and the area selection show.
import { useSignal } from '@preact/signals';
import { useEffect, useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import { packedPage } from '../../model/geometry';
import { addColumnWidth, fitZoom, pageGap, pagesInView, type PageMetrics } from '../../model/metrics';
import { metricsOf } from '../drag/controller';
import { prefersReducedMotion, reg, registered } from '../drag/dom';
import { liftTarget, type Lift } from '../drag/page_lift';
import { afterTask } from '../tasks';
import { useEditor } from './context';
import { Dock } from './dock';
import { PageScreen } from './page';

function PageHeader({
  page,
  empty,
  full,
  lift,
  onLift,
}: {
  page: number;
  empty: boolean;
  full: boolean;
  lift: Lift | undefined;
  onLift: (e: PointerEvent, page: number) => void;
}) {
  const { store } = useEditor();
  const count = store.doc.view.value!.layout.pages.length;
  const move = (to: number) => {
    if (to < 0 || to >= count || to === page) return;
    store.doc.commit({ ops: [{ op: 'move_page', from: page, to }], label: `Move page ${page + 1}` });
  };
  return (
    <div class="page-header">
      <button
        type="button"
        class="page-name"
        title="Drag to reorder pages"
        data-page-header={page}
        onPointerDown={(e) => onLift(e, page)}
        onKeyDown={(e) => {
          if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
            e.preventDefault();
            e.stopPropagation();
            move(page + (e.key === 'ArrowLeft' ? -1 : 1));
          }
        }}
        style={lift?.lifted && lift.from === page ? { transform: `translateX(${lift.dx}px)` } : undefined}
      >
        <span class="grip" aria-hidden="true">
          ⋮⋮
        </span>{' '}
        Page {page + 1}
      </button>
      {empty && (
        <button
          type="button"
          class="remove-page"
          title="Remove this empty page"
          aria-label="Remove this empty page"
          onClick={() =>
            store.doc.commit({ ops: [{ op: 'remove_page', page }], label: `Remove page ${page + 1}` })
          }
        >
          ×
        </button>
      )}
      {full && <span class="tag danger">Too full</span>}
    </div>
  );
}

// About what one task draws in well under 50 ms.
const tilesPerTask = 64;

function shiftFor(page: number, lift: Lift | undefined, target: number, pitch: number): number {
  if (!lift?.lifted) return 0;
  if (page === lift.from) return lift.dx;
  if (lift.from < target && page > lift.from && page <= target) return -pitch;
  if (lift.from > target && page < lift.from && page >= target) return pitch;
  return 0;
}

export function Canvas() {
  const { store, drag, lift, area } = useEditor();
  const view = store.doc.view.value!;
  const grid = store.doc.grid.value!;
  const m: PageMetrics = metricsOf(store);
  const s = store.chrome.scale.value;
  const pages = view.layout.pages;
  const pitch = m.width * s + pageGap;
  const scroller = useRef<HTMLDivElement>(null);
  const rowRef = useRef<HTMLDivElement>(null);
  const edges = useSignal({ left: false, right: false });
  // The scroller as last measured (its scroll position and width, where the
  // row starts in it, and whether the page is laid out at all); none before
  // the first measure.
  const box = useSignal<{ left: number; width: number; rowLeft: number; laidOut: boolean } | undefined>(
    undefined,
  );
  // Tiles are drawn a batch per task, so that no task grows long: the pages
  // in view first, then those about half a view beside them. None is drawn
  // before the scroller's first measure.
  const budget = useSignal(0);
  const beside = useSignal(false);
  const measureBox = (rowMoved: boolean) => {
    const el = scroller.current;
    const row = rowRef.current;
    if (!el || !row) return;
    const old = box.value;
    const rowLeft =
      rowMoved || !old
        ? row.getBoundingClientRect().left - el.getBoundingClientRect().left + el.scrollLeft
        : old.rowLeft;
    if (old && old.left === el.scrollLeft && old.width === el.clientWidth && old.rowLeft === rowLeft) return;
    const laidOut = old?.laidOut || document.documentElement.clientWidth > 0;
    box.value = { left: el.scrollLeft, width: el.clientWidth, rowLeft, laidOut };
  };
  // The pages whose tiles are drawn; the others keep their size, header and
  // wallpaper, and get their tiles as they come near. Before the scroller
  // is measured none is, so tiles are first drawn at the fit zoom; where
  // nothing is laid out at all, every page is, in one go.
  const b = box.value;
  const batched = b?.laidOut === true;
  const margin = b && beside.value ? Math.max(pitch, b.width / 2) : 0;
  const range = b
    ? pagesInView(b.left, b.width, b.rowLeft, pitch, pages.length, margin)
    : document.documentElement.clientWidth === 0
      ? { from: 0, to: pages.length - 1 }
      : undefined;
  // Within the range, the pages whose tiles fit in the budget, from the left.
  let drawn = range;
  if (range && batched && budget.value === 0) drawn = undefined;
  else if (range && batched) {
    let tiles = 0;
    for (let page = range.from; page <= range.to; page++) {
      tiles += pages[page]!.length;
      if (tiles > budget.value && page > range.from) {
        drawn = { from: range.from, to: page - 1 };
        break;
      }
    }
  }
  const complete = drawn === range;
  useLayoutEffect(() => {
    if (!batched || budget.value === Infinity) return;
    let live = true;
    const next = () => {
      if (!live) return;
      if (!complete) budget.value += tilesPerTask;
      else if (!beside.value) beside.value = true;
      else budget.value = Infinity;
    };
    // The first batch follows the first measure at once; each other waits
    // for a paint, so that no frame lays out more than one batch.
    if (budget.value === 0) afterTask(next);
    else requestAnimationFrame(() => afterTask(next));
    return () => {
      live = false;
    };
  }, [batched, complete, beside.value, budget.value]);

  const firstDrawn = drawn !== undefined;
  useLayoutEffect(() => {
    if (!firstDrawn || store.chrome.canvasDrawn.value) return;
    let live = true;
    requestAnimationFrame(() =>
      afterTask(() => {
        if (live) store.chrome.markCanvasDrawn();
      }),
    );
    return () => {
      live = false;
    };
  }, [firstDrawn]);

  // Fit zoom follows the scroller's size, the number of pages and whether
  // one is empty (its note is under it). The first measure is a task of its
  // own after the one that drew the frames (its layout is the one the browser
  // would do next anyway), so the first tiles can follow before any frame; if
  // a frame comes first, the observer's first call measures there, after its
  // layout and before its paint.
  const emptyPage = pages.some((items) => items.length === 0);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    let live = true;
    const update = () => {
      if (!live) return;
      store.chrome.setFitZoom(fitZoom(pages.length, el.clientWidth, el.clientHeight, m, { emptyPage }));
      measureBox(true);
    };
    const observer = new ResizeObserver(update);
    observer.observe(el);
    if (!box.value) afterTask(update);
    return () => {
      live = false;
      observer.disconnect();
    };
  }, [pages.length, m.width, m.height, emptyPage]);

  const measure = () => {
    const el = scroller.current;
    if (!el) return;
    const left = el.scrollLeft > 4;
    const right = el.scrollWidth - el.clientWidth - el.scrollLeft > 4;
    if (left !== edges.value.left || right !== edges.value.right) edges.value = { left, right };
  };
  useEffect(() => void requestAnimationFrame(measure));

  // Scrolling to an item or a page that the store asks for, on the next frame.
  const reveal = store.doc.reveal.value;
  const revealPage = reveal
    ? 'page' in reveal
      ? reveal.page
      : pages.findIndex((items) =>
          items.some((i) => i.id === reveal.id || i.pages?.some((p) => p.some((c) => c.id === reveal.id))),
        )
    : -1;
  useEffect(() => {
    if (!reveal) return;
    requestAnimationFrame(() => {
      const behavior = prefersReducedMotion() ? 'auto' : 'smooth';
      if ('id' in reveal) {
        const tile = document.querySelector<HTMLElement>(`[data-tile="${CSS.escape(reveal.id)}"]`);
        if (tile) {
          tile.scrollIntoView({ block: 'nearest', inline: 'center', behavior });
          tile.classList.remove('flash');
          void tile.offsetWidth;
          tile.classList.add('flash');
          store.doc.focus(reveal.id);
          tile.focus({ preventScroll: true });
          return;
        }
      }
      const page = 'page' in reveal ? reveal.page : undefined;
      const el = page !== undefined ? registered(`page:${page}`) : undefined;
      el?.scrollIntoView({ block: 'nearest', inline: 'center', behavior });
    });
  }, [reveal?.n]);

  // Pages drawn whatever the scroll: the one with the canvas's Tab stop
  // (the focused tile, or the first before any has had the focus), the one
  // being revealed, and during a drag those it took items from (a refused
  // drop flies back to them).
  const tabStop = store.doc.tabStop.value;
  const isDrawn = (page: number, items: (typeof pages)[number]) =>
    (drawn !== undefined && page >= drawn.from && page <= drawn.to) ||
    page === revealPage ||
    (tabStop !== undefined && items.some((i) => i.id === tabStop)) ||
    (dragging && items.some((i) => drag.isDragged(i.id)));

  const onWheel = (e: WheelEvent) => {
    if (!e.ctrlKey && !e.metaKey) return;
    e.preventDefault();
    store.chrome.setZoom(s * Math.exp(-e.deltaY * 0.01));
  };

  const row = { pitch, pages: pages.length };
  // One handler for every header, so that the headers keep their props
  // while tiles are drawn batch by batch.
  const rowNow = useRef(row);
  rowNow.current = row;
  const onLift = useMemo(() => (e: PointerEvent, page: number) => lift.down(e, page, rowNow.current), [lift]);

  // Area selection from an empty spot of the canvas.
  const onDown = (e: PointerEvent) => {
    const target = e.target as HTMLElement;
    if (target.closest('.tile, button, .page-header, input')) return;
    // No text selection or native drag may start under the rectangle.
    if (area.down(e)) e.preventDefault();
  };

  const scrollBy = (dir: number) => {
    scroller.current?.scrollBy({ left: dir * pitch, behavior: prefersReducedMotion() ? 'auto' : 'smooth' });
  };

  const l = lift.lift.value;
  const target = l ? liftTarget(l, row) : -1;
  const dragging = drag.active.value;
  const overNew = drag.over.value === 'newpage';
  const a = area.area.value;
  return (
    <div class="canvas-wrap">
      {edges.value.left && <div class="fade left" aria-hidden="true" />}
      {edges.value.right && <div class="fade right" aria-hidden="true" />}
      {/* The edge buttons follow the scroll position, which they learn of a frame
          after a focus move has scrolled the canvas (later on a busy machine). As Tab
          stops, Tab could land on one about to go and leave the focus on nothing;
          keyboards need none, as moving the focus scrolls the canvas. */}
      {edges.value.left && (
        <button
          type="button"
          class="edge left"
          tabIndex={-1}
          title="Show earlier pages"
          aria-label="Show earlier pages"
          onClick={() => scrollBy(-1)}
        >
          ‹
        </button>
      )}
      <div
        class="scroller"
        ref={(el) => {
          scroller.current = el;
          reg('scroller')(el);
        }}
        onScroll={() => {
          measure();
          measureBox(false);
        }}
        onWheel={onWheel}
        onPointerDown={onDown}
      >
        <div class="row" ref={rowRef} style={{ gap: `${pageGap}px` }}>
          {pages.map((items, page) => {
            const packedFull = packedPage(items, grid).overflow.length > 0;
            return (
              <div
                key={page}
                class={`page-col${l?.lifted && l.from === page ? ' lifted' : ''}`}
                style={{ transform: `translateX(${shiftFor(page, l, target, pitch)}px)` }}
              >
                <PageHeader
                  page={page}
                  empty={items.length === 0}
                  full={packedFull}
                  lift={l}
                  onLift={onLift}
                />
                <PageScreen page={page} items={items} m={m} s={s} drawn={isDrawn(page, items)} />
                {items.length === 0 && !dragging && <p class="note">Empty pages disappear when you apply.</p>}
              </div>
            );
          })}
          <div
            class={`add-col${overNew ? ' over' : ''}`}
            ref={reg('newpage')}
            style={{ width: `${overNew ? m.width * s : addColumnWidth}px`, height: `${m.height * s}px` }}
          >
            <button
              type="button"
              class="add-page"
              aria-label="Add a page"
              onClick={() => {
                if (store.doc.commit({ ops: [{ op: 'add_page' }], label: 'Add a page' }))
                  store.doc.revealPage(pages.length);
              }}
            >
              +
            </button>
            <span>{overNew ? 'Drop for a new page' : dragging ? 'New page' : 'Add a page'}</span>
          </div>
        </div>
        <Dock m={m} s={s} />
        {a && (
          <div
            class="area"
            style={{
              left: `${Math.min(a.x0, a.x1)}px`,
              top: `${Math.min(a.y0, a.y1)}px`,
              width: `${Math.abs(a.x1 - a.x0)}px`,
              height: `${Math.abs(a.y1 - a.y0)}px`,
            }}
          />
        )}
      </div>
      {edges.value.right && (
        <button
          type="button"
          class="edge right"
          tabIndex={-1}
          title="Show more pages"
          aria-label="Show more pages"
          onClick={() => scrollBy(1)}
        >
          ›
        </button>
      )}
    </div>
  );
}
