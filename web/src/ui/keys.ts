// The page's one key handler. Nothing happens during a drag; text fields
// keep their keys except the finder's.
import { nextFocus, type Direction } from '../model/metrics';
import { moveTo, nudge } from '../store/edits';
import type { EditorStore } from '../store/store';
import type { DragController } from './drag/controller';
import { itemTitle } from './words';

export interface KeyLike {
  key: string;
  code?: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  target: EventTarget | null;
  preventDefault(): void;
}

const arrows: Record<string, Direction> = {
  ArrowLeft: 'left',
  ArrowRight: 'right',
  ArrowUp: 'up',
  ArrowDown: 'down',
};

function inTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  return /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName) || el.isContentEditable === true;
}

const isWidget = (kind: string | undefined) => kind === 'widget' || kind === 'stack';

// The confirmation before widgets are removed; they cannot come back from here.
export function removeWidgetsText(names: string[], noun: string): string {
  const what =
    names.length === 1 ? `the ${names[0]} widget` : `${names.length} widgets (${names.join(', ')})`;
  return `Remove ${what}? Widgets can only be added back on the ${noun} itself, not from here or from a backup.`;
}

export function deleteSelection(store: EditorStore): void {
  const ids =
    store.doc.selection.value.size > 0
      ? [...store.doc.selection.value]
      : store.doc.focusId.value
        ? [store.doc.focusId.value]
        : [];
  const items = ids.map((id) => store.doc.item(id)).filter((item) => item !== undefined);
  const widgets = items.filter((item) => isWidget(item.kind));
  const others = items.filter((item) => !isWidget(item.kind));
  if (widgets.length > 0) {
    const names = widgets.map((w) => itemTitle(w, store.doc));
    if (store.deps.confirm(removeWidgetsText(names, store.doc.noun.value)))
      store.doc.commit({
        ops: widgets.map((w) => ({ op: 'remove_widget', widget: w.id })),
        label: widgets.length === 1 ? 'Remove a widget' : 'Remove widgets',
      });
  }
  if (others.length > 0)
    moveTo(
      store,
      others.map((item) => item.id),
      { in: 'library' },
    );
}

function focusTile(id: string): void {
  const tile = document.querySelector<HTMLElement>(`[data-tile="${CSS.escape(id)}"]`);
  tile?.focus();
  tile?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function moveFocus(store: EditorStore, dir: Direction): void {
  const from = store.doc.focusId.value;
  const scope = store.doc.openFolder.value
    ? document.querySelector('.folder-panel')
    : document.querySelector('.scroller');
  const tiles = [...(scope?.querySelectorAll<HTMLElement>('[data-tile]') ?? [])].map((el) => ({
    id: el.dataset.tile!,
    box: el.getBoundingClientRect(),
  }));
  const current = tiles.find((t) => t.id === from);
  if (!current) {
    const first = tiles[0];
    if (first) {
      store.doc.focus(first.id);
      focusTile(first.id);
    }
    return;
  }
  const next = nextFocus(current.box, tiles, dir);
  if (!next) return;
  store.doc.focus(next.id);
  focusTile(next.id);
}

export function onKey(store: EditorStore, drag: DragController, e: KeyLike): void {
  if (drag.press) return;
  const mod = e.metaKey || e.ctrlKey;
  const key = e.key;
  const lower = key.toLowerCase();
  const layout = store.doc.view.value;
  if (mod && lower === 'k') {
    if (!store.doc.read.value) return;
    e.preventDefault();
    if (store.chrome.sheet.value === 'finder') store.chrome.closeFinder();
    else store.chrome.openSheet('finder');
    return;
  }
  if (inTextField(e.target)) return;
  if (mod && lower === 'z' && !e.shiftKey) {
    e.preventDefault();
    if (store.chrome.sheet.value !== 'apply') store.doc.undo();
    return;
  }
  if (mod && ((lower === 'z' && e.shiftKey) || lower === 'y')) {
    e.preventDefault();
    if (store.chrome.sheet.value !== 'apply') store.doc.redo();
    return;
  }
  if (mod && (key === '=' || key === '+')) {
    e.preventDefault();
    store.chrome.setZoom(store.chrome.scale.value + 0.1);
    return;
  }
  if (mod && (key === '-' || key === '−')) {
    e.preventDefault();
    store.chrome.setZoom(store.chrome.scale.value - 0.1);
    return;
  }
  if (mod && key === '0') {
    e.preventDefault();
    store.chrome.zoomToFit();
    return;
  }
  if (mod && key === 'Enter') {
    e.preventDefault();
    if (store.doc.changeCount.value > 0) store.chrome.openSheet('review');
    return;
  }
  if (key === 'Escape') {
    const sheet = store.chrome.sheet.value;
    if (sheet === 'apply') {
      if (!store.device.run.value?.running) store.closeRun();
    } else if (sheet) store.chrome.closeSheet();
    else if (store.doc.openFolder.value) store.doc.closeFolder();
    else store.doc.select([]);
    return;
  }
  if (store.chrome.sheet.value || !layout) return;
  if (key === '?' || (key === '/' && e.shiftKey)) {
    e.preventDefault();
    store.chrome.openSheet('shortcuts');
    return;
  }
  if (mod && lower === 'a') {
    e.preventDefault();
    store.doc.select([...layout.layout.dock, ...layout.layout.pages.flat()].map((item) => item.id));
    return;
  }
  const dir = arrows[key];
  const focused = store.doc.focusId.value;
  if (dir) {
    e.preventDefault();
    if (e.altKey && focused) {
      const item = store.doc.item(focused);
      const grid = store.doc.grid.value;
      if (!item || !grid) return;
      const columns = item.place?.in === 'folder' ? grid.folder_columns : grid.columns;
      const delta = dir === 'left' ? -1 : dir === 'right' ? 1 : dir === 'up' ? -columns : columns;
      if (nudge(store, focused, delta)) requestAnimationFrame(() => focusTile(focused));
      return;
    }
    moveFocus(store, dir);
    return;
  }
  if (key === 'Enter' && focused && store.doc.item(focused)?.kind === 'folder') {
    e.preventDefault();
    store.doc.openFolderPanel(focused);
    return;
  }
  if (key === ' ' && focused) {
    e.preventDefault();
    store.doc.select([focused], 'toggle');
    return;
  }
  if ((key === 'Backspace' || key === 'Delete') && (store.doc.selection.value.size > 0 || focused)) {
    e.preventDefault();
    deleteSelection(store);
    return;
  }
  if (lower === 'm' && !mod && !e.altKey && !e.shiftKey) {
    const ids =
      store.doc.selection.value.size > 0 ? [...store.doc.selection.value] : focused ? [focused] : [];
    if (ids.length === 0) return;
    e.preventDefault();
    store.chrome.openFinderToMove(ids);
  }
}
