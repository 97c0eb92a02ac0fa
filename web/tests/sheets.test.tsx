// @vitest-environment happy-dom
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../src/api/client';
import type { ApplyReport, BackupEntry, BackupView, Op, PreviewView, ReadView } from '../src/api/types';
import { applyOpsLocally } from '../src/model/ops';
import { contrast, lightWallDim } from '../src/store/backdrop';
import { EditorStore, type StoreDeps } from '../src/store/store';
import { App } from '../src/ui/app';
import { askAndRestore } from '../src/ui/sheets/history';
import { addPage, fakeDeps, readOf } from './fake_store';

// Long enough for the page's effects, short of the next poll.
const settle = () => vi.advanceTimersByTimeAsync(150);

const report = (outcome: ApplyReport['outcome'], reason?: string): ApplyReport => ({
  udid: 'u1',
  kind: 'restore',
  outcome,
  steps: [],
  changes: [],
  advice: '',
  total_ms: 5,
  ...(reason ? { refusal: { reason } } : {}),
});

const backupView = (lines: string[]): BackupView => {
  const read = readOf('u1');
  return {
    layout: read.layout,
    grid: read.grid,
    diff: { changes: [], lines },
    fingerprint: 'fp-now',
    unchanged: lines.length === 0,
  };
};

const roots: HTMLElement[] = [];

async function editor(overrides: Partial<StoreDeps> = {}, backups: BackupEntry[] = [], settleRender = true) {
  const read: ReadView = readOf('u1');
  const preview = async (_u: string, _f: string, ops: Op[]): Promise<PreviewView> => ({
    ...applyOpsLocally(read, ops),
    diff: { changes: [], lines: ops.map((op) => op.op) },
  });
  const base = fakeDeps().deps.api;
  const fake = fakeDeps({
    api: {
      ...base,
      layout: async () => structuredClone(read),
      preview,
      backups: vi.fn(async () => backups),
      backup: vi.fn(async () => backupView(['Moved Maps from page 1 to page 2'])),
    },
    ...overrides,
  });
  const store = new EditorStore(fake.deps);
  await store.start();
  await settle();
  const root = document.body.appendChild(document.createElement('div'));
  roots.push(root);
  render(<App store={store} />, root);
  if (settleRender) await settle();
  return { store, root, ...fake };
}

beforeEach(() => vi.useFakeTimers());
afterEach(async () => {
  for (const root of roots.splice(0)) render(null, root);
  // Preact runs effects from a timer it sets once for a batch; a batch whose
  // timer is dropped with the fake timers would hold back every later effect.
  await settle();
  vi.useRealTimers();
  document.body.textContent = '';
});

describe('restoring from History', () => {
  const cases: { name: string; answer: () => Promise<ApplyReport>; keeps: boolean }[] = [
    {
      name: 'refused as busy',
      answer: async () => Promise.reject(new ApiError(409, { error: 'busy' })),
      keeps: true,
    },
    { name: 'refused as locked', answer: async () => report('refused', 'device_locked'), keeps: true },
    { name: 'refused as stale', answer: async () => report('refused', 'stale_plan'), keeps: true },
    { name: 'rolled back', answer: async () => report('rolled_back'), keeps: true },
    { name: 'verified', answer: async () => report('verified'), keeps: false },
    { name: 'nothing to change', answer: async () => report('no_changes'), keeps: false },
  ];
  for (const c of cases)
    it(`${c.keeps ? 'keeps' : 'empties'} the edits when ${c.name}`, async () => {
      const confirm = vi.fn(() => true);
      const { store } = await editor({ streamWrite: vi.fn(c.answer) as StoreDeps['streamWrite'], confirm });
      store.doc.commit(addPage('Add a page'));
      await settle();
      expect(askAndRestore(store, 'b1', 'fp-now')).toBe(true);
      expect(confirm).toHaveBeenCalledWith(
        'Put this layout back on your iPhone? A backup of what it shows now is saved first. Your 1 unapplied change will be discarded.',
      );
      await settle();
      expect(store.device.run.value?.report ?? store.device.run.value?.error).toBeDefined();
      expect(store.doc.history.value.cursor).toBe(c.keeps ? 1 : 0);
    });

  it('does nothing when the person says no', async () => {
    const streamWrite = vi.fn();
    const { store } = await editor({ streamWrite, confirm: () => false });
    store.doc.commit(addPage('Add a page'));
    expect(askAndRestore(store, 'b1', 'fp-now')).toBe(false);
    expect(streamWrite).not.toHaveBeenCalled();
    expect(store.doc.history.value.cursor).toBe(1);
  });
});

