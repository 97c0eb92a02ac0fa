import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Op, PreviewView, ReadView } from '../src/api/types';
import { packedPage } from '../src/model/geometry';
import { applyOpsLocally } from '../src/model/ops';
import { sharedWith } from '../src/model/share';
import { EditorStore } from '../src/store/store';
import { fakeDeps, readOf } from './fake_store';
import { app, phoneGrid, sampleModel } from './fixtures';

describe('sharedWith', () => {
  it('keeps the equal parts of the old value and takes the rest from the new one', () => {
    type Model = ReturnType<typeof sampleModel>;
    const cases: {
      name: string;
      change: (next: Model) => void;
      kept: (old: Model, out: Model) => unknown[][];
      fresh: (old: Model, out: Model) => unknown[][];
    }[] = [
      {
        name: 'an equal model',
        change: () => {},
        kept: (old, out) => [[out, old]],
        fresh: () => [],
      },
      {
        name: 'a renamed item',
        change: (next) => void (next.layout.pages[1]![0]!.name = 'Jottings'),
        kept: (old, out) => [
          [out.layout.pages[0], old.layout.pages[0]],
          [out.layout.pages[1]![1], old.layout.pages[1]![1]],
          [out.layout.dock, old.layout.dock],
          [out.library, old.library],
        ],
        fresh: (old, out) => [
          [out, old],
          [out.layout.pages[1], old.layout.pages[1]],
          [out.layout.pages[1]![0], old.layout.pages[1]![0]],
        ],
      },
      {
        name: 'a key more and a key less',
        change: (next) => {
          next.layout.dock[0]!.bundle_id = 'com.example.other';
          delete next.layout.dock[1]!.bundle_id;
        },
        kept: (old, out) => [[out.layout.pages, old.layout.pages]],
        fresh: (old, out) => [
          [out.layout.dock[0], old.layout.dock[0]],
          [out.layout.dock[1], old.layout.dock[1]],
        ],
      },
      {
        name: 'a longer list',
        change: (next) => void next.layout.pages[2]!.push(app('com.example.new', 'New')),
        kept: (old, out) => [[out.layout.pages[0], old.layout.pages[0]]],
        fresh: (old, out) => [[out.layout.pages[2], old.layout.pages[2]]],
      },
    ];
    for (const c of cases) {
      const old = sampleModel();
      const next = sampleModel();
      c.change(next);
      const wanted = structuredClone(next);
      const before = structuredClone(old);
      const out = sharedWith(old, next);
      expect(out, c.name).toEqual(wanted);
      expect(old, `${c.name}: the old value is unchanged`).toEqual(before);
      expect(next, `${c.name}: the new value is unchanged`).toEqual(wanted);
      for (const [a, b] of c.kept(old, out)) expect(a, `${c.name}: kept`).toBe(b);
      for (const [a, b] of c.fresh(old, out)) expect(a, `${c.name}: new`).not.toBe(b);
    }
  });
});

describe('packedPage', () => {
  it('packs a list once per grid and a copy of it anew', () => {
    const items = sampleModel().layout.pages[0]!;
    const first = packedPage(items, phoneGrid);
    expect(packedPage(items, phoneGrid)).toBe(first);
    const copy = packedPage([...items], phoneGrid);
    expect(copy).not.toBe(first);
    expect(copy).toEqual(first);
    const narrow = packedPage(items, { ...phoneGrid, columns: 2 });
    expect(narrow.rects).not.toEqual(first.rects);
    expect(packedPage(items, { ...phoneGrid, columns: 2 })).toBe(narrow);
  });
});

describe('the shown model', () => {
  const settle = () => vi.advanceTimersByTimeAsync(0);
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // The server's check answers fresh objects, equal to the client's result.
  async function started() {
    const base = fakeDeps().deps.api;
    const read: ReadView = readOf('u1');
    const preview = async (_udid: string, _fingerprint: string, ops: Op[]): Promise<PreviewView> => ({
      ...applyOpsLocally(read, ops),
      diff: { changes: [], lines: ops.map((op) => op.op) },
    });
    const { deps } = fakeDeps({ api: { ...base, layout: async () => structuredClone(read), preview } });
    const store = new EditorStore(deps);
    await store.start();
    await settle();
    return store;
  }

  it('keeps what neither the server’s check nor an edit changed', async () => {
    const store = await started();
    const shown = store.doc.view.value!;
    await store.doc.preview();
    await settle();
    expect(store.doc.view.value).toBe(shown);

    expect(
      store.doc.commit({
        ops: [{ op: 'move', item: 'com.apple.mobilenotes', to: { in: 'page', page: 2 } }],
        label: 'Move Notes',
      }),
    ).toBe(true);
    await settle();
    const edited = store.doc.view.value!;
    expect(edited.layout.pages[2]!.map((i) => i.id)).toEqual(['com.apple.mobilenotes']);
    expect(edited.layout.pages[0]).toBe(shown.layout.pages[0]);
    expect(edited.layout.dock).toBe(shown.layout.dock);
    expect(edited.library).toBe(shown.library);
    expect(edited.layout.pages[1]).not.toBe(shown.layout.pages[1]);
  });
});
