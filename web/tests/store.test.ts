import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError, StreamClosedError } from '../src/api/client';
import type { ApplyReport, Op, PreviewView, StateView, Step } from '../src/api/types';
import { EditorStore, type StoreDeps } from '../src/store/store';
import { addPage, entry, fakeDeps, previewOf, readOf, state } from './fake_store';

const settle = () => vi.advanceTimersByTimeAsync(0);

async function started(overrides: Partial<StoreDeps> = {}) {
  const fake = fakeDeps(overrides);
  const store = new EditorStore(fake.deps);
  await store.start();
  await settle();
  return { store, ...fake };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('session and polling', () => {
  it('chooses the first ready phone and reads it', async () => {
    const { store, deps } = await started({
      api: {
        ...fakeDeps().deps.api,
        state: vi.fn(async () => state(entry('locked', 'locked'), entry('ok', 'ready'))),
      },
    });
    expect(store.device.session.value).toBe('ok');
    expect(store.device.udid.value).toBe('ok');
    expect(deps.api.layout).toHaveBeenCalledWith('ok');
    expect(store.doc.read.value?.fingerprint).toBe('fp-ok');
    expect(deps.api.preview).toHaveBeenCalledWith('ok', 'fp-ok', [], expect.any(AbortSignal));
  });

  it('keeps polling every 2 s through server failures, and stops for good on 401', async () => {
    const stateFn = vi.fn<() => Promise<StateView>>(async () => state(entry('u1', 'ready')));
    const { store } = await started({ api: { ...fakeDeps().deps.api, state: stateFn } });
    stateFn.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.device.serverGone.value).toBe(true);
    expect(store.device.session.value).toBe('ok');
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.device.serverGone.value).toBe(false);
    stateFn.mockRejectedValueOnce(new ApiError(401, { error: 'unauthorized' }));
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.device.session.value).toBe('none');
    const calls = stateFn.mock.calls.length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(stateFn.mock.calls.length).toBe(calls);
  });

  it('counts a session start that throws as no session', async () => {
    const { store, deps } = await started({
      openSession: vi.fn(async () => Promise.reject(new TypeError('x'))),
    });
    expect(store.device.session.value).toBe('none');
    expect(deps.api.state).not.toHaveBeenCalled();
  });

  it('starts again when the fragment brings a new token', async () => {
    const openSession = vi.fn(async () => false);
    const { store, fragment } = await started({ openSession });
    expect(store.device.session.value).toBe('none');
    openSession.mockResolvedValue(true);
    fragment('#view');
    await settle();
    expect(openSession).toHaveBeenCalledTimes(1);
    fragment('#t=new');
    await settle();
    expect(store.device.session.value).toBe('ok');
  });

  it('keeps a vanished phone while there are edits, and moves on without them', async () => {
    const stateFn = vi.fn<() => Promise<StateView>>(async () =>
      state(entry('a', 'ready'), entry('b', 'ready')),
    );
    const { store } = await started({ api: { ...fakeDeps().deps.api, state: stateFn } });
    expect(store.doc.commit(addPage('Add a page'))).toBe(true);
    stateFn.mockResolvedValue(state(entry('b', 'ready')));
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.device.udid.value).toBe('a');
    expect(store.doc.history.value.edits).toHaveLength(1);
    store.doc.discardAll();
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.device.udid.value).toBe('b');
    expect(store.doc.read.value?.fingerprint).toBe('fp-b');
  });

  it('asks before switching phones with edits', async () => {
    const confirm = vi.fn(() => false);
    const { store } = await started({
      confirm,
      api: { ...fakeDeps().deps.api, preview: vi.fn(async () => previewOf(['one', 'two'])) },
    });
    store.doc.commit(addPage('Add a page'));
    await settle();
    store.selectDevice('other');
    expect(confirm).toHaveBeenCalledWith('Switch devices? Your 2 unapplied changes will be discarded.');
    expect(store.device.udid.value).toBe('u1');
  });
});