describe('History sheet', () => {
  it('lists backups as text, opens one and restores it with its fingerprint', async () => {
    const streamWrite = vi.fn(async () => report('verified'));
    const backups: BackupEntry[] = [
      {
        id: 'a/b c',
        created_at: 'not a date',
        reason: 'before-apply',
        contents: '',
        summary: '<b>Moved</b> Maps',
      },
    ];
    const { store, root, deps } = await editor(
      { streamWrite: streamWrite as StoreDeps['streamWrite'] },
      backups,
    );
    store.chrome.openSheet('backups');
    await settle();
    const dialog = root.querySelector('[role="dialog"]')!;
    expect(dialog.querySelector('h2')?.textContent).toBe('History');
    expect(dialog.getAttribute('aria-labelledby')).toBe(dialog.querySelector('h2')?.id);
    const row = dialog.querySelector<HTMLButtonElement>('.backup-row')!;
    expect(row.textContent).toBe('not a dateBefore a change · <b>Moved</b> Maps');
    expect(dialog.querySelector('b')).toBeNull();
    const restoreButton = [...dialog.querySelectorAll('button')].find(
      (b) => b.textContent === 'Restore this layout',
    )!;
    expect(restoreButton.disabled).toBe(true);
    row.click();
    await settle();
    expect(deps.api.backup).toHaveBeenCalledWith('u1', 'a/b c');
    expect(dialog.textContent).toContain('Restoring it wouldMoved Maps from page 1 to page 2');
    expect(restoreButton.disabled).toBe(false);
    restoreButton.click();
    await settle();
    expect(streamWrite.mock.calls[0]?.slice(0, 3)).toEqual([
      'restore',
      'u1',
      { backup_id: 'a/b c', fingerprint: 'fp-now' },
    ]);
  });

  it('says when there are no backups, and when one cannot be opened', async () => {
    const { store, root, deps } = await editor({}, []);
    store.chrome.openSheet('backups');
    await settle();
    expect(root.textContent).toContain(
      'No backups yet. The first one is saved the first time you apply a change.',
    );
    store.chrome.closeSheet();
    store.device.setBackups([{ id: 'x', created_at: '', reason: 'odd_reason', contents: '' }]);
    (deps.api.backup as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error('it is gone'));
    store.chrome.openSheet('backups');
    await settle();
    root.querySelector<HTMLButtonElement>('.backup-row')!.click();
    await settle();
    expect(root.textContent).toContain('Odd reason');
    expect(root.textContent).toContain('Couldn’t open this backup: it is gone');
  });
});

describe('dialogs', () => {
  it('take the focus, keep Tab inside and give the focus back on close', async () => {
    const { store, root } = await editor();
    const opener = root.querySelector<HTMLButtonElement>('button[title="Keyboard shortcuts (?)"]')!;
    opener.focus();
    opener.click();
    await settle();
    const dialog = root.querySelector<HTMLElement>('[role="dialog"]')!;
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.contains(document.activeElement)).toBe(true);
    const close = dialog.querySelector<HTMLButtonElement>('button[aria-label="Close"]')!;
    close.focus();
    const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    close.dispatchEvent(tab);
    expect(tab.defaultPrevented).toBe(true);
    expect(dialog.contains(document.activeElement)).toBe(true);
    close.click();
    await settle();
    expect(store.chrome.sheet.value).toBeUndefined();
    expect(document.activeElement).toBe(opener);
  });
});

describe('the editor keys', () => {
  // Pressed in the task that first renders the editor, before any frame or
  // timer: a handler attached by an effect after the paint would miss it.
  it('hear Ctrl+K as soon as the editor shows', async () => {
    const { store, root } = await editor({}, [], false);
    expect(root.querySelector('.screen-page')).not.toBeNull();
    const press = new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    expect(store.chrome.sheet.value).toBe('finder');
  });
});

