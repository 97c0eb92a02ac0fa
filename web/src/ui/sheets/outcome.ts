// The texts of a finished write: the outcome dialog, the phases shown while
// it runs, and the labels of "What happened".
import type { ApplyReport, Step } from '../../api/types';

export type Action = 'done' | 'close' | 'retry' | 'reload' | 'reload_keep' | 'backups' | 'resolve';
export type DialogTone = 'success' | 'neutral' | 'warning' | 'danger';

export const actionText: Record<Action, string> = {
  done: 'Done',
  close: 'Close',
  retry: 'Try again',
  reload: 'Reload from the phone',
  reload_keep: 'Reload and keep my edits',
  backups: 'Open History',
  resolve: 'Check the phone',
};

export interface Dialog {
  tone: DialogTone;
  title: string;
  body: string;
  listTitle?: string;
  list?: string[];
  // [secondary, primary] or [primary]
  buttons: Action[];
  backup?: string;
}

const str = (value: unknown): string | undefined =>
  typeof value === 'string' && value !== '' ? value : undefined;

function staleDialog(noun: string): Dialog {
  return {
    tone: 'warning',
    title: `Your ${noun} changed since it was read`,
    body: 'Something on its Home Screen changed (an app was installed, removed or moved). Nothing was sent. Reload to get the latest layout; Plinkora will try to keep your edits.',
    buttons: ['reload_keep', 'close'],
  };
}

function refusedDialog(report: ApplyReport, noun: string): Dialog {
  const refusal = report.refusal ?? { reason: '' };
  const error = str(refusal.error);
  const warn = (title: string, body: string, buttons: Action[] = ['retry', 'close']): Dialog => ({
    tone: 'warning',
    title,
    body,
    buttons,
  });
  switch (refusal.reason) {
    case 'stale_plan':
      return staleDialog(noun);
    case 'device_locked':
      return warn(
        `Unlock your ${noun}`,
        `It is locked, and a locked ${noun} ignores layout changes. Unlock it, stay on the Home Screen, and try again. Nothing was sent.`,
      );
    case 'busy':
      return warn(
        `Something else is changing this ${noun}`,
        'Another Plinkora window or assistant is writing to it right now. Wait a moment, then try again. Nothing was sent.',
      );
    case 'pending_write': {
      const dialog: Dialog = {
        tone: 'danger',
        title: 'An earlier change didn’t finish',
        body: `A previous change to this ${noun} was interrupted, so its result is unknown. Plinkora won’t write again until it has checked which layout the ${noun} shows.`,
        buttons: ['resolve', 'backups'],
      };
      const backup = str(refusal.backup) ?? report.backup;
      if (backup) dialog.backup = backup;
      return dialog;
    }
    case 'read_failed':
      return warn(
        `Couldn’t read your ${noun}`,
        'Make sure it is connected, unlocked and trusts this computer, then try again. Nothing was sent.',
      );
    case 'no_installed_apps':
      return warn(
        `Your ${noun} didn’t list its apps`,
        'Without that list, apps in the App Library could spill onto your pages, so nothing was sent. Try again.',
      );
    case 'invalid_plan':
      return {
        ...warn(
          'Some changes need fixing first',
          'The new layout breaks a Home Screen rule. Nothing was sent.',
          ['close'],
        ),
        list: (report.validation?.errors ?? []).map((issue) => issue.message),
      };
    case 'op_failed': {
      // The refusal names the op by index; the report's advice says what failed.
      const advice = str(report.advice)?.replace(/\.$/, '') ?? 'A change could not be applied';
      return warn(
        'One of the changes no longer fits',
        `${advice}. Nothing was sent. Reload to start from what the ${noun} shows now.`,
        ['reload_keep', 'close'],
      );
    }
    case 'backup_not_for_device':
      return warn('That backup is from another device', 'Nothing was sent.', ['close']);
    case 'backup_unreadable':
      return warn('That backup couldn’t be opened', `${error ?? 'It could not be read'}. Nothing was sent.`, [
        'close',
      ]);
    case 'storage':
      return warn(
        'Couldn’t save a backup on this computer',
        `Plinkora always saves a backup before changing your ${noun}, and couldn’t this time (${error ?? 'unknown error'}). Nothing was sent.`,
      );
    default:
      return warn('Nothing was changed', str(report.advice) ?? 'Nothing was sent.', ['close']);
  }
}

