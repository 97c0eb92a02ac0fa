// The drag gesture from the press to the landing: hover delays before a
// target is taken, the gap in the target's list, refusals on the ghost, and
// the edit on release. One drag at a time; every timer and frame callback
// checks that its own drag still runs.
import { batch, signal } from '@preact/signals';
import type { ItemView, Op } from '../../api/types';
import { intoFolderOps, mergeOps, moveOps, newPageOps } from '../../model/commands';
import { applyOpsLocally, ClientOpError, findItem, type ClientModel } from '../../model/ops';
import type { EditorStore } from '../../store/store';
import { itemTitle } from '../words';
import {
  candidate,
  dockZone,
  inside,
  margins,
  mergeAt,
  none,
  sameTarget,
  type Boxes,
  type DisplayEntry,
  type DragInfo,
  type Rect,
  type Scene,
  type Target,
} from './targets';

export const timing = {
  threshold: 5,
  position: 150,
  merge: 320,
  folderOpen: 900,
  folderClose: 380,
  recheck: 260,
  landing: 230,
  newFolderOpens: 220,
  edgeBand: 56,
};

export type Container =
  { in: 'dock' } | { in: 'page'; page: number } | { in: 'folder'; folder: string; page: number };

export interface PointerLike {
  clientX: number;
  clientY: number;
  button: number;
  pointerId: number;
  shiftKey: boolean;
  metaKey: boolean;
  ctrlKey: boolean;
  currentTarget?: EventTarget | null;
}

export interface DragEnv {
  boxes: Boxes;
  frame: (run: () => void) => void;
  reducedMotion: () => boolean;
  // Starts listening on the window for moves, release, cancel and keys.
  listen: (controller: DragController) => () => void;
  isMac: boolean;
}

interface Press {
  id: string;
  fromLibrary: boolean;
  x: number;
  y: number;
  pointerId: number;
  element: Element | undefined;
  shift: boolean;
  meta: boolean;
  started: boolean;
  grab: { x: number; y: number };
}

interface Pending {
  key: string;
  target: Target;
  timer: ReturnType<typeof setTimeout> | undefined;
}

export interface Ghost {
  x: number;
  y: number;
  w: number;
  h: number;
  landing?: Rect & { ok: boolean };
}

const isPosition = (t: Target) => t.t === 'page' || t.t === 'dock' || t.t === 'folder';

export class DragController {
  readonly active = signal(false);
  readonly dragIds = signal<ReadonlySet<string>>(new Set());
  readonly shown = signal<Target>(none);
  readonly merge = signal<Target | undefined>(undefined);
  readonly refusal = signal<string | undefined>(undefined);
  readonly over = signal<'library' | 'newpage' | undefined>(undefined);
  readonly ghost = signal<Ghost | undefined>(undefined);
  readonly info = signal<DragInfo | undefined>(undefined);

  press: Press | undefined;
  model: ClientModel | undefined;
  pending: Pending | undefined;
  folderTimer: ReturnType<typeof setTimeout> | undefined;
  closeTimer: ReturnType<typeof setTimeout> | undefined;
  last = { x: 0, y: 0 };
  private run = 0;
  private unlisten: (() => void) | undefined;

  constructor(
    readonly store: EditorStore,
    readonly env: DragEnv,
  ) {}

  // True while this run of the drag is the one going on.
  private alive(run: number): boolean {
    return this.run === run && this.press !== undefined;
  }

  down(event: PointerLike, id: string, fromLibrary: boolean): void {
    if (event.button !== 0 || this.press) return;
    const element = (event.currentTarget ?? undefined) as Element | undefined;
    this.run++;
    this.press = {
      id,
      fromLibrary,
      x: event.clientX,
      y: event.clientY,
      pointerId: event.pointerId,
      element,
      shift: event.shiftKey,
      meta: event.metaKey || event.ctrlKey,
      started: false,
      grab: { x: 0, y: 0 },
    };
    this.last = { x: event.clientX, y: event.clientY };
    this.unlisten = this.env.listen(this);
  }

