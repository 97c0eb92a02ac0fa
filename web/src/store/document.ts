// The Home Screen being edited: the read, the person's edits and their check
// by the server (validation and diff), and what is selected, focused, open or
// asked to be shown in it. The screens read the signals; only the actions
// below change them.
import { batch, computed, signal, type ReadonlySignal } from '@preact/signals';
import { ApiError } from '../api/client';
import type { DiffView, ReadView, Validation } from '../api/types';
import * as hist from '../model/history';
import { pageMetrics } from '../model/metrics';
import { ClientOpError, applyOpsLocally, findItem, type ClientModel } from '../model/ops';
import type { ChromeStore } from './chrome';
import type { DeviceStore } from './device';
import { sharedWith } from '../model/share';
import { hostOf, namesOf, withNames } from './names';
import type { Reveal, StoreDeps } from './store_types';
import { errorText as message, lowerFirst, sentence, stripStep } from './texts';

const emptyValidation = (): Validation => ({ errors: [], warnings: [] });
const emptyDiff = (): DiffView => ({ changes: [], lines: [] });

const isAbort = (error: unknown) => error instanceof DOMException && error.name === 'AbortError';

export type DocumentDeps = Pick<StoreDeps, 'api'>;

export class DocumentStore {
  readonly #read = signal<ReadView | undefined>(undefined);
  readonly #readError = signal<string | undefined>(undefined);
  readonly #reading = signal(false);
  readonly #history = signal<hist.History>(hist.emptyHistory);
  readonly #view = signal<ClientModel | undefined>(undefined);
  readonly #validation = signal<Validation>(emptyValidation());
  readonly #diff = signal<DiffView>(emptyDiff());
  readonly #checking = signal(false);
  readonly #selection = signal<ReadonlySet<string>>(new Set());
  readonly #focusId = signal<string | undefined>(undefined);
  readonly #openFolder = signal<string | undefined>(undefined);
  readonly #nameFolderOnOpen = signal(false);
  readonly #reveal = signal<Reveal | undefined>(undefined);

  readonly read: ReadonlySignal<ReadView | undefined> = this.#read;
  readonly readError: ReadonlySignal<string | undefined> = this.#readError;
  readonly reading: ReadonlySignal<boolean> = this.#reading;
  readonly history: ReadonlySignal<hist.History> = this.#history;
  // The read with the edits applied, as the server last checked it.
  readonly view: ReadonlySignal<ClientModel | undefined> = this.#view;
  readonly validation: ReadonlySignal<Validation> = this.#validation;
  readonly diff: ReadonlySignal<DiffView> = this.#diff;
  readonly checking: ReadonlySignal<boolean> = this.#checking;
  readonly selection: ReadonlySignal<ReadonlySet<string>> = this.#selection;
  readonly focusId: ReadonlySignal<string | undefined> = this.#focusId;
  readonly openFolder: ReadonlySignal<string | undefined> = this.#openFolder;
  readonly nameFolderOnOpen: ReadonlySignal<boolean> = this.#nameFolderOnOpen;
  readonly reveal: ReadonlySignal<Reveal | undefined> = this.#reveal;