describe('edits and checks', () => {
  it('shows only the newest of three quick checks', async () => {
    const answers: { resolve: (v: PreviewView) => void; signal: AbortSignal }[] = [];
    const preview = vi.fn(
      (_u: string, _f: string, _o: Op[], signal?: AbortSignal) =>
        new Promise<PreviewView>((resolve, reject) => {
          answers.push({ resolve, signal: signal! });
          signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        }),
    );
    const { store } = await started({ api: { ...fakeDeps().deps.api, preview } });
    answers[0]!.resolve(previewOf());
    await settle();
    for (const label of ['a', 'b', 'c']) store.doc.commit(addPage(label));
    expect(answers).toHaveLength(4);
    expect(answers.slice(1, 3).every((a) => a.signal.aborted)).toBe(true);
    expect(store.doc.checking.value).toBe(true);
    answers[1]!.resolve(previewOf(['stale']));
    await settle();
    expect(store.doc.checking.value).toBe(true);
    answers[3]!.resolve(previewOf(['x', 'y', 'z']));
    await settle();
    expect(store.doc.checking.value).toBe(false);
    expect(store.doc.changeCount.value).toBe(3);
    expect(store.chrome.toasts.value).toEqual([]);
  });

  it('drops the edit that holds the op the server refused', async () => {
    const preview = vi.fn<StoreDeps['api']['preview']>(async () => previewOf());
    const { store } = await started({ api: { ...fakeDeps().deps.api, preview } });
    store.doc.commit(addPage('first', 2));
    store.doc.commit(addPage('second', 2));
    preview.mockResolvedValueOnce({
      ...previewOf(),
      op_error: { index: 3, op: 'add_page', message: 'step 4 (add_page): page 9 does not exist' },
    });
    store.doc.commit(addPage('third', 1));
    await settle();
    expect(store.doc.history.value.edits.map((e) => e.label)).toEqual(['first', 'third']);
    expect(store.chrome.toasts.value.map((t) => t.text)).toEqual([
      'That edit could not be kept: page 9 does not exist',
    ]);
  });

  it('stops at an op error that no applied edit holds instead of asking again', async () => {
    const preview = vi.fn<StoreDeps['api']['preview']>(async () => previewOf());
    const { store } = await started({ api: { ...fakeDeps().deps.api, preview } });
    preview.mockResolvedValue({ ...previewOf(), op_error: { index: 7, op: 'move', message: 'odd' } });
    store.doc.commit(addPage('Add a page'));
    await settle();
    expect(preview).toHaveBeenCalledTimes(2);
    expect(store.doc.history.value.edits).toHaveLength(1);
    expect(store.doc.checking.value).toBe(false);
    expect(store.chrome.toasts.value.map((t) => t.text)).toEqual(['That edit could not be kept: odd']);
  });

  it('refuses an edit the client rules refuse, with a sentence', async () => {
    const { store } = await started();
    expect(store.doc.commit({ label: 'x', ops: [{ op: 'remove_page', page: 0 }] })).toBe(false);
    expect(store.chrome.toasts.value.at(-1)?.text).toBe('Page 0 still has 4 items; move them off first.');
    expect(store.doc.history.value.edits).toEqual([]);
  });

  it('offers to reload when the phone changed, and keeps replayable edits', async () => {
    const preview = vi.fn<StoreDeps['api']['preview']>(async () => previewOf());
    const layout = vi.fn(async (udid: string) => readOf(udid));
    const { store } = await started({ api: { ...fakeDeps().deps.api, preview, layout } });
    store.doc.commit({ label: 'Remove page 3', ops: [{ op: 'remove_page', page: 2 }] });
    preview.mockRejectedValueOnce(new ApiError(409, { error: 'stale_plan', message: 'changed' }));
    store.doc.commit(addPage('Add a page'));
    await settle();
    const toast = store.chrome.toasts.value.at(-1)!;
    expect(toast.text).toBe('Your iPhone changed since it was read.');
    expect(toast.action?.label).toBe('Reload, keep edits');
    // The phone now has only two pages, so removing page 3 no longer fits.
    layout.mockImplementationOnce(async (udid) => {
      const read = readOf(udid);
      read.layout.pages.pop();
      return read;
    });
    toast.action!.run();
    await settle();
    expect(store.doc.history.value.edits.map((e) => e.label)).toEqual(['Add a page']);
    expect(store.chrome.toasts.value.at(-1)?.text).toBe('1 edit no longer fits and was dropped.');
  });

  it('merges folder renames and names the undo', async () => {
    const { store } = await started();
    store.doc.renameFolder('folder:Games', 'Play');
    store.doc.renameFolder('folder:Games', 'Fun');
    expect(store.doc.history.value.edits.map((e) => e.label)).toEqual(['Rename “Fun”']);
    store.doc.undo();
    expect(store.chrome.toasts.value.at(-1)?.text).toBe('Undid rename “Fun”');
    expect(store.doc.canRedo.value).toBe(true);
  });
});

