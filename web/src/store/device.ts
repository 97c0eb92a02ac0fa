// The server and the phones: the session, the phone list the server reports,
// the chosen phone with its wallpaper, the write that runs and the backups.
// The screens read the signals; only the actions below change them.
import { batch, computed, signal, type ReadonlySignal } from '@preact/signals';
import type { BackupEntry, StateView } from '../api/types';
import { fallbackScrim, fallbackWallpaper, hueOf, type Rgb } from './backdrop';
import type { Run, Session, StoreDeps } from './store_types';

const maxHueSamples = 24;

export type DeviceDeps = Pick<StoreDeps, 'api' | 'probeImage'>;

export class DeviceStore {
  readonly #session = signal<Session>('starting');
  readonly #app = signal<StateView | undefined>(undefined);
  readonly #serverGone = signal(false);
  readonly #udid = signal<string | undefined>(undefined);
  readonly #run = signal<Run | undefined>(undefined);
  readonly #backups = signal<BackupEntry[] | undefined>(undefined);
  readonly #wallpaper = signal<string | undefined>(undefined);
  readonly #wallpaperSettled = signal(false);
  readonly #iconHue = signal<number | undefined>(undefined);

  readonly session: ReadonlySignal<Session> = this.#session;
  readonly app: ReadonlySignal<StateView | undefined> = this.#app;
  readonly serverGone: ReadonlySignal<boolean> = this.#serverGone;
  readonly udid: ReadonlySignal<string | undefined> = this.#udid;
  readonly run: ReadonlySignal<Run | undefined> = this.#run;
  readonly backups: ReadonlySignal<BackupEntry[] | undefined> = this.#backups;
  readonly wallpaper: ReadonlySignal<string | undefined> = this.#wallpaper;
  readonly wallpaperSettled: ReadonlySignal<boolean> = this.#wallpaperSettled;
  readonly iconHue: ReadonlySignal<number | undefined> = this.#iconHue;

  // The chosen phone's entry in the list, while it is listed.
  readonly current = computed(() => this.#app.value?.devices.find((d) => d.udid === this.#udid.value));
  // The icons' hue counts once the phone is known to give no wallpaper.
  readonly #backdropHue = computed(() => (this.#wallpaperSettled.value ? this.#iconHue.value : undefined));
  readonly wallCss = computed(() => {
    const url = this.#wallpaper.value;
    if (url) return `url("${url}")`;
    return fallbackWallpaper(this.#backdropHue.value);
  });
  // The extra dim under the labels that the fallback backdrop needs; none
  // over a wallpaper image, whose colours are not known.
  readonly wallScrim = computed(() => (this.#wallpaper.value ? 0 : fallbackScrim(this.#backdropHue.value)));

  readonly #deps: DeviceDeps;
  readonly #hueSums = { r: 0, g: 0, b: 0, n: 0 };
  // Icon addresses sampled or skipped: each icon counts once, however often
  // its image loads again.
  readonly #sampled = new Set<string>();
  #samplingFailed = false;

  constructor(deps: DeviceDeps) {
    this.#deps = deps;
  }

  setSession(session: Session): void {
    this.#session.value = session;
  }

  stateArrived(state: StateView): void {
    batch(() => {
      this.#serverGone.value = false;
      this.#app.value = state;
    });
  }

  serverLost(): void {
    this.#serverGone.value = true;
  }

  choose(udid: string | undefined): void {
    this.#udid.value = udid;
  }

  startRun(run: Run): void {
    this.#run.value = run;
  }

  updateRun(change: Partial<Run>): void {
    const run = this.#run.value;
    if (run) this.#run.value = { ...run, ...change };
  }

  clearRun(): void {
    this.#run.value = undefined;
  }

  // None means not listed yet: the History sheet asks for the list again.
  setBackups(backups: BackupEntry[] | undefined): void {
    this.#backups.value = backups;
  }

  async loadWallpaper(udid: string): Promise<void> {
    const url = this.#deps.api.wallpaperUrl(udid);
    if (url !== this.#wallpaper.value) this.#wallpaperSettled.value = false;
    const present = await this.#deps.probeImage(url);
    if (this.#udid.value !== udid) return;
    batch(() => {
      this.#wallpaper.value = present ? url : undefined;
      this.#wallpaperSettled.value = true;
    });
  }

  // The mean colour of one icon (channels 0 to 1); feeds the fallback wallpaper.
  addIconSample(r: number, g: number, b: number): void {
    const sums = this.#hueSums;
    if (sums.n >= maxHueSamples) return;
    sums.r += r;
    sums.g += g;
    sums.b += b;
    sums.n++;
    this.#iconHue.value = hueOf(sums.r / sums.n, sums.g / sums.n, sums.b / sums.n);
  }

  get iconSamplesFull(): boolean {
    return this.#hueSums.n >= maxHueSamples;
  }

  // Whether the icon at this address is still to be sampled: never while a
  // wallpaper is shown, which leaves the samples unused, as reading an icon
  // back costs the main thread a draw of it.
  wantsIconSample(url: string): boolean {
    if (this.#wallpaperSettled.peek() && this.#wallpaper.peek()) return false;
    return !this.#samplingFailed && !this.iconSamplesFull && !this.#sampled.has(url);
  }

  // One icon's mean colour; none for an icon without opaque pixels, which
  // does not count.
  iconSampled(url: string, mean: Rgb | undefined): void {
    if (!this.wantsIconSample(url)) return;
    this.#sampled.add(url);
    if (mean) this.addIconSample(mean.r, mean.g, mean.b);
  }

  // A canvas that could not read an icon will not read the next ones either.
  iconSamplingFailed(): void {
    this.#samplingFailed = true;
  }
}