describe('what opens with the focus', () => {
  // Only the render runs before the check, no frame: on a busy machine the next
  // frame can come after the next key, which must reach what was just opened.
  const cases: { name: string; open: (store: EditorStore) => void; focused: string }[] = [
    { name: 'the finder', open: (store) => store.chrome.openSheet('finder'), focused: '.finder input' },
    {
      name: 'the shortcuts sheet',
      open: (store) => store.chrome.openSheet('shortcuts'),
      focused: '[role="dialog"]',
    },
    {
      name: 'a new folder, at its name',
      open: (store) => store.doc.openFolderPanel('folder:Games', { nameIt: true }),
      focused: '.folder-name',
    },
  ];
  for (const c of cases)
    it(`has it with the render: ${c.name}`, async () => {
      const { store, root } = await editor();
      c.open(store);
      await vi.advanceTimersByTimeAsync(0);
      expect(root.querySelector(c.focused)).not.toBeNull();
      expect(document.activeElement?.closest(c.focused)).toBe(root.querySelector(c.focused));
    });
});

describe('theme tokens', () => {
  const css = readFileSync(resolve(__dirname, '../src/styles/tokens.css'), 'utf8');
  const block = (selector: string) => {
    const start = css.indexOf(`${selector} {`);
    const body = css.slice(start, css.indexOf('}', start));
    return new Map(
      [...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1]!, m[2]!.replace(/\s+/g, ' ')]),
    );
  };
  it('gives the attribute and the system the same dark values, for every light token that varies', () => {
    const light = block(':root');
    const dark = block(":root[data-theme='dark']");
    const system = block(":root:not([data-theme='light'])");
    expect([...system]).toEqual([...dark]);
    const fixed = ['--font-text', '--font-display', '--font-rounded', '--radius', '--ease', '--spring'];
    expect([...light.keys()].filter((k) => !fixed.includes(k)).sort()).toEqual([...dark.keys()].sort());
  });

  // Text tokens over the surfaces they are shown on; a background list is
  // painted bottom first, a soft tint over the surface under it.
  const pairs: [string, string[]][] = [
    ...['--text', '--text-2', '--text-3'].flatMap((text): [string, string[]][] =>
      ['--surface', '--surface-2', '--bg', '--canvas'].map((under) => [text, [under]]),
    ),
    ['--on-accent', ['--accent']],
    ['--accent-text', ['--surface']],
    ['--accent-text', ['--bg', '--accent-soft']],
    ['--accent-text', ['--surface', '--accent-soft']],
    ['--accent-text', ['--surface-2', '--accent-soft']],
    ['--warn', ['--canvas']],
    ['--warn', ['--surface']],
    ['--warn', ['--bg', '--warn-soft']],
    ['--danger', ['--surface']],
    ['--danger', ['--surface-2']],
    ['--danger', ['--canvas', '--danger-soft']],
  ];
  const rgba = (value: string): [number, number, number, number] => {
    const hex = value.trim().replace('#', '');
    const full = hex.length <= 4 ? [...hex].map((c) => c + c).join('') : hex;
    const at = (i: number) => parseInt(full.slice(i, i + 2) || 'ff', 16) / 255;
    return [at(0), at(2), at(4), at(6)];
  };
  const paint = (layers: string[], tokens: Map<string, string>) =>
    layers.reduce(
      (under, name) => {
        const [r, g, b, a] = rgba(tokens.get(name)!);
        return { r: r * a + under.r * (1 - a), g: g * a + under.g * (1 - a), b: b * a + under.b * (1 - a) };
      },
      { r: 1, g: 1, b: 1 },
    );
  for (const theme of ['light', 'dark'])
    it(`keeps every text at 4.5:1 or more on its surfaces in the ${theme} theme`, () => {
      const tokens = new Map([
        ...block(':root'),
        ...(theme === 'dark' ? block(":root[data-theme='dark']") : []),
      ]);
      const low = pairs
        .map(([text, under]) => ({
          text,
          under,
          ratio: contrast(paint([...under, text], tokens), paint(under, tokens)),
        }))
        .filter((p) => p.ratio < 4.5);
      expect(low).toEqual([]);
    });

  it('dims pages by the light dim that the label scrim counts on', () => {
    expect(rgba(block(':root').get('--wall-dim')!)[3]).toBeCloseTo(lightWallDim, 6);
  });
});
