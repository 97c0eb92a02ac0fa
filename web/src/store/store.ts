// All state of the page: session, phones, the read, the person's edits and
// their check by the server, writes and the page's transient things.
import { batch, computed, signal, type Signal } from '@preact/signals';
import { ApiError } from '../api/client';
import type { WriteKind } from '../api/stream';
import type {
  BackupEntry,
  DiffView,
  OpsBody,
  ReadView,
  RestoreBody,
  StateView,
  Validation,
} from '../api/types';
import * as hist from '../model/history';
import { ClientOpError, applyOpsLocally, findItem, type ClientModel } from '../model/ops';
import { fallbackWallpaper, hostOf, hueOf, namesOf, withNames } from './names';
import { sentence, stripStep, type Toast, type ToastAction, type Tone } from './texts';
import type { Reveal, Run, Session, Sheet, StoreDeps, Theme } from './store_types';
import * as writes from './writes';

export type { Reveal, Run, Session, Sheet, StoreDeps, Theme } from './store_types';

export const themeKey = 'plinkora.theme';
export const pollMs = 2000;
const toastMs = 3600;
const actionToastMs = 6000;
const maxHueSamples = 24;

const emptyValidation = (): Validation => ({ errors: [], warnings: [] });
const emptyDiff = (): DiffView => ({ changes: [], lines: [] });

function readTheme(storage: StoreDeps['storage']): Theme {
  try {
    const value = storage?.getItem(themeKey);
    return value === 'light' || value === 'dark' ? value : 'system';
  } catch {
    return 'system';
  }
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));
const isAbort = (error: unknown) => error instanceof DOMException && error.name === 'AbortError';

export class EditorStore {
  readonly session = signal<Session>('starting');
  readonly app = signal<StateView | undefined>(undefined);
  readonly serverGone = signal(false);
  readonly udid = signal<string | undefined>(undefined);
  readonly read = signal<ReadView | undefined>(undefined);
  readonly readError = signal<string | undefined>(undefined);
  readonly reading = signal(false);
  readonly history = signal<hist.History>(hist.emptyHistory);
  readonly view = signal<ClientModel | undefined>(undefined);
  readonly validation = signal<Validation>(emptyValidation());
  readonly diff = signal<DiffView>(emptyDiff());
  readonly checking = signal(false);
  readonly selection = signal<ReadonlySet<string>>(new Set());
  readonly focusId = signal<string | undefined>(undefined);
  readonly openFolder = signal<string | undefined>(undefined);
  readonly nameFolderOnOpen = signal(false);
  readonly sheet = signal<Sheet | undefined>(undefined);
  readonly finderMove = signal<string[] | undefined>(undefined);
  readonly run = signal<Run | undefined>(undefined);
  readonly backups = signal<BackupEntry[] | undefined>(undefined);
  readonly wallpaper = signal<string | undefined>(undefined);
  readonly wallpaperSettled = signal(false);
  readonly iconHue = signal<number | undefined>(undefined);
  readonly toasts = signal<Toast[]>([]);
  readonly libraryOpen = signal(true);
  readonly zoomMode = signal<'fit' | 'manual'>('fit');
  readonly zoom = signal(0.8);
  readonly fitZoom = signal(0.8);
  readonly theme: Signal<Theme>;
  readonly reveal = signal<Reveal | undefined>(undefined);

  names = new Map<string, string>();
  previewSeq = 0;
  previewAbort: AbortController | undefined;
  toastSeq = 0;
  pollTimer: ReturnType<typeof setTimeout> | undefined;
  listening = false;
  private revealSeq = 0;
  private hueSums = { r: 0, g: 0, b: 0, n: 0 };