  onMove(event: Pick<PointerLike, 'clientX' | 'clientY'>): void {
    const press = this.press;
    if (!press) return;
    this.last = { x: event.clientX, y: event.clientY };
    if (!press.started) {
      if (Math.hypot(event.clientX - press.x, event.clientY - press.y) < timing.threshold) return;
      if (!this.begin()) return;
    }
    this.evaluate();
  }

  private begin(): boolean {
    const press = this.press!;
    const store = this.store;
    const model = store.doc.view.value;
    if (!model || !store.doc.grid.value) return false;
    let ids: string[];
    let items: ItemView[];
    const selection = store.doc.selection.value;
    if (press.fromLibrary) {
      ids = selection.has(press.id)
        ? model.library.filter((a) => selection.has(a.id)).map((a) => a.id)
        : [press.id];
      ids = [press.id, ...ids.filter((id) => id !== press.id)];
      items = ids.map((id) => {
        const app = model.library.find((a) => a.id === id);
        return { id, kind: 'app', name: app?.name ?? id, bundle_id: id, slots: 1 };
      });
    } else {
      if (selection.has(press.id) && selection.size > 1) {
        const ordered = layoutOrder(model).filter((id) => selection.has(id) && id !== press.id);
        ids = [press.id, ...ordered];
      } else {
        ids = [press.id];
        store.doc.select([press.id]);
      }
      items = ids.map((id) => findItem(model.layout, id)?.item).filter((item) => item !== undefined);
      if (items.length !== ids.length) return false;
    }
    press.started = true;
    this.model = model;
    const s = store.chrome.scale.value;
    const tileBox = press.fromLibrary ? undefined : this.env.boxes.tile(press.id);
    let ghost: Ghost;
    if (tileBox) {
      press.grab = { x: press.x - tileBox.left, y: press.y - tileBox.top };
      ghost = { x: tileBox.left, y: tileBox.top, w: tileBox.width, h: tileBox.height };
    } else {
      const icon = metricsOf(store).icon * s;
      press.grab = { x: icon / 2, y: icon / 2 };
      ghost = { x: press.x - icon / 2, y: press.y - icon / 2, w: icon, h: icon };
    }
    batch(() => {
      this.info.value = { ids, items, fromLibrary: press.fromLibrary };
      this.dragIds.value = new Set(ids);
      this.shown.value = press.fromLibrary ? none : ownPlace(items[0]!);
      this.merge.value = undefined;
      this.refusal.value = undefined;
      this.over.value = undefined;
      this.ghost.value = ghost;
      this.active.value = true;
    });
    try {
      (press.element as HTMLElement | undefined)?.setPointerCapture?.(press.pointerId);
    } catch {
      // A pointer that is already gone cannot be captured; the window still hears it.
    }
    const run = this.run;
    const tick = () => {
      if (!this.alive(run) || !this.active.value) return;
      this.place();
      this.autoScroll();
      this.env.frame(tick);
    };
    this.env.frame(tick);
    return true;
  }

  private place(): void {
    const ghost = this.ghost.value;
    const press = this.press;
    if (!ghost || !press || ghost.landing) return;
    const x = this.last.x - press.grab.x;
    const y = this.last.y - press.grab.y;
    if (x !== ghost.x || y !== ghost.y) this.ghost.value = { ...ghost, x, y };
  }

  scene(): Scene | undefined {
    const store = this.store;
    const model = store.doc.view.value;
    const grid = store.doc.grid.value;
    const info = this.info.value;
    if (!model || !grid || !info) return undefined;
    const pending = this.pending?.target;
    return {
      model,
      grid,
      metrics: metricsOf(store),
      scale: store.chrome.scale.value,
      openFolder: store.doc.openFolder.value,
      info,
      currentFolder: pending?.t === 'folder' ? pending : this.shown.value,
      boxes: this.env.boxes,
      pageList: (page) => this.displayList({ in: 'page', page }, model.layout.pages[page] ?? []),
    };
  }

