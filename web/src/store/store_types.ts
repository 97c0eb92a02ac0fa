// The store's field and dependency types.
import type { Api } from '../api/client';
import type { streamWrite, WriteKind } from '../api/stream';
import type { ApplyReport, Step } from '../api/types';

export type Session = 'starting' | 'ok' | 'none';
export type Sheet = 'apply' | 'backups' | 'finder' | 'review' | 'shortcuts';
export type Theme = 'system' | 'light' | 'dark';

export interface Run {
  kind: WriteKind;
  steps: Step[];
  running: boolean;
  report: ApplyReport | undefined;
  error: string | undefined;
  startedAt: number;
}

export type Reveal = { id: string; n: number } | { page: number; n: number };

export interface StoreDeps {
  api: Pick<Api, 'state' | 'pair' | 'layout' | 'preview' | 'backups' | 'backup' | 'resolve' | 'wallpaperUrl'>;
  openSession: () => Promise<boolean>;
  streamWrite: typeof streamWrite;
  confirm: (text: string) => boolean;
  // Calls back with the new fragment whenever the address's fragment changes.
  onFragmentChange: (listener: (fragment: string) => void) => void;
  // Whether an image loads from the address with a width above 0.
  probeImage: (url: string) => Promise<boolean>;
  storage: Pick<Storage, 'getItem' | 'setItem'> | undefined;
  root: Pick<Element, 'setAttribute' | 'removeAttribute'> | undefined;
  now: () => number;
}
