// Requests to the editor server on the page's own origin. Every failed answer
// becomes an ApiError; network failures stay the platform's own errors.
import type {
  BackupEntry,
  BackupView,
  Op,
  PendingResolution,
  PreviewView,
  ReadView,
  StateView,
} from './types';

export type ErrorBody = { error?: unknown; message?: unknown; [member: string]: unknown };

export class ApiError extends Error {
  readonly status: number;
  readonly body: ErrorBody;

  constructor(status: number, body: ErrorBody) {
    super(apiErrorMessage(status, body));
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
  }

  // The server's error code ("stale_plan", "busy", ...), when it gave one.
  get code(): string | undefined {
    return typeof this.body.error === 'string' ? this.body.error : undefined;
  }
}

function apiErrorMessage(status: number, body: ErrorBody): string {
  if (typeof body.message === 'string' && body.message !== '') return body.message;
  if (typeof body.error === 'string' && body.error !== '') return body.error;
  return `HTTP ${status}`;
}

export class StreamClosedError extends Error {
  constructor(options?: { cause?: unknown }) {
    super('The connection to Plinkora closed before the result arrived.', options);
    this.name = 'StreamClosedError';
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Raises ApiError for an answer outside the 200 range; 204 and an empty body
// give no value.
export async function readAnswer<T>(response: Response): Promise<T | undefined> {
  if (response.status < 200 || response.status > 299) {
    let body: ErrorBody = {};
    try {
      const parsed: unknown = JSON.parse(await response.text());
      if (isObject(parsed)) body = parsed;
    } catch {
      // A body that is not JSON leaves the message to the status.
    }
    throw new ApiError(response.status, body);
  }
  if (response.status === 204) return undefined;
  const text = await response.text();
  if (text.trim() === '') return undefined;
  return JSON.parse(text) as T;
}

export function get(path: string, signal?: AbortSignal): Promise<Response> {
  return fetch(path, { method: 'GET', credentials: 'same-origin', signal: signal ?? null });
}

export function post(path: string, body?: unknown, signal?: AbortSignal): Promise<Response> {
  const init: RequestInit = {
    method: 'POST',
    credentials: 'same-origin',
    headers: { 'content-type': 'application/json' },
    signal: signal ?? null,
  };
  if (body !== undefined) init.body = JSON.stringify(body);
  return fetch(path, init);
}

async function getJson<T>(path: string): Promise<T> {
  return (await readAnswer<T>(await get(path))) as T;
}

async function postJson<T>(path: string, body?: unknown, signal?: AbortSignal): Promise<T> {
  return (await readAnswer<T>(await post(path, body, signal))) as T;
}

// Ids may hold "/", ":" or "#"; each stays one path segment.
export function devicePath(udid: string, ...rest: string[]): string {
  const tail = rest.map((part) => `/${part}`).join('');
  return `/api/devices/${encodeURIComponent(udid)}${tail}`;
}

const seg = encodeURIComponent;

export const api = {
  state: () => getJson<StateView>('/api/state'),
  pair: async (udid: string): Promise<void> => {
    await postJson<unknown>(devicePath(udid, 'pair'));
  },
  layout: (udid: string) => getJson<ReadView>(devicePath(udid, 'layout')),
  preview: (udid: string, fingerprint: string, ops: Op[], signal?: AbortSignal) =>
    postJson<PreviewView>(devicePath(udid, 'preview'), { fingerprint, ops }, signal),
  backups: (udid: string) => getJson<BackupEntry[]>(devicePath(udid, 'backups')),
  backup: (udid: string, id: string) => getJson<BackupView>(devicePath(udid, 'backups', seg(id))),
  resolve: (udid: string) => postJson<PendingResolution>(devicePath(udid, 'resolve')),
  iconUrl: (udid: string, id: string) => devicePath(udid, 'icons', seg(id)),
  wallpaperUrl: (udid: string) => devicePath(udid, 'wallpaper'),
};

export type Api = typeof api;
