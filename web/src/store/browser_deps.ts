// The store's dependencies in a real browser.
import { api } from '../api/client';
import { openSession } from '../api/session';
import { streamWrite } from '../api/stream';
import type { StoreDeps } from './store';

export function browserDeps(): StoreDeps {
  return {
    api: api,
    openSession: () => openSession(),
    streamWrite: streamWrite,
    confirm: (text) => window.confirm(text),
    onFragmentChange: (listener) =>
      window.addEventListener('hashchange', () => listener(window.location.hash)),
    probeImage: (url) =>
      new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve(image.naturalWidth > 0);
        image.onerror = () => resolve(false);
        image.src = url;
      }),
    storage: safeStorage(),
    root: document.documentElement,
    now: () => Date.now(),
  };
}

function safeStorage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}
