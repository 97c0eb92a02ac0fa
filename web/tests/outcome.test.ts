import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import type { ApplyReport, Step } from '../src/api/types';
import { outcomeDialog, phaseRows, stepLabel, stepTime, whatHappened } from '../src/ui/sheets/outcome';

const report = (over: Partial<ApplyReport>): ApplyReport => ({
  udid: 'u',
  kind: 'apply',
  outcome: 'verified',
  steps: [],
  changes: [],
  advice: '',
  total_ms: 0,
  ...over,
});
const step = (name: string, ok = true, ms = 10, detail?: string): Step =>
  detail === undefined ? { name, ok, ms } : { name, ok, ms, detail };

describe('outcomeDialog', () => {
  it('picks title, tone and buttons by outcome and refusal', () => {
    const cases: {
      name: string;
      report: Partial<ApplyReport>;
      title: string;
      tone: string;
      buttons: string[];
    }[] = [
      { name: 'verified', report: {}, title: 'Done', tone: 'success', buttons: ['done'] },
      {
        name: 'restore',
        report: { kind: 'restore' },
        title: 'Backup restored',
        tone: 'success',
        buttons: ['done'],
      },
      {
        name: 'busy',
        report: { outcome: 'refused', refusal: { reason: 'busy' } },
        title: 'Something else is changing this iPhone',
        tone: 'warning',
        buttons: ['retry', 'close'],
      },
      {
        name: 'stale as a refusal',
        report: { outcome: 'refused', refusal: { reason: 'stale_plan' } },
        title: 'Your iPhone changed since it was read',
        tone: 'warning',
        buttons: ['reload_keep', 'close'],
      },
      {
        name: 'pending write',
        report: { outcome: 'refused', refusal: { reason: 'pending_write', backup: '/b/1.plist' } },
        title: 'An earlier change didn’t finish',
        tone: 'danger',
        buttons: ['resolve', 'backups'],
      },
      {
        name: 'rollback failed',
        report: { outcome: 'rollback_failed', landed_differences: ['Mail moved'] },
        title: 'Your previous layout may not be back',
        tone: 'danger',
        buttons: ['resolve', 'backups'],
      },
    ];
    for (const c of cases) {
      const dialog = outcomeDialog(report(c.report), 'iPhone');
      expect({ title: dialog.title, tone: dialog.tone, buttons: dialog.buttons }, c.name).toEqual({
        title: c.title,
        tone: c.tone,
        buttons: c.buttons,
      });
    }
  });

  it('says what failed in an op refusal from the advice, not an absent reason', () => {
    const dialog = outcomeDialog(
      report({
        outcome: 'refused',
        refusal: { reason: 'op_failed', index: 2, op: 'move' },
        advice: 'The folder “Games” no longer exists.',
      }),
      'iPad',
    );
    expect(dialog.body).toBe(
      'The folder “Games” no longer exists. Nothing was sent. Reload to start from what the iPad shows now.',
    );
    expect(dialog.body).not.toContain('undefined');
  });

  it('names the backup where the dialog keeps one, and lists what differed', () => {
    const rolled = outcomeDialog(
      report({ outcome: 'rolled_back', backup: '/b/2.plist', landed_differences: ['Mail is on page 2'] }),
      'iPhone',
    );
    expect(rolled.backup).toBe('/b/2.plist');
    expect(rolled.listTitle).toBe('What was different');
    expect(rolled.list).toEqual(['Mail is on page 2']);
    expect(
      outcomeDialog(report({ outcome: 'no_changes', backup: '/b/3.plist' }), 'iPhone').backup,
    ).toBeUndefined();
    const other = outcomeDialog(report({ outcome: 'refused', refusal: { reason: 'odd' } }), 'iPhone');
    expect(other.body).toBe('Nothing was sent.');
  });
});

