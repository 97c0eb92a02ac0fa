// The History sheet: the backups of the phone, a backup's picture and what
// restoring it would change, and "Restore this layout".
import { useEffect, useState } from 'preact/hooks';
import type { BackupEntry, BackupView } from '../../api/types';
import type { EditorStore } from '../../store/store';
import { errorText as message } from '../../store/texts';
import { useEditor } from '../canvas/context';
import { wifiNote } from '../screen';
import { reasonText, relativeTime, restoreLines, restoreQuestion } from './history_texts';
import { Minimap } from './minimap';
import { Sheet } from './sheet';

// Asks first; the edits stay until the restore's report says the phone shows
// the backup (the store empties the history then), so a refused restore
// loses nothing.
export function askAndRestore(store: EditorStore, backupId: string, fingerprint: string): boolean {
  const unapplied = store.doc.dirty.value ? store.doc.changeCount.value || store.doc.history.value.cursor : 0;
  if (!store.deps.confirm(restoreQuestion(store.doc.noun.value, unapplied))) return false;
  void store.restore(backupId, fingerprint);
  return true;
}

type Opened =
  | { id: string; state: 'opening' }
  | { id: string; state: 'failed'; error: string }
  | { id: string; state: 'open'; view: BackupView };

function Preview({ opened, noun }: { opened: Opened; noun: string }) {
  if (opened.state === 'opening') return <p class="empty">Opening…</p>;
  if (opened.state === 'failed') return <p class="errors">Couldn’t open this backup: {opened.error}</p>;
  const view = opened.view;
  const { shown, more } = restoreLines(view.diff.lines);
  return (
    <div class="backup-view">
      <h3>This backup</h3>
      <Minimap layout={view.layout} changed={new Set()} mode="outline" width={440} />
      <h3>Restoring it would</h3>
      {view.unchanged || view.diff.lines.length === 0 ? (
        <p>Change nothing: your {noun} already looks like this.</p>
      ) : (
        <ul>
          {shown.map((line, i) => (
            <li key={i}>{line}</li>
          ))}
          {more && <li class="more">{more}</li>}
        </ul>
      )}
      {(view.notes ?? []).map((note, i) => (
        <p key={i} class="note">
          {note}
        </p>
      ))}
      <p class="note">
        Widgets that are no longer on your {noun} and apps that were deleted can’t be put back; they are left
        out.
      </p>
    </div>
  );
}

function Row({ entry, chosen, onChoose }: { entry: BackupEntry; chosen: boolean; onChoose: () => void }) {
  return (
    <li>
      <button
        type="button"
        class={`backup-row${chosen ? ' chosen' : ''}`}
        aria-pressed={chosen}
        onClick={onChoose}
      >
        <span class="when">{relativeTime(entry.created_at, new Date())}</span>
        <span class="why">
          {reasonText(entry.reason)}
          {entry.summary ? ` · ${entry.summary}` : ''}
        </span>
      </button>
    </li>
  );
}

export function HistorySheet() {
  const { store } = useEditor();
  const [opened, setOpened] = useState<Opened | undefined>(undefined);
  const backups = store.device.backups.value;
  const noun = store.doc.noun.value;
  useEffect(() => {
    if (store.device.backups.value === undefined) void store.loadBackups();
  }, []);
  const close = () => store.chrome.closeSheet();
  const choose = async (id: string) => {
    const udid = store.device.udid.value;
    if (!udid) return;
    setOpened({ id, state: 'opening' });
    try {
      const view = await store.deps.api.backup(udid, id);
      setOpened((now) => (now?.id === id ? { id, state: 'open', view } : now));
    } catch (error) {
      setOpened((now) => (now?.id === id ? { id, state: 'failed', error: message(error) } : now));
    }
  };
  const cable = store.device.current.value?.changes_need_cable === true;
  const running = store.device.run.value?.running === true;
  const ready = opened?.state === 'open' && !running && !cable;
  return (
    <Sheet
      title="History"
      subtitle="A backup is saved on this computer before every change. Pick one to see it, then restore it if you want it back."
      onClose={close}
      wide
    >
      <div class="sheet-body history">
        {backups === undefined ? (
          <p class="empty">Loading…</p>
        ) : backups.length === 0 ? (
          <p class="empty">No backups yet. The first one is saved the first time you apply a change.</p>
        ) : (
          <ul class="backups" aria-label="Backups">
            {backups.map((entry) => (
              <Row
                key={entry.id}
                entry={entry}
                chosen={opened?.id === entry.id}
                onChoose={() => void choose(entry.id)}
              />
            ))}
          </ul>
        )}
        {opened && <Preview opened={opened} noun={noun} />}
      </div>
      <footer>
        <span class="spacer" />
        <button
          type="button"
          disabled={!ready}
          title={cable ? wifiNote(noun) : undefined}
          onClick={() => {
            if (opened?.state === 'open') askAndRestore(store, opened.id, opened.view.fingerprint);
          }}
        >
          Restore this layout
        </button>
      </footer>
    </Sheet>
  );
}
