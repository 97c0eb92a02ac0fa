// Which full-page screen the store calls for, first match wins.
import type { EditorStore } from '../store/store';

export type Screen =
  | 'starting'
  | 'session'
  | 'server'
  | 'editor'
  | 'none'
  | 'untrusted'
  | 'trust_pending'
  | 'locked'
  | 'error'
  | 'read_error'
  | 'reading';

export function screenFor(store: EditorStore): Screen {
  if (store.device.session.value === 'starting') return 'starting';
  if (store.device.session.value === 'none') return 'session';
  if (store.device.serverGone.value && !store.doc.read.value) return 'server';
  const app = store.device.app.value;
  if (!app) return 'starting';
  if (store.doc.read.value && store.doc.view.value) return 'editor';
  if (app.devices.length === 0) return 'none';
  const status = store.device.current.value?.status;
  if (status === 'untrusted' || status === 'trust_pending' || status === 'locked' || status === 'error')
    return status;
  if (store.doc.readError.value !== undefined) return 'read_error';
  return 'reading';
}

const statusTexts = new Map<string, string>(
  Object.entries({
    not_trusted: 'It doesn’t trust this computer yet.',
    trust_pending: 'It is waiting for you to tap Trust.',
    trust_declined: 'Trust was declined on the phone.',
    locked: 'It is locked.',
    disconnected: 'It disconnected.',
    timeout: 'It took too long to answer.',
    wifi_not_trusted: 'Wi-Fi needs to be set up again: plug it in and run “plinkora wifi setup”.',
    wifi_identity:
      'Something on the network answered for it but couldn’t prove it’s your phone, so nothing was sent. Use the cable.',
  }),
);

export function deviceStatusText(error: { kind: string } | string | undefined): string {
  if (typeof error === 'string') return error;
  return (error && statusTexts.get(error.kind)) ?? 'It didn’t answer as expected.';
}

// Shown wherever changes need the cable.
export const wifiNote = (noun: string) =>
  `Read over Wi-Fi. Plug in the cable to apply changes to your ${noun}, or turn on changes over Wi-Fi (“plinkora wifi changes on”; new, the cable is the tested way).`;
