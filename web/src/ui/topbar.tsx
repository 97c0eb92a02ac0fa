// The editor's top bar: the phone, undo and redo, zoom, the sheets, the App
// Library toggle, the change count and Review.
import type { Theme } from '../store/store';
import { useEditor } from './canvas/context';

const themeNext: Record<Theme, Theme> = { system: 'light', light: 'dark', dark: 'system' };
const themeTip: Record<Theme, string> = {
  system: 'Appearance: match the system',
  light: 'Appearance: light',
  dark: 'Appearance: dark',
};

// An icon-only button is named by its tooltip.
const tip = (text: string) => ({ title: text, 'aria-label': text });

const lower = (text: string) => text.charAt(0).toLowerCase() + text.slice(1);

export function TopBar() {
  const { store, cmd } = useEditor();
  const read = store.doc.read.value!;
  const devices = store.device.app.value?.devices ?? [];
  const device = read.device;
  const name = device.name ?? 'Device';
  const count = store.doc.changeCount.value;
  const errors = store.doc.validation.value.errors.length > 0;
  const os = store.doc.noun.value === 'iPad' ? 'iPadOS' : 'iOS';
  const wifi = device.transport === 'network';
  const undo = store.doc.undoLabel.value;
  const redo = store.doc.redoLabel.value;
  const shift = cmd === '⌘' ? '⇧⌘' : 'Ctrl+Shift+';
  return (
    <div class="topbar">
      <span class="brand">
        <span class="mark" aria-hidden="true" />
        <span class="word">Plinkora</span>
      </span>
      <span class="device">
        {devices.length > 1 ? (
          <select
            aria-label="Device"
            value={store.device.udid.value}
            onChange={(e) => store.selectDevice(e.currentTarget.value)}
          >
            {devices.map((d) => (
              <option key={d.udid} value={d.udid}>
                {d.info?.name ?? 'Device'}
              </option>
            ))}
          </select>
        ) : (
          <b>{name}</b>
        )}{' '}
        <span class="os">
          {os} {device.product_version ?? ''}
        </span>{' '}
        <span
          class={`link ${wifi ? 'wifi' : 'cable'}`}
          role="img"
          title={wifi ? `${name}, connected over Wi-Fi` : `${name}, connected by cable`}
          aria-label={wifi ? `${name}, connected over Wi-Fi` : `${name}, connected by cable`}
        >
          {wifi ? '◠' : '⌁'}
        </span>
      </span>
      <span class="group">
        <button
          type="button"
          class="icon-btn"
          data-testid="undo"
          {...tip(undo ? `Undo ${lower(undo)} (${cmd}Z)` : 'Nothing to undo')}
          disabled={!store.doc.canUndo.value}
          onClick={() => store.doc.undo()}
        >
          ↶
        </button>
        <button
          type="button"
          class="icon-btn"
          data-testid="redo"
          {...tip(redo ? `Redo ${lower(redo)} (${shift}Z)` : 'Nothing to redo')}
          disabled={!store.doc.canRedo.value}
          onClick={() => store.doc.redo()}
        >
          ↷
        </button>
      </span>
      <span class="group">
        <button
          type="button"
          class="icon-btn"
          {...tip(`Zoom out (${cmd}−)`)}
          onClick={() => store.chrome.setZoom(store.chrome.scale.value - 0.1)}
        >
          −
        </button>
        <button
          type="button"
          class="zoom"
          title={`Fit every page (${cmd}0)`}
          onClick={() => store.chrome.zoomToFit()}
        >
          {store.chrome.zoomMode.value === 'fit' ? 'Fit' : `${Math.round(store.chrome.zoom.value * 100)}%`}
        </button>
        <button
          type="button"
          class="icon-btn"
          {...tip(`Zoom in (${cmd}+)`)}
          onClick={() => store.chrome.setZoom(store.chrome.scale.value + 0.1)}
        >
          +
        </button>
      </span>
      <button
        type="button"
        class="plain"
        title="Find an app, folder or page"
        onClick={() => store.chrome.openSheet('finder')}
      >
        Find <kbd>{cmd}K</kbd>
      </button>
      <button
        type="button"
        class="plain"
        title="History and backups"
        onClick={() => store.chrome.openSheet('backups')}
      >
        History
      </button>
      <button
        type="button"
        class="icon-btn"
        data-testid="theme"
        {...tip(themeTip[store.chrome.theme.value])}
        onClick={() => store.chrome.setTheme(themeNext[store.chrome.theme.value])}
      >
        ◐
      </button>
      <button
        type="button"
        class="icon-btn"
        {...tip('Keyboard shortcuts (?)')}
        onClick={() => store.chrome.openSheet('shortcuts')}
      >
        ?
      </button>
      <button
        type="button"
        class="icon-btn"
        {...tip('Show or hide the App Library')}
        aria-pressed={store.chrome.libraryOpen.value}
        onClick={() => store.chrome.toggleLibrary()}
      >
        ▤
      </button>
      <span class={`count${errors ? ' bad' : ''}`} data-testid="change-count">
        {count === 0 ? 'No changes' : `${count} change${count === 1 ? '' : 's'}`}
        {count > 0 && errors ? ' · needs fixing' : ''}
      </span>
      <button
        type="button"
        class="review"
        disabled={count === 0}
        onClick={() => store.chrome.openSheet('review')}
      >
        Review
      </button>
    </div>
  );
}