describe('step labels', () => {
  it('reads the read-back tries and the named steps', () => {
    const cases: [Step, string][] = [
      [
        step('readback_1', false, 5, 'the phone shows the previous layout'),
        'Check 1: the phone still shows the old layout',
      ],
      [step('readback_2'), 'The phone shows the layout'],
      [step('readback_3', false, 5, 'something different'), 'Check 3: the phone shows something else'],
      [step('rollback_readback_1', false, 5, 'timeout'), 'Check 1: no answer yet'],
      [step('baseline_check', false), 'The phone changed since it was read'],
      [step('springboard_payload'), 'Preparing the layout'],
      [step('write_send'), 'Sent'],
      [step('installed_check'), 'Checking the list of installed apps'],
    ];
    for (const [s, label] of cases) expect(stepLabel(s), s.name).toBe(label);
  });

  // Every step the write procedure can record, from the server's own table of
  // them and the names its trace records, so a new step needs a label here.
  it('gives every step a write can record a sentence-case label', () => {
    const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
    const table = readFileSync(join(repo, 'app', 'step_labels.cpp'), 'utf8');
    const names = new Set([...table.matchAll(/\{"([a-z_]+)", "/g)].map((m) => m[1]!));
    const core = join(repo, 'core');
    for (const file of readdirSync(core).filter((f) => f.endsWith('.cpp')))
      for (const m of readFileSync(join(core, file), 'utf8').matchAll(/record\("([a-z_]+)"/g))
        names.add(m[1]!);
    for (const prefix of ['write', 'rollback']) names.add(`${prefix}_readback_1`);
    // The sources still read as they did when this was written.
    for (const known of ['lock', 'installed_check', 'refresh_items', 'mark_rollback'])
      expect(names).toContain(known);
    const lowerCase = [...names].filter((name) => !/^[A-Z]/.test(stepLabel(step(name))));
    expect(lowerCase).toEqual([]);
  });

  it('merges repeated rows and shows long times in seconds', () => {
    const rows = whatHappened([
      step('readback_1', false, 200, 'no'),
      step('readback_2', false, 150, 'no'),
      step('x_send'),
    ]);
    expect(rows).toEqual([
      { label: 'Check 1: no answer yet', ok: false, ms: 200 },
      { label: 'Check 2: no answer yet', ok: false, ms: 150 },
      { label: 'Sent', ok: true, ms: 10 },
    ]);
    const merged = whatHappened([step('started', true, 100), step('lock', true, 250)]);
    expect(merged).toEqual([{ label: 'Getting ready', ok: true, ms: 350 }]);
    expect([stepTime(299), stepTime(300), stepTime(1250)]).toEqual(['299 ms', '0.3 s', '1.3 s']);
  });
});

describe('phases', () => {
  const marks = (steps: Step[], running: boolean) =>
    phaseRows(steps, running).map((r) => `${r.phase}:${r.mark}`);
  it('marks the phases as the steps arrive', () => {
    expect(marks([], true)).toEqual(['prepare:active', 'backup:todo', 'write:todo', 'check:todo']);
    expect(marks([step('read'), step('backup'), step('mark_pending')], true)).toEqual([
      'prepare:done',
      'backup:done',
      'write:active',
      'check:todo',
    ]);
    expect(
      marks(
        [step('read'), step('backup'), step('write_send'), step('readback_1'), step('clear_pending')],
        false,
      ),
    ).toEqual(['prepare:done', 'backup:done', 'write:done', 'check:done']);
  });

  it('adds the rollback phases and fails the check when a rollback ran', () => {
    const steps = [
      step('read'),
      step('backup'),
      step('write_send'),
      step('readback_1', false),
      step('rollback_send'),
      step('rollback_readback_1', false),
    ];
    expect(marks(steps, false)).toEqual([
      'prepare:done',
      'backup:done',
      'write:done',
      'check:failed',
      'rollback:done',
      'rollback_check:failed',
    ]);
  });
});