describe('writes', () => {
  const verified: ApplyReport = {
    udid: 'u1',
    kind: 'apply',
    outcome: 'verified',
    steps: [],
    changes: ['x'],
    advice: '',
    total_ms: 40,
  };

  async function applyWith(streamWrite: StoreDeps['streamWrite']) {
    const ctx = await started({ streamWrite });
    ctx.store.doc.commit(addPage('Add a page'));
    await settle();
    await ctx.store.apply();
    return ctx;
  }

  it('shows a refusal before the stream as a refused report', async () => {
    const cases: [string, string][] = [
      ['busy', 'busy'],
      ['locked', 'device_locked'],
      ['stale_plan', 'stale_plan'],
    ];
    for (const [code, reason] of cases) {
      const { store } = await applyWith(
        vi.fn(async () => Promise.reject(new ApiError(409, { error: code }))),
      );
      const run = store.device.run.value!;
      expect(run.running, code).toBe(false);
      expect(run.error, code).toBeUndefined();
      expect(run.report, code).toMatchObject({
        outcome: 'refused',
        refusal: { reason },
        total_ms: 0,
        changes: [],
      });
      expect(store.chrome.sheet.value).toBe('apply');
    }
  });

  it('shows a stream cut after write_send as an unknown result, not a failure', async () => {
    const streamWrite = vi.fn(async (_k, _u, _b, onStep: (s: Step) => void) => {
      onStep({ name: 'started', ok: true, ms: 0 });
      onStep({ name: 'write_send', ok: true, ms: 30 });
      await vi.advanceTimersByTimeAsync(1500);
      throw new StreamClosedError({ cause: new TypeError('network') });
    }) as StoreDeps['streamWrite'];
    const { store } = await applyWith(streamWrite);
    const run = store.device.run.value!;
    expect(run.error).toBeUndefined();
    expect(run.report).toMatchObject({
      outcome: 'unknown',
      kind: 'apply',
      udid: 'u1',
      changes: [],
      advice: '',
    });
    expect(run.report!.steps.map((s) => s.name)).toEqual(['started', 'write_send']);
    expect(run.report!.total_ms).toBeGreaterThanOrEqual(1500);
    expect(store.doc.history.value.edits).toHaveLength(1);
  });

  it('keeps other start failures as the error of the run', async () => {
    const { store } = await applyWith(
      vi.fn(async () => Promise.reject(new ApiError(404, { error: 'no_device', message: 'No phone.' }))),
    );
    expect(store.device.run.value).toMatchObject({ running: false, error: 'No phone.', report: undefined });
  });

  it('after a verified apply empties the history, reads again and forgets the backups', async () => {
    const ctx = await started({ streamWrite: vi.fn(async () => verified) });
    ctx.store.device.setBackups([]);
    ctx.store.doc.commit(addPage('Add a page'));
    await settle();
    const reads = vi.mocked(ctx.deps.api.layout).mock.calls.length;
    await ctx.store.apply();
    await settle();
    expect(ctx.deps.streamWrite).toHaveBeenCalledWith(
      'apply',
      'u1',
      { fingerprint: 'fp-u1', ops: [{ op: 'add_page' }] },
      expect.any(Function),
    );
    expect(ctx.store.device.run.value).toMatchObject({ running: false, report: verified });
    expect(ctx.store.doc.history.value.edits).toEqual([]);
    expect(ctx.store.device.backups.value).toBeUndefined();
    expect(vi.mocked(ctx.deps.api.layout).mock.calls.length).toBe(reads + 1);
  });

  it('restores with the fingerprint only when given', async () => {
    const streamWrite = vi.fn(async () => ({ ...verified, kind: 'restore' as const }));
    const { store } = await started({ streamWrite });
    await store.restore('b1');
    await store.restore('b2', 'fp');
    expect(streamWrite.mock.calls.map((c) => (c as unknown[])[2])).toEqual([
      { backup_id: 'b1' },
      { backup_id: 'b2', fingerprint: 'fp' },
    ]);
  });
});

