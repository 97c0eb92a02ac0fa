// The gestures' view of the real page: registered elements, window
// listeners that hear the pointer before anything else, and animation frames.
import type { DragController, DragEnv } from './controller';
import type { GestureEnv, PointerHandlers } from './page_lift';
import type { Boxes, Rect } from './targets';

const elements = new Map<string, Element>();

// A ref callback that registers an element under a key while it is mounted.
export function reg(key: string) {
  return (element: Element | null) => {
    if (element) elements.set(key, element);
    else if (elements.get(key) && !elements.get(key)!.isConnected) elements.delete(key);
  };
}

export function registered(key: string): Element | undefined {
  const element = elements.get(key);
  return element?.isConnected ? element : undefined;
}

const box = (element: Element | undefined): Rect | undefined => {
  if (!element) return undefined;
  const r = element.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
};

export const domBoxes: Boxes = {
  rect: (key) => box(registered(key)),
  dockTiles: () =>
    [...(registered('dock')?.querySelectorAll<HTMLElement>('[data-dock-id]') ?? [])].map((el) => ({
      id: el.dataset.dockId!,
      rect: box(el)!,
    })),
  canvasTiles: () =>
    [...(registered('scroller')?.querySelectorAll<HTMLElement>('[data-tile]') ?? [])].map((el) => ({
      id: el.dataset.tile!,
      rect: box(el)!,
    })),
  tile: (id) => box(registered(`tile:${id}`)),
  scroll: (dx) => registered('scroller')?.scrollBy({ left: dx }),
};

export const prefersReducedMotion = () =>
  typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

export const isMacLike = () => /Mac|iPhone|iPad|iPod/.test(navigator.platform || navigator.userAgent);

export function domEnv(): DragEnv {
  return {
    boxes: domBoxes,
    frame: (run) => void requestAnimationFrame(run),
    reducedMotion: prefersReducedMotion,
    isMac: isMacLike(),
    listen: (drag: DragController) => {
      const move = (e: PointerEvent) => drag.onMove(e);
      const up = () => drag.onUp();
      const cancel = () => drag.onCancel();
      const key = (e: KeyboardEvent) => drag.onKey(e);
      window.addEventListener('pointermove', move, true);
      window.addEventListener('pointerup', up, true);
      window.addEventListener('pointercancel', cancel, true);
      window.addEventListener('keydown', key, true);
      document.documentElement.classList.add('dragging');
      return () => {
        window.removeEventListener('pointermove', move, true);
        window.removeEventListener('pointerup', up, true);
        window.removeEventListener('pointercancel', cancel, true);
        window.removeEventListener('keydown', key, true);
        document.documentElement.classList.remove('dragging');
      };
    },
  };
}

// The page lift's and the area selection's window listeners.
export const domGestureEnv: GestureEnv = {
  listen: (handlers: PointerHandlers) => {
    const move = (e: PointerEvent) => handlers.move(e);
    const up = () => handlers.up();
    const cancel = handlers.cancel && (() => handlers.cancel!());
    window.addEventListener('pointermove', move, true);
    window.addEventListener('pointerup', up, true);
    if (cancel) window.addEventListener('pointercancel', cancel, true);
    return () => {
      window.removeEventListener('pointermove', move, true);
      window.removeEventListener('pointerup', up, true);
      if (cancel) window.removeEventListener('pointercancel', cancel, true);
    };
  },
};