  readonly noun = computed(() => {
    const cls = (
      this.#read.value?.device.device_class ??
      this.#device.current.value?.info?.device_class ??
      ''
    ).toLowerCase();
    if (cls.includes('ipad')) return 'iPad';
    if (cls.includes('ipod')) return 'iPod';
    return 'iPhone';
  });
  readonly grid = computed(() => this.#read.value?.grid);
  // The canvas's one Tab stop: the focused tile when it is on a page or in
  // the Dock, else the first tile, so Tab crosses the canvas in one step.
  readonly tabStop = computed(() => {
    const layout = this.#view.value?.layout;
    if (!layout) return undefined;
    const focus = this.#focusId.value;
    const onCanvas = (id: string) =>
      layout.dock.some((i) => i.id === id) || layout.pages.some((p) => p.some((i) => i.id === id));
    if (focus !== undefined && onCanvas(focus)) return focus;
    return layout.pages.find((p) => p.length > 0)?.[0]?.id ?? layout.dock[0]?.id;
  });
  // One object while the read lasts, so that tiles given it keep their props.
  readonly metrics = computed(() =>
    pageMetrics(this.grid.value ?? { columns: 4, rows: 6 }, this.#read.value?.device.device_class),
  );
  readonly ops = computed(() => hist.currentOps(this.#history.value));
  readonly dirty = computed(() => this.#history.value.cursor > 0);
  readonly canUndo = computed(() => hist.canUndo(this.#history.value));
  readonly canRedo = computed(() => hist.canRedo(this.#history.value));
  readonly undoLabel = computed(() => {
    const h = this.#history.value;
    return h.cursor > 0 ? h.edits[h.cursor - 1]?.label : undefined;
  });
  readonly redoLabel = computed(() => {
    const h = this.#history.value;
    return h.edits[h.cursor]?.label;
  });
  readonly changeCount = computed(() =>
    this.#history.value.cursor === 0 ? 0 : this.#diff.value.lines.length,
  );
  readonly baseModel = computed((): ClientModel | undefined => {
    const read = this.#read.value;
    return read ? { layout: read.layout, library: read.library } : undefined;
  });

  #names = new Map<string, string>();
  #previewSeq = 0;
  #previewAbort: AbortController | undefined;
  #revealSeq = 0;
  readonly #deps: DocumentDeps;
  readonly #device: DeviceStore;
  readonly #chrome: ChromeStore;

  constructor(deps: DocumentDeps, device: DeviceStore, chrome: ChromeStore) {
    this.#deps = deps;
    this.#device = device;
    this.#chrome = chrome;
  }

  nameOf(id: string): string | undefined {
    return this.#names.get(id);
  }

  hostOf(id: string) {
    return hostOf(this.#names, id);
  }

  item(id: string) {
    const view = this.#view.value;
    return view ? findItem(view.layout, id)?.item : undefined;
  }

  withNames(model: ClientModel): ClientModel {
    return withNames(model, this.#names);
  }

  // Reading.

  clearReadError(): void {
    this.#readError.value = undefined;
  }

  // Another phone is chosen while there are no edits to keep.
  dropRead(): void {
    batch(() => {
      this.#read.value = undefined;
      this.#view.value = undefined;
    });
  }

  // Another phone is chosen by the person: its edits go with the read.
  startOver(): void {
    batch(() => {
      this.#read.value = undefined;
      this.#view.value = undefined;
      this.#history.value = hist.emptyHistory;
      this.#readError.value = undefined;
    });
  }

  async load({ keep = false }: { keep?: boolean } = {}): Promise<void> {
    const udid = this.#device.udid.value;
    if (!udid) return;
    const h = this.#history.value;
    const kept = keep ? h.edits.slice(0, h.cursor) : [];
    batch(() => {
      this.#reading.value = true;
      this.#readError.value = undefined;
    });
    // The wallpaper needs only the phone, so it loads beside the read.
    void this.#device.loadWallpaper(udid);
    try {
      const read = await this.#deps.api.layout(udid);
      if (this.#device.udid.value !== udid) return;
      this.#names = namesOf(read);
      batch(() => {
        this.#read.value = read;
        this.#openFolder.value = undefined;
        this.#selection.value = new Set();
        this.#history.value = hist.emptyHistory;
        this.#validation.value = emptyValidation();
        this.#diff.value = emptyDiff();
        this.#view.value = this.withNames({ layout: read.layout, library: read.library });
      });
      if (kept.length > 0) this.#replay(kept);
      else void this.preview();
    } catch (error) {
      this.#readError.value = message(error);
    } finally {
      this.#reading.value = false;
    }
  }

  #replay(kept: readonly hist.Edit[]): void {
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
    this.#history.value = history;
    this.recompute();
    if (dropped === 1) this.#chrome.toast('1 edit no longer fits and was dropped.', 'warn');
    else if (dropped > 1) this.#chrome.toast(`${dropped} edits no longer fit and were dropped.`, 'warn');
  }

  // Edits and checks.

  commit(edit: hist.Edit): boolean {
    const base = this.#view.value ?? this.baseModel.value;
    if (!this.#read.value || !base || edit.ops.length === 0) return false;
    try {
      applyOpsLocally(base, edit.ops);
    } catch (error) {
      if (!(error instanceof ClientOpError)) throw error;
      this.#chrome.toast(sentence(error.reason), 'warn');
      return false;
    }
    this.#history.value = hist.pushEdit(this.#history.value, edit);
    this.recompute();
    return true;
  }

  renameFolder(id: string, name: string): void {
    const folder = this.item(id);
    if (folder?.kind !== 'folder' || folder.name === name) return;
    this.#history.value = hist.renameEdit(this.#history.value, id, name, `Rename “${name}”`);
    this.recompute();
  }

  undo(): void {
    const label = this.undoLabel.value;
    if (!this.canUndo.value) return;
    this.#history.value = hist.undo(this.#history.value);
    this.recompute();
    this.#chrome.toast(`Undid ${lowerFirst(label ?? '')}`, 'info');
  }

  redo(): void {
    const label = this.redoLabel.value;
    if (!this.canRedo.value) return;
    this.#history.value = hist.redo(this.#history.value);
    this.recompute();
    this.#chrome.toast(`Redid ${lowerFirst(label ?? '')}`, 'info');
  }

  discardAll(): void {
    this.#history.value = hist.emptyHistory;
    this.recompute();
  }

  // The phone now shows the edits (or will be read again): they are history.
  clearEdits(): void {
    this.#history.value = hist.emptyHistory;
  }

  recompute(): void {
    const base = this.baseModel.value;
    if (!base) return;
    for (;;) {
      try {
        this.#view.value = sharedWith(
          this.#view.value,
          this.withNames(applyOpsLocally(base, this.ops.value)),
        );
        break;
      } catch (error) {
        if (!(error instanceof ClientOpError)) throw error;
        this.#history.value = hist.dropEditAt(this.#history.value, error.index);
        this.#chrome.toast(`An edit could not be kept: ${error.reason}`, 'warn');
      }
    }
    const folder = this.#openFolder.value;
    if (folder !== undefined && this.item(folder)?.kind !== 'folder') this.#openFolder.value = undefined;
    const selection = [...this.#selection.value].filter((id) => this.item(id));
    if (selection.length !== this.#selection.value.size) this.#selection.value = new Set(selection);
    void this.preview();
  }

  async preview(): Promise<void> {
    const read = this.#read.value;
    const udid = this.#device.udid.value;
    if (!read || !udid) return;
    const seq = ++this.#previewSeq;
    this.#previewAbort?.abort();
    const abort = new AbortController();
    this.#previewAbort = abort;
    this.#checking.value = true;
    try {
      const answer = await this.#deps.api.preview(udid, read.fingerprint, this.ops.value, abort.signal);
      if (seq !== this.#previewSeq) return;
      if (answer.op_error) {
        const before = this.#history.value;
        const after = hist.dropEditAt(before, answer.op_error.index);
        this.#chrome.toast(`That edit could not be kept: ${stripStep(answer.op_error.message)}`, 'warn');
        // An index that no applied edit holds would ask the same again forever.
        if (after !== before) {
          this.#history.value = after;
          this.recompute();
        } else {
          this.#validation.value = emptyValidation();
        }
        return;
      }
      batch(() => {
        this.#view.value = sharedWith(
          this.#view.value,
          this.withNames({ layout: answer.layout, library: answer.library }),
        );
        this.#validation.value = answer.validation ?? emptyValidation();
        this.#diff.value = answer.diff ?? emptyDiff();
      });
    } catch (error) {
      if (isAbort(error) || seq !== this.#previewSeq) return;
      this.#validation.value = emptyValidation();
      if (error instanceof ApiError && error.code === 'stale_plan') {
        this.#chrome.toast(`Your ${this.noun.value} changed since it was read.`, 'warn', {
          label: 'Reload, keep edits',
          run: () => void this.load({ keep: true }),
        });
      } else {
        this.#chrome.toast('Couldn’t check the changes with Plinkora. They are kept here.', 'warn');
      }
    } finally {
      if (seq === this.#previewSeq) this.#checking.value = false;
    }
  }

  // Selection, focus, the open folder and scrolling to a place.

  select(ids: readonly string[], mode: 'replace' | 'add' | 'toggle' = 'replace'): void {
    const next = new Set(mode === 'replace' ? [] : this.#selection.value);
    for (const id of ids) {
      if (mode === 'toggle' && next.has(id)) next.delete(id);
      else next.add(id);
    }
    this.#selection.value = next;
  }

  focus(id: string): void {
    this.#focusId.value = id;
  }

  // Opens a folder's panel; with nameIt its name field takes the first keys.
  openFolderPanel(id: string, { nameIt = false }: { nameIt?: boolean } = {}): void {
    batch(() => {
      this.#nameFolderOnOpen.value = nameIt;
      this.#openFolder.value = id;
    });
  }

  closeFolder(): void {
    this.#openFolder.value = undefined;
  }

  // Whether the panel just opened should focus its name; asks only once.
  takeNameOnOpen(): boolean {
    if (!this.#nameFolderOnOpen.value) return false;
    this.#nameFolderOnOpen.value = false;
    return true;
  }

  revealItem(id: string): void {
    this.#reveal.value = { id, n: ++this.#revealSeq };
  }

  revealPage(page: number): void {
    this.#reveal.value = { page, n: ++this.#revealSeq };
  }
}