export function outcomeDialog(report: ApplyReport, noun: string): Dialog {
  const restore = report.kind === 'restore';
  const named = (dialog: Dialog): Dialog => (report.backup ? { ...dialog, backup: report.backup } : dialog);
  const different = { listTitle: 'What was different', list: report.landed_differences ?? [] };
  switch (report.outcome) {
    case 'verified':
      return named({
        tone: 'success',
        title: restore ? 'Backup restored' : 'Done',
        body: restore
          ? `Your ${noun} shows the restored layout. Plinkora read it back to make sure.`
          : `Your ${noun} now shows the new layout. Plinkora read it back to make sure.`,
        buttons: ['done'],
      });
    case 'no_changes':
      return {
        tone: 'neutral',
        title: 'Nothing to change',
        body: `Your ${noun} already looks like this, so nothing was sent.`,
        buttons: ['done'],
      };
    case 'ignored_write':
      return {
        tone: 'warning',
        title: `Your ${noun} didn’t take the changes`,
        body: 'It kept its old layout, so there is nothing to undo. This usually happens when it is locked or asleep. Unlock it, stay on the Home Screen, and try again.',
        buttons: ['retry', 'close'],
      };
    case 'rolled_back':
      return named({
        tone: 'warning',
        title: 'Your changes were undone',
        body: `Your ${noun} didn’t end up exactly as planned, so Plinkora put your previous layout back and checked it. Nothing was lost. Your edits are still here; you can try again.`,
        ...different,
        buttons: ['close', 'backups'],
      });
    case 'rollback_failed':
      return named({
        tone: 'danger',
        title: 'Your previous layout may not be back',
        body: `Your ${noun} didn’t end up as planned, and Plinkora couldn’t confirm the old layout was put back. Don’t make more changes yet. Look at your ${noun}: if the Home Screen looks wrong, restore the backup taken just before this change from History.`,
        ...different,
        buttons: ['resolve', 'backups'],
      });
    case 'unknown':
      return named({
        tone: 'danger',
        title: 'Couldn’t check the result',
        body: `The new layout was sent, but Plinkora couldn’t read your ${noun} afterwards, so it doesn’t know what the ${noun} shows now. Don’t try again yet. Make sure it is still connected and unlocked, then let Plinkora check which layout it shows.`,
        buttons: ['resolve', 'backups'],
      });
    case 'refused':
      return refusedDialog(report, noun);
    default:
      if ((report.outcome as string) === 'stale_plan') return staleDialog(noun);
      return refusedDialog({ ...report, refusal: { reason: '' } }, noun);
  }
}

export type Phase = 'prepare' | 'backup' | 'write' | 'check' | 'rollback' | 'rollback_check' | 'finish';
export type PhaseMark = 'active' | 'done' | 'failed' | 'todo';

export function phaseOf(name: string): Phase {
  if (name.startsWith('rollback_readback')) return 'rollback_check';
  if (name.startsWith('rollback') || name.startsWith('save_landed') || name.startsWith('mark_rollback'))
    return 'rollback';
  if (name.includes('readback')) return 'check';
  if (name.startsWith('write_') || name.startsWith('mark_pending')) return 'write';
  if (name.startsWith('backup')) return 'backup';
  if (name.startsWith('clear_pending')) return 'finish';
  return 'prepare';
}

export function phaseText(phase: Phase, noun: string, restore: boolean): string {
  switch (phase) {
    case 'prepare':
      return `Reading your ${noun}`;
    case 'backup':
      return 'Saving a backup of the current layout';
    case 'write':
      return restore ? `Putting the backup on your ${noun}` : `Sending the new layout to your ${noun}`;
    case 'check':
      return `Checking your ${noun} shows it`;
    case 'rollback':
      return 'Putting your previous layout back';
    case 'rollback_check':
      return 'Checking your previous layout is back';
    case 'finish':
      return 'Finishing up';
  }
}

