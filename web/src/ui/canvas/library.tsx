// The App Library panel: installed apps that are on no page, grouped by
// first letter, each one draggable onto the canvas.
import { useState } from 'preact/hooks';
import { reg } from '../drag/dom';
import { useEditor } from './context';
import { Icon } from './tile';

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

export function groupLetter(name: string): string {
  const first = name.trim().charAt(0).normalize('NFD').charAt(0).toUpperCase();
  return /^[A-Z]$/.test(first) ? first : '#';
}

export function LibraryPanel() {
  const { store, drag } = useEditor();
  const [query, setQuery] = useState('');
  const library = store.doc.view.value?.library ?? [];
  const q = query.trim().toLowerCase();
  const apps = library
    .filter((a) => q === '' || a.name.toLowerCase().includes(q))
    .sort((a, b) => collator.compare(a.name, b.name));
  const groups = new Map<string, typeof apps>();
  for (const app of apps) {
    const letter = groupLetter(app.name);
    groups.set(letter, [...(groups.get(letter) ?? []), app]);
  }
  const ordered = [...groups.entries()].sort(([a], [b]) =>
    a === '#' ? 1 : b === '#' ? -1 : a.localeCompare(b),
  );
  const over = drag.over.value === 'library' && drag.active.value && !drag.info.value?.fromLibrary;
  const selected = store.doc.selection.value;
  return (
    <aside class={`library${over ? ' over' : ''}`} ref={reg('library')} aria-label="App Library">
      <h2>
        App Library <span class="n">{library.length}</span>
      </h2>
      <p class="hint">
        Apps that are installed but not on a page. Drag one onto a page, or drag an app here to take it off
        your Home Screen.
      </p>
      <input
        type="search"
        placeholder="Search the App Library"
        aria-label="Search the App Library"
        value={query}
        onInput={(e) => setQuery(e.currentTarget.value)}
      />
      {over && (
        <div class={`drop-note${drag.refusal.value ? ' refused' : ''}`}>
          {drag.refusal.value ?? (
            <>
              <b>Drop to send to the App Library</b>
              <span>It stays installed.</span>
            </>
          )}
        </div>
      )}
      <div class="lib-list">
        {store.chrome.canvasDrawn.value && apps.length === 0 && (
          <p class="empty">{q ? 'No apps match.' : 'Every installed app is on your Home Screen.'}</p>
        )}
        {store.chrome.canvasDrawn.value &&
          ordered.map(([letter, list]) => (
            <section key={letter}>
              <h3>{letter}</h3>
              {list.map((app) => (
                <div
                  key={app.id}
                  class={`lib-row${selected.has(app.id) ? ' selected' : ''}${drag.isDragged(app.id) ? ' dragged' : ''}`}
                  role="button"
                  tabIndex={0}
                  data-lib={app.id}
                  ref={reg(`tile:lib:${app.id}`)}
                  onPointerDown={(e) => drag.down(e, app.id, true)}
                  onKeyDown={(e) => {
                    if (e.key !== 'Enter') return;
                    e.preventDefault();
                    store.doc.select([app.id]);
                    store.chrome.openFinderToMove([app.id]);
                  }}
                >
                  <Icon item={{ id: app.id, kind: 'app', name: app.name, bundle_id: app.id }} size={30} />
                  <span class="name">{app.name}</span>
                  {app.placeholder && <span class="sub">Not downloaded</span>}
                </div>
              ))}
            </section>
          ))}
      </div>
    </aside>
  );
}
