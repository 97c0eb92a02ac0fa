// The open folder over the canvas: its name, its pages (and a new page while
// dragging), the count, and the buttons to remove it or close it.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { folderScale } from '../../model/metrics';
import { reg } from '../drag/dom';
import { itemTitle, tileLabel } from '../words';
import { useEditor } from './context';
import { Icon } from './tile';

export const maxFolderName = 64;

export function FolderPanel() {
  const { store, drag } = useEditor();
  const id = store.doc.openFolder.value;
  const folder = id ? store.doc.item(id) : undefined;
  const grid = store.doc.grid.value;
  const input = useRef<HTMLInputElement>(null);
  const panel = useRef<HTMLDivElement | null>(null);
  const [name, setName] = useState(folder?.name ?? '');
  useEffect(() => setName(folder?.name ?? ''), [id, folder?.name]);
  // Straight after the render, so the first key typed goes into the name.
  useLayoutEffect(() => {
    if (id && store.doc.takeNameOnOpen()) {
      input.current?.focus();
      input.current?.select();
    }
  }, [id]);
  if (!id || !folder || folder.kind !== 'folder' || !grid) return null;
  const pages = folder.pages ?? [];
  const dragging = drag.active.value;
  const shownPages = dragging ? [...pages, []] : pages;
  const scale = folderScale(window.innerWidth, pages.length, grid.folder_columns);
  const capacity = grid.folder_columns * grid.folder_rows;
  const count = pages.reduce((n, p) => n + p.length, 0);
  const save = () => {
    const next = name.trim().slice(0, maxFolderName);
    if (next === '') setName(folder.name);
    else if (next !== folder.name) store.doc.renameFolder(id, next);
  };
  const close = () => {
    save();
    store.doc.closeFolder();
  };
  return (
    <div
      class="folder-dim"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget && !dragging) close();
      }}
    >
      <div
        class="folder-panel"
        ref={(el) => {
          panel.current = el;
          reg('panel')(el);
        }}
        role="dialog"
        aria-label={itemTitle(folder, store.doc)}
        tabIndex={-1}
      >
        <input
          ref={input}
          class="folder-name"
          aria-label="Folder name"
          maxLength={maxFolderName}
          value={name}
          onInput={(e) => setName(e.currentTarget.value.slice(0, maxFolderName))}
          onBlur={save}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              // Leaving the field saves the name (on blur) and lets the next
              // Escape close the folder rather than stay in the field.
              panel.current?.focus();
            } else if (e.key === 'Escape') {
              e.preventDefault();
              e.stopPropagation();
              setName(folder.name);
              e.currentTarget.blur();
            }
          }}
        />
        <div class="folder-pages">
          {shownPages.map((items, page) => {
            const list = drag.displayList({ in: 'folder', folder: id, page }, items);
            return (
              <div
                key={page}
                class={`folder-page${page >= pages.length ? ' new' : ''}`}
                ref={reg(`fpage:${page}`)}
                style={{
                  width: `${grid.folder_columns * 92 * scale}px`,
                  minHeight: `${grid.folder_rows * 100 * scale}px`,
                  gridTemplateColumns: `repeat(${grid.folder_columns}, ${92 * scale}px)`,
                  gridAutoRows: `${100 * scale}px`,
                }}
              >
                {list.map((entry) =>
                  entry.gap ? (
                    <span key={`gap-${entry.item.id}`} class="gap" />
                  ) : (
                    <div
                      key={entry.item.id}
                      class={`tile folder-tile${store.doc.selection.value.has(entry.item.id) ? ' selected' : ''}`}
                      data-tile={entry.item.id}
                      role="button"
                      tabIndex={store.doc.focusId.value === entry.item.id ? 0 : -1}
                      aria-label={tileLabel(
                        itemTitle(entry.item, store.doc),
                        entry.item,
                        store.doc.selection.value.has(entry.item.id),
                      )}
                      onPointerDown={(e) => drag.down(e, entry.item.id, false)}
                      onFocus={() => store.doc.focus(entry.item.id)}
                    >
                      <span ref={reg(`tile:${entry.item.id}`)} class="icon-box">
                        <Icon item={entry.item} size={64 * scale} />
                      </span>
                      <span class="label">{itemTitle(entry.item, store.doc)}</span>
                    </div>
                  ),
                )}
                {page >= pages.length && list.length === 0 && <span class="hint">New folder page</span>}
                {items.length > capacity && <span class="hint warn">This page holds {capacity}</span>}
              </div>
            );
          })}
        </div>
        <p class="count">
          {count} item{count === 1 ? '' : 's'}
          {pages.length > 1 ? ` on ${pages.length} pages` : ''}
        </p>
        <div class="actions">
          <button
            type="button"
            class="secondary"
            title="Puts the apps back where the folder is"
            onClick={() =>
              store.doc.commit({
                ops: [{ op: 'dissolve_folder', folder: id }],
                label: `Remove the “${folder.name}” folder`,
              })
            }
          >
            Remove folder
          </button>
          <button type="button" onClick={close}>
            Done
          </button>
        </div>
        <p class="tip">Drag apps out of the folder to put them on a page.</p>
      </div>
    </div>
  );
}