export interface PhaseRow {
  phase: Phase;
  mark: PhaseMark;
  last?: Step;
}

export function phaseRows(steps: readonly Step[], running: boolean): PhaseRow[] {
  const rolled = steps.some((step) => phaseOf(step.name).startsWith('rollback'));
  const order: Phase[] = [
    'prepare',
    'backup',
    'write',
    'check',
    ...(rolled ? (['rollback', 'rollback_check'] as Phase[]) : []),
  ];
  const lastStep = steps.at(-1);
  const current = lastStep ? phaseOf(lastStep.name) : 'prepare';
  const at = current === 'finish' ? order.length : order.indexOf(current);
  return order.map((phase, i) => {
    const own = steps.filter((step) => phaseOf(step.name) === phase);
    const row: PhaseRow = { phase, mark: 'todo' };
    if (own.length > 0) row.last = own.at(-1)!;
    if (i < at) row.mark = phase === 'check' && rolled ? 'failed' : 'done';
    else if (i === at) row.mark = running ? 'active' : row.last?.ok === false ? 'failed' : 'done';
    return row;
  });
}

export function stepLabel(step: Step): string {
  const name = step.name;
  if (name === 'started' || name === 'lock') return 'Getting ready';
  if (name === 'pending_check') return 'Checking for unfinished changes';
  if (name === 'pending_resolved') return 'Checking that an ignored change did not land late';
  if (name === 'read') return 'Reading the Home Screen';
  if (name === 'installed_check') return 'Checking the list of installed apps';
  if (name === 'refresh_items') return 'Taking the items as the phone has them now';
  if (name === 'time_check') return 'Checking there is time to write and check';
  if (name === 'baseline_check')
    return step.ok ? 'Nothing changed on the phone since it was read' : 'The phone changed since it was read';
  if (name === 'apply_ops' || name === 'validate' || name === 'load_backup') return 'Checking the new layout';
  if (name === 'backup') return 'Backup saved';
  if (name === 'mark_pending') return 'Noting the change in progress';
  if (name === 'mark_ignored') return 'Noting that the phone ignored the change';
  if (name === 'mark_rollback') return 'Noting that the old layout is going back';
  if (name === 'rollback_memory') return 'Remembering web clips the change brought out of the App Library';
  if (name === 'rollback_target') return 'Working out the old layout to put back';
  if (name.endsWith('_payload')) return 'Preparing the layout';
  if (name.endsWith('_send')) return 'Sent';
  const readback = /readback_(\d+)$/.exec(name);
  if (readback) {
    if (step.ok) return 'The phone shows the layout';
    const detail = step.detail ?? '';
    if (detail.includes('previous')) return `Check ${readback[1]}: the phone still shows the old layout`;
    if (detail.includes('different')) return `Check ${readback[1]}: the phone shows something else`;
    return `Check ${readback[1]}: no answer yet`;
  }
  if (name === 'save_landed') return 'Saved what the phone ended up with';
  if (name === 'rollback_connect') return 'Reconnecting';
  if (name === 'clear_pending') return 'Done';
  return name.replace(/_/g, ' ');
}

export interface StepRow {
  label: string;
  ok: boolean;
  ms: number;
}

// Consecutive steps with the same label and outcome become one row.
export function whatHappened(steps: readonly Step[]): StepRow[] {
  const rows: StepRow[] = [];
  for (const step of steps) {
    const label = stepLabel(step);
    const last = rows.at(-1);
    if (last && last.label === label && last.ok === step.ok) last.ms += step.ms;
    else rows.push({ label, ok: step.ok, ms: step.ms });
  }
  return rows;
}

export const stepTime = (ms: number) => (ms >= 300 ? `${(ms / 1000).toFixed(1)} s` : `${Math.round(ms)} ms`);
