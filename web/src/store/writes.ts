// Apply and restore with their streamed progress, settling an unfinished
// write, and the backup list: flows over all three stores, above them.
import { ApiError, StreamClosedError } from '../api/client';
import type { WriteKind } from '../api/stream';
import type { ApplyReport, OpsBody, RestoreBody } from '../api/types';
import type { ChromeStore } from './chrome';
import type { DeviceStore } from './device';
import type { DocumentStore } from './document';
import type { Run, StoreDeps } from './store_types';
import { errorText as message } from './texts';

export interface Stores {
  readonly deps: StoreDeps;
  readonly doc: DocumentStore;
  readonly device: DeviceStore;
  readonly chrome: ChromeStore;
}

// Refusals that the server answers before a write starts, as the report's words.
const refusalWords: Record<string, string> = {
  stale_plan: 'stale_plan',
  busy: 'busy',
  locked: 'device_locked',
};

export async function apply(store: Stores): Promise<void> {
  const read = store.doc.read.value;
  const udid = store.device.udid.value;
  if (!read || !udid || store.device.run.value?.running) return;
  await stream(store, 'apply', { fingerprint: read.fingerprint, ops: store.doc.ops.value });
}

export async function restore(store: Stores, backupId: string, fingerprint?: string): Promise<void> {
  if (!store.device.udid.value || store.device.run.value?.running) return;
  const body: RestoreBody = fingerprint ? { backup_id: backupId, fingerprint } : { backup_id: backupId };
  await stream(store, 'restore', body);
}

export async function stream(store: Stores, kind: WriteKind, body: OpsBody | RestoreBody): Promise<void> {
  const udid = store.device.udid.value;
  if (!udid) return;
  const startedAt = store.deps.now();
  store.chrome.openSheet('apply');
  store.device.startRun({ kind, steps: [], running: true, report: undefined, error: undefined, startedAt });
  const update = (change: Partial<Run>) => store.device.updateRun(change);
  const madeUp = (outcome: ApplyReport['outcome'], ms: number, reason?: string): ApplyReport => {
    const report: ApplyReport = {
      udid,
      kind,
      outcome,
      steps: store.device.run.value?.steps ?? [],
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
      update({ steps: [...(store.device.run.value?.steps ?? []), step] }),
    );
    update({ running: false, report });
    if (report.outcome === 'verified' || report.outcome === 'no_changes') {
      store.doc.clearEdits();
      store.device.setBackups(undefined);
      void store.doc.load();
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

export async function resolvePending(store: Stores): Promise<void> {
  const udid = store.device.udid.value;
  if (!udid) return;
  const noun = store.doc.noun.value;
  try {
    const answer = await store.deps.api.resolve(udid);
    switch (answer.state) {
      case 'target':
        store.doc.clearEdits();
        void store.doc.load();
        store.chrome.toast(`Your ${noun} shows the new layout. It worked.`, 'success');
        return;
      case 'before':
        void store.doc.load({ keep: true });
        store.chrome.toast(
          `Your ${noun} still shows its old layout, so nothing changed. Your edits are kept; you can try again.`,
          'info',
        );
        return;
      case 'other':
        void store.doc.load();
        store.chrome.toast(
          `Your ${noun} shows a layout that is neither the old nor the new one. Look at it; you can restore a backup from History.`,
          'warn',
          { label: 'Open History', run: () => store.chrome.openSheet('backups') },
        );
        return;
      default:
        void store.doc.load({ keep: true });
        store.chrome.toast('There was nothing left unfinished.', 'info');
    }
  } catch (error) {
    store.chrome.toast(`Couldn’t check the phone: ${message(error)}`, 'warn');
  }
}

export async function loadBackups(store: Stores): Promise<void> {
  const udid = store.device.udid.value;
  if (!udid) return;
  try {
    store.device.setBackups(await store.deps.api.backups(udid));
  } catch (error) {
    store.device.setBackups([]);
    store.chrome.toast(`Couldn’t list backups: ${message(error)}`, 'warn');
  }
}
