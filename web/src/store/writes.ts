// Apply and restore with their streamed progress, settling an unfinished
// write, and the backup list.
import { ApiError, StreamClosedError } from '../api/client';
import type { WriteKind } from '../api/stream';
import type { ApplyReport, OpsBody, RestoreBody } from '../api/types';
import * as hist from '../model/history';
import type { EditorStore, Run } from './store';

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Refusals that the server answers before a write starts, as the report's words.
const refusalWords: Record<string, string> = {
  stale_plan: 'stale_plan',
  busy: 'busy',
  locked: 'device_locked',
};

export async function apply(store: EditorStore): Promise<void> {
  const read = store.read.value;
  const udid = store.udid.value;
  if (!read || !udid || store.run.value?.running) return;
  await stream(store, 'apply', { fingerprint: read.fingerprint, ops: store.ops.value });
}

export async function restore(store: EditorStore, backupId: string, fingerprint?: string): Promise<void> {
  if (!store.udid.value || store.run.value?.running) return;
  const body: RestoreBody = fingerprint ? { backup_id: backupId, fingerprint } : { backup_id: backupId };
  await stream(store, 'restore', body);
}

export async function stream(
  store: EditorStore,
  kind: WriteKind,
  body: OpsBody | RestoreBody,
): Promise<void> {
  const udid = store.udid.value;
  if (!udid) return;
  const startedAt = store.deps.now();
  store.openSheet('apply');
  store.run.value = { kind, steps: [], running: true, report: undefined, error: undefined, startedAt };
  const update = (change: Partial<Run>) => {
    const run = store.run.value;
    if (run) store.run.value = { ...run, ...change };
  };
  const madeUp = (outcome: ApplyReport['outcome'], ms: number, reason?: string): ApplyReport => {
    const report: ApplyReport = {
      udid,
      kind,
      outcome,
      steps: store.run.value?.steps ?? [],
      changes: [],
      advice: '',
      total_ms: ms,
    };
    if (reason === 'stale_plan') report.refusal = { reason, expected: '', actual: '' };
    else if (reason) report.refusal = { reason };
    return report;
  };
  try {
    const report = await store.deps.streamWrite(kind, udid, body, (step) =>
      update({ steps: [...(store.run.value?.steps ?? []), step] }),
    );
    update({ running: false, report });
    if (report.outcome === 'verified' || report.outcome === 'no_changes') {
      store.history.value = hist.emptyHistory;
      store.backups.value = undefined;
      void store.load();
    }
  } catch (error) {
    if (error instanceof StreamClosedError) {
      update({ running: false, report: madeUp('unknown', store.deps.now() - startedAt) });
      return;
    }
    const refusal =
      error instanceof ApiError
        ? Object.hasOwn(refusalWords, error.code ?? '')
          ? refusalWords[error.code ?? '']
          : undefined
        : undefined;
    if (refusal) update({ running: false, report: madeUp('refused', 0, refusal) });
    else update({ running: false, error: message(error) });
  }
}

export async function resolvePending(store: EditorStore): Promise<void> {
  const udid = store.udid.value;
  if (!udid) return;
  const noun = store.noun.value;
  try {
    const answer = await store.deps.api.resolve(udid);
    switch (answer.state) {
      case 'target':
        store.history.value = hist.emptyHistory;
        void store.load();
        store.toast(`Your ${noun} shows the new layout. It worked.`, 'success');
        return;
      case 'before':
        void store.load({ keep: true });
        store.toast(
          `Your ${noun} still shows its old layout, so nothing changed. Your edits are kept; you can try again.`,
          'info',
        );
        return;
      case 'other':
        void store.load();
        store.toast(
          `Your ${noun} shows a layout that is neither the old nor the new one. Look at it; you can restore a backup from History.`,
          'warn',
          { label: 'Open History', run: () => store.openSheet('backups') },
        );
        return;
      default:
        void store.load({ keep: true });
        store.toast('There was nothing left unfinished.', 'info');
    }
  } catch (error) {
    store.toast(`Couldn’t check the phone: ${message(error)}`, 'warn');
  }
}

export async function loadBackups(store: EditorStore): Promise<void> {
  const udid = store.udid.value;
  if (!udid) return;
  try {
    store.backups.value = await store.deps.api.backups(udid);
  } catch (error) {
    store.backups.value = [];
    store.toast(`Couldn’t list backups: ${message(error)}`, 'warn');
  }
}
