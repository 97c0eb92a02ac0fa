// The page around the Home Screen: zoom, theme, the App Library panel, the
// open sheet with the finder's move mode, and toasts. The screens read the
// signals; only the actions below change them.
import { batch, computed, signal, type ReadonlySignal } from '@preact/signals';
import type { Sheet, StoreDeps, Theme } from './store_types';
import type { Toast, ToastAction, Tone } from './texts';

export const themeKey = 'plinkora.theme';
const toastMs = 3600;
const actionToastMs = 6000;

export type ChromeDeps = Pick<StoreDeps, 'storage' | 'root'>;

function readTheme(storage: ChromeDeps['storage']): Theme {
  try {
    const value = storage?.getItem(themeKey);
    return value === 'light' || value === 'dark' ? value : 'system';
  } catch {
    return 'system';
  }
}

export class ChromeStore {
  readonly #theme = signal<Theme>('system');
  readonly #zoomMode = signal<'fit' | 'manual'>('fit');
  readonly #zoom = signal(0.8);
  readonly #fitZoom = signal(0.8);
  readonly #libraryOpen = signal(true);
  readonly #sheet = signal<Sheet | undefined>(undefined);
  readonly #finderMove = signal<string[] | undefined>(undefined);
  readonly #toasts = signal<Toast[]>([]);
  readonly #canvasDrawn = signal(false);

  readonly theme: ReadonlySignal<Theme> = this.#theme;
  readonly zoomMode: ReadonlySignal<'fit' | 'manual'> = this.#zoomMode;
  readonly zoom: ReadonlySignal<number> = this.#zoom;
  readonly fitZoom: ReadonlySignal<number> = this.#fitZoom;
  readonly libraryOpen: ReadonlySignal<boolean> = this.#libraryOpen;
  readonly sheet: ReadonlySignal<Sheet | undefined> = this.#sheet;
  // The ids the finder is choosing a place for; none while it finds.
  readonly finderMove: ReadonlySignal<string[] | undefined> = this.#finderMove;
  readonly toasts: ReadonlySignal<Toast[]> = this.#toasts;
  // The canvas has drawn its first tiles. The App Library's list and every
  // icon image wait for that, so that their loading does not hold those
  // tiles back or lengthen their frame.
  readonly canvasDrawn: ReadonlySignal<boolean> = this.#canvasDrawn;

  readonly scale = computed(() => (this.#zoomMode.value === 'fit' ? this.#fitZoom.value : this.#zoom.value));

  #toastSeq = 0;
  readonly #deps: ChromeDeps;

  constructor(deps: ChromeDeps) {
    this.#deps = deps;
    this.#theme.value = readTheme(deps.storage);
  }

  setTheme(theme: Theme): void {
    this.#theme.value = theme;
    try {
      this.#deps.storage?.setItem(themeKey, theme);
    } catch {
      // Storage that cannot be written leaves the choice for this visit only.
    }
    this.applyTheme();
  }

  applyTheme(): void {
    const root = this.#deps.root;
    if (!root) return;
    const theme = this.#theme.value;
    if (theme === 'system') root.removeAttribute('data-theme');
    else root.setAttribute('data-theme', theme);
  }

  setZoom(z: number): void {
    batch(() => {
      this.#zoomMode.value = 'manual';
      this.#zoom.value = Math.min(1.6, Math.max(0.4, Math.round(z * 100) / 100));
    });
  }

  zoomToFit(): void {
    this.#zoomMode.value = 'fit';
  }

  // The zoom at which every page fits the canvas, as the canvas measures it.
  setFitZoom(z: number): void {
    this.#fitZoom.value = z;
  }

  markCanvasDrawn(): void {
    this.#canvasDrawn.value = true;
  }

  toggleLibrary(): void {
    this.#libraryOpen.value = !this.#libraryOpen.value;
  }

  openSheet(sheet: Sheet): void {
    batch(() => {
      this.#sheet.value = sheet;
      this.#toasts.value = this.#toasts.value.filter((t) => t.action);
    });
  }

  closeSheet(): void {
    this.#sheet.value = undefined;
  }

  // Closing the finder ends its move mode too.
  closeFinder(): void {
    batch(() => {
      this.#sheet.value = undefined;
      this.#finderMove.value = undefined;
    });
  }

  openFinderToMove(ids: string[]): void {
    this.#finderMove.value = ids;
    this.openSheet('finder');
  }

  moveInFinder(ids: string[]): void {
    this.#finderMove.value = ids;
  }

  endFinderMove(): void {
    this.#finderMove.value = undefined;
  }

  toast(text: string, tone: Tone = 'info', action?: ToastAction): number {
    const id = ++this.#toastSeq;
    const toast: Toast = action ? { id, text, tone, action } : { id, text, tone };
    this.#toasts.value = [...this.#toasts.value.slice(-2), toast];
    setTimeout(() => this.dismiss(id), action ? actionToastMs : toastMs);
    return id;
  }

  dismiss(id: number): void {
    if (this.#toasts.value.some((t) => t.id === id))
      this.#toasts.value = this.#toasts.value.filter((t) => t.id !== id);
  }
}