  readonly device = computed(() => this.app.value?.devices.find((d) => d.udid === this.udid.value));
  readonly noun = computed(() => {
    const cls = (
      this.read.value?.device.device_class ??
      this.device.value?.info?.device_class ??
      ''
    ).toLowerCase();
    if (cls.includes('ipad')) return 'iPad';
    if (cls.includes('ipod')) return 'iPod';
    return 'iPhone';
  });
  readonly grid = computed(() => this.read.value?.grid);
  readonly scale = computed(() => (this.zoomMode.value === 'fit' ? this.fitZoom.value : this.zoom.value));
  readonly ops = computed(() => hist.currentOps(this.history.value));
  readonly dirty = computed(() => this.history.value.cursor > 0);
  readonly canUndo = computed(() => hist.canUndo(this.history.value));
  readonly canRedo = computed(() => hist.canRedo(this.history.value));
  readonly undoLabel = computed(() => {
    const h = this.history.value;
    return h.cursor > 0 ? h.edits[h.cursor - 1]?.label : undefined;
  });
  readonly redoLabel = computed(() => {
    const h = this.history.value;
    return h.edits[h.cursor]?.label;
  });
  readonly changeCount = computed(() => (this.history.value.cursor === 0 ? 0 : this.diff.value.lines.length));
  readonly wallCss = computed(() => {
    const url = this.wallpaper.value;
    if (url) return `url("${url}")`;
    return fallbackWallpaper(this.wallpaperSettled.value ? this.iconHue.value : undefined);
  });
  readonly baseModel = computed((): ClientModel | undefined => {
    const read = this.read.value;
    return read ? { layout: read.layout, library: read.library } : undefined;
  });

  readonly deps: StoreDeps;

  constructor(deps: StoreDeps) {
    this.deps = deps;
    this.theme = signal<Theme>(readTheme(deps.storage));
  }

  nameOf(id: string): string | undefined {
    return this.names.get(id);
  }

  hostOf(id: string) {
    return hostOf(this.names, id);
  }

  item(id: string) {
    const view = this.view.value;
    return view ? findItem(view.layout, id)?.item : undefined;
  }

  // Start and polling.

