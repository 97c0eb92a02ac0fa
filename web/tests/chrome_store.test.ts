import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChromeStore } from '../src/store/chrome';
import { fakeDeps } from './fake_store';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('page state', () => {
  it('keeps at most three toasts; an action toast stays 6 s, others 3.6 s', async () => {
    const store = new ChromeStore(fakeDeps().deps);
    const first = store.toast('one');
    store.toast('two', 'info', { label: 'Go', run: () => {} });
    store.toast('three');
    store.toast('four');
    expect(store.toasts.value.map((t) => t.text)).toEqual(['two', 'three', 'four']);
    expect(first).toBe(1);
    await vi.advanceTimersByTimeAsync(3600);
    expect(store.toasts.value.map((t) => t.text)).toEqual(['two']);
    await vi.advanceTimersByTimeAsync(2400);
    expect(store.toasts.value).toEqual([]);
  });

  it('holds the zoom within bounds in hundredths', () => {
    const store = new ChromeStore(fakeDeps().deps);
    const cases: [number, number][] = [
      [1.63, 1.6],
      [0.333, 0.4],
      [0.876, 0.88],
    ];
    for (const [z, stored] of cases) {
      store.setZoom(z);
      expect(store.zoom.value).toBe(stored);
    }
    expect(store.zoomMode.value).toBe('manual');
  });

  it('reads the theme from storage, and only the three words', () => {
    const cases: { stored: string | null | Error; theme: string }[] = [
      { stored: 'dark', theme: 'dark' },
      { stored: 'light', theme: 'light' },
      { stored: 'blue', theme: 'system' },
      { stored: null, theme: 'system' },
      { stored: new Error('denied'), theme: 'system' },
    ];
    for (const c of cases) {
      const getItem = () => {
        if (c.stored instanceof Error) throw c.stored;
        return c.stored;
      };
      const store = new ChromeStore(fakeDeps({ storage: { getItem, setItem: () => {} } }).deps);
      expect(store.theme.value, String(c.stored)).toBe(c.theme);
    }
  });

  it('stores and applies the theme, and survives storage that cannot be written', () => {
    const fake = fakeDeps();
    const store = new ChromeStore(fake.deps);
    store.setTheme('dark');
    expect(fake.stored.get('plinkora.theme')).toBe('dark');
    expect(fake.attributes.get('data-theme')).toBe('dark');
    store.setTheme('system');
    expect(fake.attributes.has('data-theme')).toBe(false);
    const failing = new ChromeStore(
      fakeDeps({
        storage: {
          getItem: () => null,
          setItem: () => {
            throw new Error('full');
          },
        },
      }).deps,
    );
    failing.setTheme('light');
    expect(failing.theme.value).toBe('light');
  });
});
