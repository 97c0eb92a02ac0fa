// The editor frame: banners, the top bar, the canvas with the open folder
// and the App Library, the dragged ghost and the sheets this view owns.
import { Canvas } from './canvas/canvas';
import { useEditor } from './canvas/context';
import { FolderPanel } from './canvas/folder_panel';
import { LibraryPanel } from './canvas/library';
import { Icon } from './canvas/tile';
import { reg } from './drag/dom';
import { ApplySheet } from './sheets/apply';
import { FinderSheet } from './sheets/finder';
import { HistorySheet } from './sheets/history';
import { ReviewSheet } from './sheets/review';
import { ShortcutsSheet } from './sheets/shortcuts';
import { wifiNote } from './screen';
import { TopBar } from './topbar';

function Ghost() {
  const { drag } = useEditor();
  const ghost = drag.ghost.value;
  const info = drag.info.value;
  if (!ghost || !info) return null;
  const first = info.items[0]!;
  const at = ghost.landing ?? { left: ghost.x, top: ghost.y, width: ghost.w, height: ghost.h };
  const widget = first.kind === 'widget' || first.kind === 'stack';
  return (
    <div
      class={`ghost${ghost.landing ? ' landing' : ''}${drag.refusal.value ? ' refused' : ''}`}
      ref={reg('ghost')}
      style={{ left: `${at.left}px`, top: `${at.top}px`, width: `${at.width}px`, height: `${at.height}px` }}
      aria-hidden="true"
    >
      {widget ? <span class="card ghost-card" /> : <Icon item={first} size={Math.min(ghost.w, ghost.h)} />}
      {info.items.length > 1 && <span class="badge">{info.items.length}</span>}
      {drag.refusal.value && !ghost.landing && <span class="refusal">{drag.refusal.value}</span>}
    </div>
  );
}

function Banner() {
  const { store } = useEditor();
  const noun = store.doc.noun.value;
  const device = store.device.current.value;
  if (!device)
    return (
      <div class="banner warn">
        Your {noun} was disconnected. Your edits are kept here; reconnect it to apply them.
      </div>
    );
  if (device.status === 'locked')
    return <div class="banner warn">Your {noun} is locked. Unlock it to apply your changes.</div>;
  if (device.status !== 'ready')
    return <div class="banner warn">Your {noun} isn’t responding. Your edits are kept here.</div>;
  if (device.changes_need_cable) return <div class="banner">{wifiNote(noun)}</div>;
  return null;
}

export function Editor() {
  const { store } = useEditor();
  const sheet = store.chrome.sheet.value;
  return (
    <div class="editor">
      <header class="frame-head">
        {store.device.app.value?.demo && (
          <div class="banner demo">
            <b>Demo</b> · This is a sample Home Screen, not a real phone. Nothing you apply leaves this
            computer.
          </div>
        )}
        <TopBar />
        <Banner />
      </header>
      <div class="work">
        <main class="canvas-area">
          <Canvas />
          <FolderPanel />
        </main>
        {store.chrome.libraryOpen.value && <LibraryPanel />}
      </div>
      <Ghost />
      {sheet === 'review' && <ReviewSheet />}
      {sheet === 'apply' && <ApplySheet />}
      {sheet === 'finder' && <FinderSheet />}
      {sheet === 'backups' && <HistorySheet />}
      {sheet === 'shortcuts' && <ShortcutsSheet />}
    </div>
  );
}
