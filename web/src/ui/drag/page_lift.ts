// Reordering pages by a page's header: the header follows the pointer once
// it has moved past a few pixels, and the release moves the page to the place
// it is nearest to, in whole page widths.
import { signal } from '@preact/signals';
import type { EditorStore } from '../../store/store';
import type { PointerLike } from './controller';

export interface Lift {
  from: number;
  startX: number;
  dx: number;
  lifted: boolean;
  pointerId: number;
}

export interface PointerHandlers {
  move(event: Pick<PointerLike, 'clientX' | 'clientY'>): void;
  up(): void;
  // A gesture without it ignores pointercancel.
  cancel?(): void;
}

export interface GestureEnv {
  // Starts listening on the window for the pointer; returns the stop.
  listen(handlers: PointerHandlers): () => void;
}

// The row's size while the page is lifted: one page's width with the gap,
// and the number of pages.
export interface Row {
  pitch: number;
  pages: number;
}

const liftPx = 4;

export function liftTarget(lift: Lift, row: Row): number {
  return Math.max(0, Math.min(row.pages - 1, Math.round(lift.from + lift.dx / row.pitch)));
}

export class PageLift {
  readonly lift = signal<Lift | undefined>(undefined);
  #row: Row = { pitch: 1, pages: 0 };
  #unlisten: (() => void) | undefined;

  constructor(
    readonly store: EditorStore,
    readonly drag: { readonly press: unknown },
    readonly env: GestureEnv,
  ) {}

  down(event: PointerLike, page: number, row: Row): void {
    if (event.button !== 0 || this.drag.press) return;
    this.#stop();
    this.#row = row;
    this.lift.value = { from: page, startX: event.clientX, dx: 0, lifted: false, pointerId: event.pointerId };
    this.#unlisten = this.env.listen({
      move: (e) => this.onMove(e),
      up: () => this.onUp(),
      cancel: () => this.onCancel(),
    });
  }

  onMove(event: Pick<PointerLike, 'clientX'>): void {
    const l = this.lift.value;
    if (!l) return;
    const dx = event.clientX - l.startX;
    this.lift.value = { ...l, dx, lifted: l.lifted || Math.abs(dx) > liftPx };
  }

  onUp(): void {
    this.#stop();
    const l = this.lift.value;
    this.lift.value = undefined;
    if (!l?.lifted) return;
    const to = liftTarget(l, this.#row);
    if (to !== l.from)
      this.store.doc.commit({
        ops: [{ op: 'move_page', from: l.from, to }],
        label: `Move page ${l.from + 1}`,
      });
  }

  onCancel(): void {
    this.lift.value = undefined;
    this.#stop();
  }

  #stop(): void {
    this.#unlisten?.();
    this.#unlisten = undefined;
  }
}
