// The page's state in three stores, each changed only through its actions:
// the document (the read, the edits and their check), the device (session,
// phones, the running write) and the chrome (zoom, theme, sheets, toasts).
// This composer holds what runs across them: the session's start and
// polling, the choice of a phone, and the handles on the writes.
import { batch } from '@preact/signals';
import { ApiError } from '../api/client';
import type { WriteKind } from '../api/stream';
import type { OpsBody, RestoreBody } from '../api/types';
import { ChromeStore } from './chrome';
import { DeviceStore } from './device';
import { DocumentStore } from './document';
import type { StoreDeps } from './store_types';
import { errorText as message } from './texts';
import * as writes from './writes';

export { themeKey } from './chrome';
export type { Reveal, Run, Session, Sheet, StoreDeps, Theme } from './store_types';

export const pollMs = 2000;

export class EditorStore {
  readonly deps: StoreDeps;
  readonly chrome: ChromeStore;
  readonly device: DeviceStore;
  readonly doc: DocumentStore;

  pollTimer: ReturnType<typeof setTimeout> | undefined;
  #listening = false;

  constructor(deps: StoreDeps) {
    this.deps = deps;
    this.chrome = new ChromeStore(deps);
    this.device = new DeviceStore(deps);
    this.doc = new DocumentStore(deps, this.device, this.chrome);
  }

  // Start and polling.

  async start(): Promise<void> {
    this.chrome.applyTheme();
    if (!this.#listening) {
      this.#listening = true;
      this.deps.onFragmentChange((fragment) => {
        if (/[#&]t=/.test(fragment)) void this.start();
      });
    }
    let ok: boolean;
    try {
      ok = await this.deps.openSession();
    } catch {
      this.device.setSession('none');
      return;
    }
    this.device.setSession(ok ? 'ok' : 'none');
    if (ok) {
      this.doc.clearReadError();
      await this.poll();
    }
  }

  async poll(): Promise<void> {
    clearTimeout(this.pollTimer);
    this.pollTimer = undefined;
    try {
      const state = await this.deps.api.state();
      this.device.stateArrived(state);
      this.onDevices();
    } catch (error) {
      if (error instanceof ApiError && error.status === 401) {
        this.device.setSession('none');
        return;
      }
      this.device.serverLost();
    }
    clearTimeout(this.pollTimer);
    this.pollTimer = setTimeout(() => void this.poll(), pollMs);
  }

  onDevices(): void {
    const { device, doc } = this;
    const devices = device.app.value?.devices ?? [];
    const current = device.udid.value;
    if (current === undefined || !devices.some((d) => d.udid === current)) {
      const next = (devices.find((d) => d.status === 'ready') ?? devices[0])?.udid;
      if (next !== current && !doc.dirty.value) {
        batch(() => {
          device.choose(next);
          doc.dropRead();
        });
      }
    }
    const entry = device.current.value;
    if (entry?.status === 'ready' && !doc.read.value && !doc.reading.value && !doc.readError.value)
      void doc.load();
  }

  selectDevice(udid: string): void {
    if (udid === this.device.udid.value) return;
    if (this.doc.dirty.value) {
      const text = `Switch devices? Your ${this.doc.changeCount.value} unapplied changes will be discarded.`;
      if (!this.deps.confirm(text)) return;
    }
    batch(() => {
      this.device.choose(udid);
      this.doc.startOver();
    });
    this.onDevices();
  }

  async pair(): Promise<void> {
    const udid = this.device.udid.value;
    if (!udid) return;
    try {
      await this.deps.api.pair(udid);
    } catch (error) {
      this.chrome.toast(message(error), 'warn');
    }
    await this.poll();
  }

  // Writes: a write runs in its own module; these are the store's handles on it.

  apply(): Promise<void> {
    return writes.apply(this);
  }

  restore(backupId: string, fingerprint?: string): Promise<void> {
    return writes.restore(this, backupId, fingerprint);
  }

  stream(kind: WriteKind, body: OpsBody | RestoreBody): Promise<void> {
    return writes.stream(this, kind, body);
  }

  resolvePending(): Promise<void> {
    return writes.resolvePending(this);
  }

  loadBackups(): Promise<void> {
    return writes.loadBackups(this);
  }

  // The apply sheet closes with its run.
  closeRun(): void {
    batch(() => {
      this.chrome.closeSheet();
      this.device.clearRun();
    });
  }
}