  // Runs the hover delays; at release (final) only gives the target.
  evaluate(final = false): Target {
    const scene = this.scene();
    if (!scene) return none;
    const { x, y } = this.last;
    const run = this.run;
    const folder = this.store.doc.openFolder.value;
    if (folder !== undefined && !inside(this.env.boxes.rect('panel'), x, y, margins.panel)) {
      this.closeTimer ??= setTimeout(() => {
        this.closeTimer = undefined;
        if (!this.alive(run) || this.store.doc.openFolder.value !== folder) return;
        this.store.doc.closeFolder();
        if (this.shown.value.t === 'folder') this.shown.value = this.ownShown();
        this.evaluate();
      }, timing.folderClose);
    } else if (this.closeTimer !== undefined) {
      clearTimeout(this.closeTimer);
      this.closeTimer = undefined;
    }
    const found = candidate(scene, x, y);
    batch(() => {
      this.over.value = found.over;
      this.refusal.value = found.refusal;
    });
    if (final) return found.target;
    const target = found.target;
    const key = JSON.stringify(target);
    const settled = this.merge.value ?? this.shown.value;
    if (key === JSON.stringify(settled)) {
      this.cancelPending();
      return target;
    }
    if (this.pending?.key === key) return target;
    this.cancelPending();
    const delay = target.t === 'merge' ? timing.merge : isPosition(target) ? timing.position : 0;
    if (delay === 0) {
      this.fire(target);
      return target;
    }
    const pending: Pending = { key, target, timer: undefined };
    pending.timer = setTimeout(() => {
      if (!this.alive(run) || this.pending !== pending) return;
      this.pending = undefined;
      this.fire(target);
    }, delay);
    this.pending = pending;
    return target;
  }

  private cancelPending(): void {
    if (this.pending?.timer !== undefined) clearTimeout(this.pending.timer);
    this.pending = undefined;
  }

  private ownShown(): Target {
    const info = this.info.value;
    if (!info || info.fromLibrary) return none;
    const item = this.model && findItem(this.model.layout, info.ids[0]!)?.item;
    return item ? ownPlace(item) : none;
  }

  private fire(target: Target): void {
    const run = this.run;
    if (target.t === 'merge') {
      this.merge.value = target;
      if (target.into !== 'folder') return;
      clearTimeout(this.folderTimer);
      this.folderTimer = setTimeout(() => {
        if (!this.alive(run) || !sameTarget(this.merge.value, target)) return;
        batch(() => {
          this.store.doc.openFolderPanel(target.id);
          this.merge.value = undefined;
          this.shown.value = { t: 'folder', folder: target.id, page: 0, index: 0 };
        });
        this.folderTimer = setTimeout(() => {
          if (this.alive(run)) this.evaluate();
        }, timing.recheck);
      }, timing.folderOpen);
      return;
    }
    if (isPosition(target)) {
      batch(() => {
        this.shown.value = target;
        this.merge.value = undefined;
      });
    } else if (target.t === 'none') {
      batch(() => {
        this.shown.value = this.ownShown();
        this.merge.value = undefined;
      });
    }
  }

  // The container's items without the dragged ones, and gap slots where the
  // dragged items would land when the target shown is this container.
  displayList(container: Container, items: readonly ItemView[]): DisplayEntry[] {
    const ids = this.dragIds.value;
    const list: DisplayEntry[] = items
      .filter((item) => !ids.has(item.id))
      .map((item) => ({ item, gap: false }));
    const shown = this.shown.value;
    const info = this.info.value;
    if (!info || !this.active.value) return list;
    const here =
      (shown.t === 'dock' && container.in === 'dock') ||
      (shown.t === 'page' && container.in === 'page' && shown.page === container.page) ||
      (shown.t === 'folder' &&
        container.in === 'folder' &&
        shown.folder === container.folder &&
        shown.page === container.page);
    if (!here || !('index' in shown)) return list;
    const at = Math.min(shown.index, list.length);
    list.splice(at, 0, ...info.items.map((item) => ({ item, gap: true })));
    return list;
  }

  autoScroll(): void {
    const rect = this.env.boxes.rect('scroller');
    const { x, y } = this.last;
    if (!rect || y < rect.top || y > rect.top + rect.height) return;
    const band = timing.edgeBand;
    const left = rect.left;
    const right = rect.left + rect.width;
    let dx = 0;
    if (x <= left + band && x >= left - 40) dx = -Math.ceil(((left + band - x) / band) * 18);
    else if (x >= right - band && x <= right + 10) dx = Math.ceil(((x - (right - band)) / band) * 18);
    if (dx === 0) return;
    this.env.boxes.scroll(dx);
    this.evaluate();
  }