  async start(): Promise<void> {
    this.applyTheme();
    if (!this.listening) {
      this.listening = true;
      this.deps.onFragmentChange((fragment) => {
        if (/[#&]t=/.test(fragment)) void this.start();
      });
    }
    let ok: boolean;
    try {
      ok = await this.deps.openSession();
    } catch {
      this.session.value = 'none';
      return;
    }
    this.session.value = ok ? 'ok' : 'none';
    if (ok) {
      this.readError.value = undefined;
      await this.poll();
    }
  }

  async poll(): Promise<void> {
    clearTimeout(this.pollTimer);
    this.pollTimer = undefined;
    try {
      const state = await this.deps.api.state();
      batch(() => {
        this.serverGone.value = false;
        this.app.value = state;
      });
      this.onDevices();
    } catch (error) {
      if (error instanceof ApiError && error.status === 401) {
        this.session.value = 'none';
        return;
      }
      this.serverGone.value = true;
    }
    clearTimeout(this.pollTimer);
    this.pollTimer = setTimeout(() => void this.poll(), pollMs);
  }

  onDevices(): void {
    const devices = this.app.value?.devices ?? [];
    const current = this.udid.value;
    if (current === undefined || !devices.some((d) => d.udid === current)) {
      const next = (devices.find((d) => d.status === 'ready') ?? devices[0])?.udid;
      if (next !== current && !this.dirty.value) {
        batch(() => {
          this.udid.value = next;
          this.read.value = undefined;
          this.view.value = undefined;
        });
      }
    }
    const device = this.device.value;
    if (device?.status === 'ready' && !this.read.value && !this.reading.value && !this.readError.value)
      void this.load();
  }

  selectDevice(udid: string): void {
    if (udid === this.udid.value) return;
    if (this.dirty.value) {
      const text = `Switch devices? Your ${this.changeCount.value} unapplied changes will be discarded.`;
      if (!this.deps.confirm(text)) return;
    }
    batch(() => {
      this.udid.value = udid;
      this.read.value = undefined;
      this.view.value = undefined;
      this.history.value = hist.emptyHistory;
      this.readError.value = undefined;
    });
    this.onDevices();
  }

  async pair(): Promise<void> {
    const udid = this.udid.value;
    if (!udid) return;
    try {
      await this.deps.api.pair(udid);
    } catch (error) {
      this.toast(message(error), 'warn');
    }
    await this.poll();
  }

  // Reading.

  async load({ keep = false }: { keep?: boolean } = {}): Promise<void> {
    const udid = this.udid.value;
    if (!udid) return;
    const h = this.history.value;
    const kept = keep ? h.edits.slice(0, h.cursor) : [];
    batch(() => {
      this.reading.value = true;
      this.readError.value = undefined;
    });
    try {
      const read = await this.deps.api.layout(udid);
      if (this.udid.value !== udid) return;
      this.names = namesOf(read);
      batch(() => {
        this.read.value = read;
        this.openFolder.value = undefined;
        this.selection.value = new Set();
        this.history.value = hist.emptyHistory;
        this.validation.value = emptyValidation();
        this.diff.value = emptyDiff();
        this.view.value = this.withNames({ layout: read.layout, library: read.library });
      });
      void this.loadWallpaper(udid);
      if (kept.length > 0) this.replay(kept);
      else void this.preview();
    } catch (error) {
      this.readError.value = message(error);
    } finally {
      this.reading.value = false;
    }
  }

  private replay(kept: readonly hist.Edit[]): void {
    let model = this.baseModel.value!;
    let history = hist.emptyHistory;
    let dropped = 0;
    for (const edit of kept) {
      try {
        model = applyOpsLocally(model, edit.ops);
        history = hist.pushEdit(history, edit);
      } catch (error) {
        if (!(error instanceof ClientOpError)) throw error;
        dropped++;
      }
    }
    this.history.value = history;
    this.recompute();
    if (dropped === 1) this.toast('1 edit no longer fits and was dropped.', 'warn');
    else if (dropped > 1) this.toast(`${dropped} edits no longer fit and were dropped.`, 'warn');
  }

  async loadWallpaper(udid: string): Promise<void> {
    const url = this.deps.api.wallpaperUrl(udid);
    if (url !== this.wallpaper.value) this.wallpaperSettled.value = false;
    const present = await this.deps.probeImage(url);
    if (this.udid.value !== udid) return;
    batch(() => {
      this.wallpaper.value = present ? url : undefined;
      this.wallpaperSettled.value = true;
    });
  }

  // The mean colour of one icon (channels 0 to 1); feeds the fallback wallpaper.
  addIconSample(r: number, g: number, b: number): void {
    const sums = this.hueSums;
    if (sums.n >= maxHueSamples) return;
    sums.r += r;
    sums.g += g;
    sums.b += b;
    sums.n++;
    this.iconHue.value = hueOf(sums.r / sums.n, sums.g / sums.n, sums.b / sums.n);
  }

  get iconSamplesFull(): boolean {
    return this.hueSums.n >= maxHueSamples;
  }

  withNames(model: ClientModel): ClientModel {
    return withNames(model, this.names);
  }

  // Edits and checks.

  commit(edit: hist.Edit): boolean {
    const base = this.view.value ?? this.baseModel.value;
    if (!this.read.value || !base || edit.ops.length === 0) return false;
    try {
      applyOpsLocally(base, edit.ops);
    } catch (error) {
      if (!(error instanceof ClientOpError)) throw error;
      this.toast(sentence(error.reason), 'warn');
      return false;
    }
    this.history.value = hist.pushEdit(this.history.value, edit);
    this.recompute();
    return true;
  }

  renameFolder(id: string, name: string): void {
    const folder = this.item(id);
    if (folder?.kind !== 'folder' || folder.name === name) return;
    this.history.value = hist.renameEdit(this.history.value, id, name, `Rename “${name}”`);
    this.recompute();
  }

  undo(): void {
    const label = this.undoLabel.value;
    if (!this.canUndo.value) return;
    this.history.value = hist.undo(this.history.value);
    this.recompute();
    this.toast(`Undid ${lowerFirst(label ?? '')}`, 'info');
  }

  redo(): void {
    const label = this.redoLabel.value;
    if (!this.canRedo.value) return;
    this.history.value = hist.redo(this.history.value);
    this.recompute();
    this.toast(`Redid ${lowerFirst(label ?? '')}`, 'info');
  }

  discardAll(): void {
    this.history.value = hist.emptyHistory;
    this.recompute();
  }

  recompute(): void {
    const base = this.baseModel.value;
    if (!base) return;
    for (;;) {
      try {
        this.view.value = this.withNames(applyOpsLocally(base, this.ops.value));
        break;
      } catch (error) {
        if (!(error instanceof ClientOpError)) throw error;
        this.history.value = hist.dropEditAt(this.history.value, error.index);
        this.toast(`An edit could not be kept: ${error.reason}`, 'warn');
      }
    }
    const folder = this.openFolder.value;
    if (folder !== undefined && this.item(folder)?.kind !== 'folder') this.openFolder.value = undefined;
    const selection = [...this.selection.value].filter((id) => this.item(id));
    if (selection.length !== this.selection.value.size) this.selection.value = new Set(selection);
    void this.preview();
  }

  async preview(): Promise<void> {
    const read = this.read.value;
    const udid = this.udid.value;
    if (!read || !udid) return;
    const seq = ++this.previewSeq;
    this.previewAbort?.abort();
    const abort = new AbortController();
    this.previewAbort = abort;
    this.checking.value = true;
    try {
      const answer = await this.deps.api.preview(udid, read.fingerprint, this.ops.value, abort.signal);
      if (seq !== this.previewSeq) return;
      if (answer.op_error) {
        const before = this.history.value;
        const after = hist.dropEditAt(before, answer.op_error.index);
        this.toast(`That edit could not be kept: ${stripStep(answer.op_error.message)}`, 'warn');
        // An index that no applied edit holds would ask the same again forever.
        if (after !== before) {
          this.history.value = after;
          this.recompute();
        } else {
          this.validation.value = emptyValidation();
        }
        return;
      }
      batch(() => {
        this.view.value = this.withNames({ layout: answer.layout, library: answer.library });
        this.validation.value = answer.validation ?? emptyValidation();
        this.diff.value = answer.diff ?? emptyDiff();
      });
    } catch (error) {
      if (isAbort(error) || seq !== this.previewSeq) return;
      this.validation.value = emptyValidation();
      if (error instanceof ApiError && error.code === 'stale_plan') {
        this.toast(`Your ${this.noun.value} changed since it was read.`, 'warn', {
          label: 'Reload, keep edits',
          run: () => void this.load({ keep: true }),
        });
      } else {
        this.toast('Couldn’t check the changes with Plinkora. They are kept here.', 'warn');
      }
    } finally {
      if (seq === this.previewSeq) this.checking.value = false;
    }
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

  // Selection, reveal, theme, zoom, sheets, toasts.

  select(ids: readonly string[], mode: 'replace' | 'add' | 'toggle' = 'replace'): void {
    const next = new Set(mode === 'replace' ? [] : this.selection.value);
    for (const id of ids) {
      if (mode === 'toggle' && next.has(id)) next.delete(id);
      else next.add(id);
    }
    this.selection.value = next;
  }

  revealItem(id: string): void {
    this.reveal.value = { id, n: ++this.revealSeq };
  }

  revealPage(page: number): void {
    this.reveal.value = { page, n: ++this.revealSeq };
  }

  setTheme(theme: Theme): void {
    this.theme.value = theme;
    try {
      this.deps.storage?.setItem(themeKey, theme);
    } catch {
      // Storage that cannot be written leaves the choice for this visit only.
    }
    this.applyTheme();
  }

  applyTheme(): void {
    const root = this.deps.root;
    if (!root) return;
    const theme = this.theme.value;
    if (theme === 'system') root.removeAttribute('data-theme');
    else root.setAttribute('data-theme', theme);
  }

  setZoom(z: number): void {
    batch(() => {
      this.zoomMode.value = 'manual';
      this.zoom.value = Math.min(1.6, Math.max(0.4, Math.round(z * 100) / 100));
    });
  }

  openSheet(sheet: Sheet): void {
    batch(() => {
      this.sheet.value = sheet;
      this.toasts.value = this.toasts.value.filter((t) => t.action);
    });
  }

  toast(text: string, tone: Tone = 'info', action?: ToastAction): number {
    const id = ++this.toastSeq;
    const toast: Toast = action ? { id, text, tone, action } : { id, text, tone };
    this.toasts.value = [...this.toasts.value.slice(-2), toast];
    setTimeout(() => this.dismiss(id), action ? actionToastMs : toastMs);
    return id;
  }

  dismiss(id: number): void {
    if (this.toasts.value.some((t) => t.id === id))
      this.toasts.value = this.toasts.value.filter((t) => t.id !== id);
  }
}

function lowerFirst(text: string): string {
  return text.charAt(0).toLowerCase() + text.slice(1);
}
