// The apply sheet: the phases as the steps arrive, then the outcome dialog
// with "What happened" and its actions.
import { useEffect, useState } from 'preact/hooks';
import type { EditorStore } from '../../store/store';
import { useEditor } from '../canvas/context';
import {
  actionText,
  outcomeDialog,
  phaseRows,
  phaseText,
  stepLabel,
  stepTime,
  whatHappened,
  type Action,
} from './outcome';
import { Sheet } from './sheet';

function useSeconds(running: boolean, startedAt: number, now: () => number): number {
  const [, tick] = useState(0);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => tick((n) => n + 1), 500);
    return () => clearInterval(timer);
  }, [running]);
  return Math.floor((now() - startedAt) / 1000);
}

export function runAction(store: EditorStore, action: Action): void {
  const closeRun = () => store.closeRun();
  switch (action) {
    case 'done':
    case 'close':
      closeRun();
      return;
    case 'retry':
      if (store.device.run.value?.kind === 'restore') {
        store.device.clearRun();
        store.chrome.openSheet('backups');
      } else void store.apply();
      return;
    case 'reload':
      closeRun();
      void store.doc.load();
      return;
    case 'reload_keep':
      closeRun();
      void store.doc.load({ keep: true });
      return;
    case 'resolve':
      closeRun();
      void store.resolvePending();
      return;
    case 'backups':
      store.device.clearRun();
      store.chrome.openSheet('backups');
      return;
  }
}

export function ApplySheet() {
  const { store } = useEditor();
  const run = store.device.run.value;
  const [details, setDetails] = useState(false);
  const noun = store.doc.noun.value;
  const seconds = useSeconds(run?.running ?? false, run?.startedAt ?? 0, store.deps.now);
  if (!run) return null;
  const restore = run.kind === 'restore';
  const phone = store.doc.read.value?.device.name ?? `your ${noun}`;
  if (run.error !== undefined)
    return (
      <Sheet title="Couldn’t start" dimCloses={false}>
        <p class="sheet-body">
          {run.error} Nothing was sent to your {noun}.
        </p>
        <footer>
          <span class="spacer" />
          <button type="button" onClick={() => runAction(store, 'close')}>
            Close
          </button>
        </footer>
      </Sheet>
    );
  if (run.running || !run.report) {
    const rows = phaseRows(run.steps, true);
    return (
      <Sheet title={restore ? 'Restoring a backup' : `Applying to ${phone}`} dimCloses={false}>
        <div class="sheet-body">
          <p>Keep your {noun} connected, unlocked and on the Home Screen.</p>
          <ol class="phases">
            {rows.map((row) => (
              <li key={row.phase} class={`phase ${row.mark}`} data-mark={row.mark}>
                <span class="pmark" aria-hidden="true" />
                <span>{phaseText(row.phase, noun, restore)}</span>
                {row.mark === 'active' &&
                  (row.phase === 'check' || row.phase === 'rollback_check') &&
                  row.last && <span class="sub">{stepLabel(row.last)}</span>}
              </li>
            ))}
          </ol>
          {seconds >= 2 && <p class="counter">{seconds} seconds</p>}
        </div>
      </Sheet>
    );
  }
  const report = run.report;
  const dialog = outcomeDialog(report, noun);
  const rows = whatHappened(report.steps);
  return (
    <Sheet title={dialog.title} dimCloses={false}>
      <div class={`sheet-body outcome ${dialog.tone}`}>
        <span class={`tone-mark ${dialog.tone}`} aria-hidden="true" />
        <p>{dialog.body}</p>
        {dialog.list && dialog.list.length > 0 && (
          <>
            {dialog.listTitle && <h3>{dialog.listTitle}</h3>}
            <ul>
              {dialog.list.map((line, i) => (
                <li key={i}>{line}</li>
              ))}
            </ul>
          </>
        )}
        {(report.notes ?? []).map((note, i) => (
          <p key={i} class="note">
            {note}
          </p>
        ))}
        {dialog.backup && <p class="note">A backup of the layout from before is in History.</p>}
        <button type="button" class="link" aria-expanded={details} onClick={() => setDetails(!details)}>
          What happened
        </button>
        {details && (
          <div class="steps">
            <ol>
              {rows.map((row, i) => (
                <li key={i} class={row.ok ? 'ok' : 'failed'}>
                  <span>{row.label}</span>
                  <span class="ms">{stepTime(row.ms)}</span>
                </li>
              ))}
            </ol>
            {dialog.backup && (
              <p class="note">
                Backup file on this computer: <code>{dialog.backup}</code>
              </p>
            )}
          </div>
        )}
      </div>
      <footer>
        <span class="spacer" />
        {[...dialog.buttons].reverse().map((action, i, all) => (
          <button
            key={action}
            type="button"
            class={i < all.length - 1 ? 'secondary' : ''}
            onClick={() => runAction(store, action)}
          >
            {actionText[action]}
          </button>
        ))}
      </footer>
    </Sheet>
  );
}