  onUp(): void {
    const press = this.press;
    if (!press) {
      this.cleanup();
      return;
    }
    if (!press.started) {
      const { id, fromLibrary, shift, meta } = press;
      this.cleanup();
      this.click(id, { shift, meta }, fromLibrary);
      return;
    }
    let target = this.evaluate(true);
    let refusal = this.refusal.value;
    const merge = this.merge.value;
    if (target.t === 'merge' && !sameTarget(target, merge)) {
      target = this.shown.value;
      refusal = undefined;
    } else if (merge && target.t !== 'merge') {
      const scene = this.scene();
      if (scene && sameTarget(mergeAt(scene, this.last.x, this.last.y), merge)) {
        target = merge;
        refusal = undefined;
      }
    }
    if (refusal) {
      this.store.chrome.toast(refusal, 'warn');
      this.land(false, target);
      return;
    }
    this.land(this.drop(target), target);
  }

  // Commits the target's edit when it changes the model; true when it did.
  private drop(target: Target): boolean {
    const store = this.store;
    const model = store.doc.view.value;
    const info = this.info.value;
    if (!model || !info || target.t === 'none') return false;
    const ops = this.opsFor(target);
    if (ops.length === 0 || !changesModel(model, ops)) return false;
    if (!store.doc.commit({ ops, label: this.labelFor(target) })) return false;
    if (target.t === 'merge' && target.into === 'new') {
      const inner = store.doc.item(target.id)?.place;
      const folder = inner?.in === 'folder' ? inner.folder : undefined;
      if (folder) {
        store.doc.select([folder]);
        setTimeout(() => {
          if (store.doc.item(folder)?.kind !== 'folder' || this.active.value) return;
          store.doc.openFolderPanel(folder, { nameIt: true });
        }, timing.newFolderOpens);
      }
    } else if (target.t === 'library') {
      store.doc.select([]);
    }
    return true;
  }

  opsFor(target: Target): Op[] {
    const model = this.store.doc.view.value;
    const info = this.info.value;
    const grid = this.store.doc.grid.value;
    if (!model || !info || !grid) return [];
    const lib = new Set(info.fromLibrary ? info.ids : []);
    switch (target.t) {
      case 'page':
        return moveOps(model, info.ids, { in: 'page', page: target.page, index: target.index }, lib);
      case 'dock':
        return moveOps(model, info.ids, { in: 'dock', index: target.index }, lib);
      case 'folder':
        return moveOps(
          model,
          info.ids,
          { in: 'folder', folder: target.folder, page: target.page, index: target.index },
          lib,
        );
      case 'newpage':
        return newPageOps(model, info.ids, lib);
      case 'merge':
        return target.into === 'folder'
          ? intoFolderOps(model, target.id, info.ids, grid.folder_columns * grid.folder_rows, lib)
          : mergeOps(model, target.id, info.ids, lib);
      case 'library':
        return info.ids.map((id) => ({ op: 'send_to_library', app: id }));
      case 'none':
        return [];
    }
  }

  labelFor(target: Target): string {
    const info = this.info.value;
    if (!info) return '';
    const name =
      info.items.length === 1 ? itemTitle(info.items[0]!, this.store.doc) : `${info.items.length} items`;
    if (target.t === 'merge') return target.into === 'new' ? 'Make a folder' : `Move ${name} into a folder`;
    if (target.t === 'library') return `Send ${name} to the App Library`;
    if (target.t === 'newpage') return `Move ${name} to a new page`;
    return info.fromLibrary ? `Add ${name}` : `Move ${name}`;
  }