describe('wallpaper', () => {
  it('falls back to a grey gradient without wallpaper and with grey icons', async () => {
    const { store } = await started();
    expect(store.device.wallpaperSettled.value).toBe(true);
    store.device.addIconSample(0.5, 0.5, 0.5);
    store.device.addIconSample(0.3, 0.31, 0.3);
    expect(store.device.wallCss.value).toBe('linear-gradient(180deg, hsl(220 4% 52%), hsl(220 4% 41%))');
    store.device.addIconSample(1, 0, 0);
    expect(store.device.wallCss.value).toBe(
      `linear-gradient(180deg, hsl(${store.device.iconHue.value} 9% 52%), hsl(${store.device.iconHue.value} 9% 41%))`,
    );
    expect(store.device.iconHue.value).toBe(1);
  });

  it('shows the wallpaper when it loads, with no dim of its own', async () => {
    const { store } = await started({ probeImage: vi.fn(async () => true) });
    expect(store.device.wallCss.value).toBe('url("/api/devices/u1/wallpaper")');
    expect(store.device.wallScrim.value).toBe(0);
    expect(store.device.wantsIconSample('/icon/a')).toBe(false);
  });

  it('counts each icon once, skips icons without opaque pixels, and stops at 24', async () => {
    const { store } = await started();
    const red = { r: 1, g: 0, b: 0 };
    const blue = { r: 0, g: 0, b: 1 };
    store.device.iconSampled('/icon/a', undefined);
    store.device.iconSampled('/icon/a', red);
    expect(store.device.iconHue.value).toBeUndefined();
    store.device.iconSampled('/icon/b', red);
    store.device.iconSampled('/icon/b', blue);
    expect(store.device.iconHue.value).toBe(0);
    expect(store.device.wantsIconSample('/icon/b')).toBe(false);
    for (let i = 0; i < 23; i++) store.device.iconSampled(`/icon/blue${i}`, blue);
    expect(store.device.iconSamplesFull).toBe(true);
    const full = store.device.iconHue.value;
    store.device.iconSampled('/icon/late', red);
    expect(store.device.iconHue.value).toBe(full);
    expect(store.device.wantsIconSample('/icon/late')).toBe(false);
  });

  it('samples nothing more once an icon could not be read', async () => {
    const { store } = await started();
    store.device.iconSampled('/icon/a', { r: 0, g: 1, b: 0 });
    store.device.iconSamplingFailed();
    expect(store.device.wantsIconSample('/icon/b')).toBe(false);
    store.device.iconSampled('/icon/b', { r: 1, g: 0, b: 0 });
    expect(store.device.iconHue.value).toBe(120);
  });

  it('dims the fallback backdrop under the labels in the icons’ hue', async () => {
    const { store } = await started();
    const grey = store.device.wallScrim.value;
    expect(grey).toBeGreaterThan(0);
    store.device.iconSampled('/icon/a', { r: 1, g: 1, b: 0 });
    expect(store.device.wallCss.value).toContain('hsl(60 9% 52%)');
    expect(store.device.wallScrim.value).not.toBe(grey);
  });
});

describe('settling and backups', () => {
  it('acts on the state of an unfinished write', async () => {
    const cases: { state: string; text: string; tone: string; keeps: boolean; action?: string }[] = [
      {
        state: 'target',
        text: 'Your iPhone shows the new layout. It worked.',
        tone: 'success',
        keeps: false,
      },
      {
        state: 'before',
        text: 'Your iPhone still shows its old layout, so nothing changed. Your edits are kept; you can try again.',
        tone: 'info',
        keeps: true,
      },
      {
        state: 'other',
        text: 'Your iPhone shows a layout that is neither the old nor the new one. Look at it; you can restore a backup from History.',
        tone: 'warn',
        keeps: false,
        action: 'Open History',
      },
      { state: 'nothing_pending', text: 'There was nothing left unfinished.', tone: 'info', keeps: true },
    ];
    for (const c of cases) {
      const resolve = vi.fn(async () => ({ state: c.state, advice: '' }));
      const { store } = await started({ api: { ...fakeDeps().deps.api, resolve } });
      store.doc.commit(addPage('Add a page'));
      await store.resolvePending();
      await settle();
      const toast = store.chrome.toasts.value.at(-1)!;
      expect([toast.text, toast.tone, toast.action?.label], c.state).toEqual([c.text, c.tone, c.action]);
      expect(store.doc.history.value.edits.length, c.state).toBe(c.keeps ? 1 : 0);
      toast.action?.run();
      if (c.action) expect(store.chrome.sheet.value).toBe('backups');
    }
  });

  it('says why a check of the phone or the backup list failed', async () => {
    const failing = vi.fn(async () => Promise.reject(new ApiError(500, { message: 'Disk full.' })));
    const { store } = await started({ api: { ...fakeDeps().deps.api, resolve: failing, backups: failing } });
    await store.resolvePending();
    await store.loadBackups();
    expect(store.chrome.toasts.value.map((t) => t.text)).toEqual([
      'Couldn’t check the phone: Disk full.',
      'Couldn’t list backups: Disk full.',
    ]);
    expect(store.device.backups.value).toEqual([]);
  });
});
