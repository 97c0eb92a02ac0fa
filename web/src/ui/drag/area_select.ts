// Selecting by a rectangle drawn from an empty spot of the canvas: every tile
// on the pages and in the Dock that the rectangle touches, added to the
// selection from before when a modifier was held.
import { signal } from '@preact/signals';
import type { EditorStore } from '../../store/store';
import type { PointerLike } from './controller';
import type { GestureEnv } from './page_lift';
import type { Boxes } from './targets';

export interface Area {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export class AreaSelect {
  readonly area = signal<Area | undefined>(undefined);
  #before: string[] = [];
  #unlisten: (() => void) | undefined;

  constructor(
    readonly store: EditorStore,
    readonly drag: { readonly press: unknown },
    readonly env: GestureEnv & { boxes: Pick<Boxes, 'canvasTiles'> },
  ) {}

  // True when the press starts a rectangle, so the page's own reaction to it
  // (text selection, a native drag) must not start.
  down(event: PointerLike): boolean {
    if (event.button !== 0 || this.drag.press) return false;
    const doc = this.store.doc;
    const add = event.shiftKey || event.metaKey || event.ctrlKey;
    this.#before = add ? [...doc.selection.value] : [];
    if (!add) doc.select([]);
    doc.closeFolder();
    this.area.value = { x0: event.clientX, y0: event.clientY, x1: event.clientX, y1: event.clientY };
    this.#unlisten?.();
    this.#unlisten = this.env.listen({ move: (e) => this.onMove(e), up: () => this.onUp() });
    return true;
  }

  onMove(event: Pick<PointerLike, 'clientX' | 'clientY'>): void {
    const a = this.area.value;
    if (!a) return;
    const next = { ...a, x1: event.clientX, y1: event.clientY };
    this.area.value = next;
    const [l, r] = [Math.min(next.x0, next.x1), Math.max(next.x0, next.x1)];
    const [t, b] = [Math.min(next.y0, next.y1), Math.max(next.y0, next.y1)];
    const hit: string[] = [];
    for (const { id, rect } of this.env.boxes.canvasTiles()) {
      if (rect.left + rect.width >= l && rect.left <= r && rect.top + rect.height >= t && rect.top <= b)
        hit.push(id);
    }
    this.store.doc.select([...new Set([...this.#before, ...hit])]);
  }

  onUp(): void {
    this.area.value = undefined;
    this.#unlisten?.();
    this.#unlisten = undefined;
  }
}