  land(ok: boolean, target: Target): void {
    const ghost = this.ghost.value;
    if (!ghost || this.env.reducedMotion()) {
      this.cleanup();
      return;
    }
    const run = this.run;
    this.active.value = false;
    this.cancelPending();
    this.env.frame(() => {
      if (!this.alive(run)) return;
      const rect = this.landingRect(ok, target);
      if (rect) this.ghost.value = { ...ghost, landing: { ...rect, ok } };
      setTimeout(() => {
        if (this.run === run) this.cleanup();
      }, timing.landing);
    });
  }

  private landingRect(ok: boolean, target: Target): Rect | undefined {
    const info = this.info.value;
    const boxes = this.env.boxes;
    if (!info) return undefined;
    const first = info.ids[0]!;
    if (ok && target.t === 'merge') return boxes.tile(target.id);
    if (ok && target.t === 'library') {
      const panel = boxes.rect('library');
      return panel && { left: panel.left + panel.width / 2 - 20, top: panel.top + 80, width: 40, height: 40 };
    }
    return boxes.tile(info.fromLibrary && !ok ? `lib:${first}` : first);
  }

  click(id: string, mods: { shift: boolean; meta: boolean }, fromLibrary: boolean): void {
    const store = this.store;
    if (mods.shift || mods.meta) {
      store.doc.select([id], 'toggle');
      return;
    }
    batch(() => {
      store.doc.focus(id);
      store.doc.select([id]);
      if (!fromLibrary && store.doc.item(id)?.kind === 'folder') store.doc.openFolderPanel(id);
    });
  }

  onCancel(): void {
    if (this.press?.started && this.active.value) this.land(false, none);
    else this.cleanup();
  }

  // Escape during a drag lands back; the key goes no further.
  onKey(event: { key: string; preventDefault(): void; stopPropagation(): void }): void {
    if (event.key !== 'Escape' || !this.press?.started) return;
    event.preventDefault();
    event.stopPropagation();
    if (this.active.value) this.land(false, none);
  }

  isDragged(id: string): boolean {
    return this.dragIds.value.has(id);
  }

  cleanup(): void {
    this.cancelPending();
    clearTimeout(this.folderTimer);
    clearTimeout(this.closeTimer);
    this.folderTimer = undefined;
    this.closeTimer = undefined;
    this.unlisten?.();
    this.unlisten = undefined;
    const press = this.press;
    try {
      (press?.element as HTMLElement | undefined)?.releasePointerCapture?.(press!.pointerId);
    } catch {
      // Capture ends by itself with the pointer.
    }
    this.press = undefined;
    this.model = undefined;
    this.run++;
    batch(() => {
      this.active.value = false;
      this.info.value = undefined;
      this.dragIds.value = new Set();
      this.shown.value = none;
      this.merge.value = undefined;
      this.refusal.value = undefined;
      this.over.value = undefined;
      this.ghost.value = undefined;
    });
  }
}

export function metricsOf(store: EditorStore) {
  return store.doc.metrics.value;
}

function ownPlace(item: ItemView): Target {
  const place = item.place;
  if (place?.in === 'dock') return { t: 'dock', index: place.index };
  if (place?.in === 'page') return { t: 'page', page: place.page, index: place.index };
  if (place?.in === 'folder')
    return { t: 'folder', folder: place.folder, page: place.page, index: place.index };
  return none;
}

// Pages with their folder contents, then the Dock.
export function layoutOrder(model: ClientModel): string[] {
  const ids: string[] = [];
  const add = (list: readonly ItemView[]) => {
    for (const item of list) {
      ids.push(item.id);
      for (const page of item.pages ?? []) add(page);
    }
  };
  for (const page of model.layout.pages) add(page);
  add(model.layout.dock);
  return ids;
}

// The Dock's and pages' ids, names and folder nesting.
function shape(model: ClientModel): string {
  const of = (list: readonly ItemView[]): unknown[] =>
    list.map((item) => [item.id, item.name, (item.pages ?? []).map(of)]);
  return JSON.stringify([of(model.layout.dock), model.layout.pages.map(of)]);
}

export function changesModel(model: ClientModel, ops: readonly Op[]): boolean {
  try {
    return shape(applyOpsLocally(model, ops)) !== shape(model);
  } catch (error) {
    if (error instanceof ClientOpError) return true;
    throw error;
  }
}

export { dockZone };
