// The finder: find an item, an App Library app or a page, or, in move mode,
// choose where the items go.
import { batch } from '@preact/signals';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { ItemView } from '../../api/types';
import { moveTo } from '../../store/edits';
import type { EditorStore } from '../../store/store';
import { useEditor } from '../canvas/context';
import { itemTitle } from '../words';
import { findRows, moveRows, type FindRow, type MoveRow } from './finder_rows';
import { Sheet } from './sheet';

const folderOpenMs = 260;

function show(store: EditorStore, row: FindRow): void {
  const target = row.target;
  if (target.kind === 'page') {
    store.chrome.closeFinder();
    store.doc.revealPage(target.page);
    return;
  }
  if (target.kind === 'library') {
    store.chrome.moveInFinder([target.id]);
    return;
  }
  const folder = target.folder;
  batch(() => {
    if (folder) store.doc.openFolderPanel(folder);
    store.doc.select([target.id]);
    store.doc.focus(target.id);
  });
  store.chrome.closeFinder();
  if (folder) setTimeout(() => store.doc.revealItem(target.id), folderOpenMs);
  else store.doc.revealItem(target.id);
}

function movingItems(store: EditorStore, ids: readonly string[]) {
  const view = store.doc.view.value;
  const fromLibrary = new Set<string>();
  const items: ItemView[] = [];
  for (const id of ids) {
    const item = store.doc.item(id);
    if (item) {
      items.push(item);
      continue;
    }
    const app = view?.library.find((entry) => entry.id === id);
    if (app) {
      fromLibrary.add(id);
      items.push({ id, kind: 'app', name: app.name, bundle_id: id });
    }
  }
  return { items, fromLibrary };
}

export function FinderSheet() {
  const { store } = useEditor();
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const move = store.chrome.finderMove.value;
  const view = store.doc.view.value;
  const grid = store.doc.grid.value;
  useEffect(() => {
    setActive(0);
  }, [query, move?.join('\n')]);
  // As the sheet's own focus: before a key typed next can go elsewhere.
  useLayoutEffect(() => field.current?.focus(), [move === undefined]);
  // Closing by any way (Escape on a button, Cmd+K) ends move mode too.
  useEffect(() => () => store.chrome.endFinderMove(), []);
  if (!view || !grid) return null;

  const moving = move ? movingItems(store, move) : undefined;
  const rows: (FindRow | MoveRow)[] = moving
    ? moveRows(view, grid, store.doc, moving.items, moving.fromLibrary.size > 0, query)
    : findRows(view, store.doc, query);
  const current = Math.min(active, Math.max(0, rows.length - 1));

  const toMove = (ids: string[]) => {
    setQuery('');
    store.chrome.moveInFinder(ids);
  };
  const back = () => {
    setQuery('');
    store.chrome.endFinderMove();
  };
  const choose = (row: FindRow | MoveRow | undefined) => {
    if (!row) return;
    if ('destination' in row) {
      if (row.refusal || !moving) return;
      if (moveTo(store, move!, row.destination, moving.fromLibrary) === undefined) store.chrome.closeFinder();
      return;
    }
    if (row.target.kind === 'library') setQuery('');
    show(store, row);
  };
  const movable = (row: FindRow | MoveRow | undefined) =>
    row && 'target' in row && row.target.kind !== 'page' ? row.target.id : undefined;

  const onKeyDown = (e: KeyboardEvent) => {
    const row = rows[current];
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (rows.length === 0) return;
      const step = e.key === 'ArrowDown' ? 1 : -1;
      setActive((current + step + rows.length) % rows.length);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const id = movable(row);
      if ((e.metaKey || e.ctrlKey) && id) toMove([id]);
      else choose(row);
    } else if (e.key === 'Tab' && !moving) {
      const id = movable(row);
      if (!id) return;
      e.preventDefault();
      toMove([id]);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      if (moving) back();
      else store.chrome.closeFinder();
    } else if (e.key === 'Backspace' && moving && query === '') {
      e.preventDefault();
      back();
    }
  };

  const name =
    moving &&
    (moving.items.length === 1 ? itemTitle(moving.items[0]!, store.doc) : `${moving.items.length} items`);
  const listId = 'finder-rows';
  return (
    <Sheet
      title={moving ? 'Move to' : 'Find'}
      class="finder"
      onClose={() => store.chrome.closeFinder()}
      initialFocus="input"
    >
      <div class="finder-field">
        {moving && <span class="chip">Move {name} to</span>}
        <input
          ref={field}
          type="text"
          role="combobox"
          aria-expanded="true"
          aria-controls={listId}
          aria-activedescendant={rows.length > 0 ? `finder-row-${current}` : undefined}
          aria-label={moving ? 'Page, folder, Dock…' : 'Find an app, folder or page'}
          placeholder={moving ? 'Page, folder, Dock…' : 'Find an app, folder or page'}
          autocomplete="off"
          spellcheck={false}
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
          onKeyDown={onKeyDown}
        />
      </div>
      <ul class="finder-rows" id={listId} role="listbox" aria-label={moving ? 'Destinations' : 'Results'}>
        {rows.map((row, i) => {
          const refused = 'refusal' in row && row.refusal !== undefined;
          return (
            <li
              key={row.key}
              id={`finder-row-${i}`}
              role="option"
              aria-selected={i === current}
              aria-disabled={refused || undefined}
              class={`finder-row${i === current ? ' active' : ''}${refused ? ' refused' : ''}`}
              onPointerMove={() => i !== current && setActive(i)}
              onClick={() => choose(row)}
            >
              <span class="title">{row.title}</span>
              <span class="sub">{'refusal' in row && row.refusal ? row.refusal : row.description}</span>
            </li>
          );
        })}
      </ul>
      {rows.length === 0 && <p class="empty">Nothing matches “{query}”.</p>}
      <footer class="finder-keys" aria-hidden="true">
        <span>
          <kbd>↑↓</kbd> Choose
        </span>
        <span>
          <kbd>↵</kbd> {moving ? 'Move' : 'Show'}
        </span>
        {!moving && (
          <span>
            <kbd>Tab</kbd> Move to…
          </span>
        )}
        <span>
          <kbd>esc</kbd> {moving ? 'Back' : 'Close'}
        </span>
      </footer>
    </Sheet>
  );
}
