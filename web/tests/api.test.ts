import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, StreamClosedError, api, readAnswer } from '../src/api/client';
import { openSession, tokenFromFragment } from '../src/api/session';
import { maxPendingLine, streamWrite } from '../src/api/stream';
import type { Step } from '../src/api/types';

afterEach(() => vi.unstubAllGlobals());

// A fetch that answers in turn and records what it was asked.
function scriptedFetch(...answers: (Response | Error)[]) {
  const calls: { url: string; init: RequestInit }[] = [];
  const fn = vi.fn(async (url: string, init: RequestInit) => {
    calls.push({ url, init });
    const next = answers.shift();
    if (!next) throw new Error(`unexpected request ${url}`);
    if (next instanceof Error) throw next;
    return next;
  });
  vi.stubGlobal('fetch', fn);
  return calls;
}

// Hands out one piece per read, then ends or breaks.
function chunked(chunks: string[], end: 'close' | Error = 'close'): ReadableStream<Uint8Array> {
  const encoder = new TextEncoder();
  const queue = [...chunks];
  return new ReadableStream({
    pull(controller) {
      const next = queue.shift();
      if (next !== undefined) controller.enqueue(encoder.encode(next));
      else if (end === 'close') controller.close();
      else controller.error(end);
    },
  });
}

describe('tokenFromFragment', () => {
  const cases: { fragment: string; token: string | undefined }[] = [
    { fragment: '#t=abc', token: 'abc' },
    { fragment: '#view&t=a%2Fb', token: 'a/b' },
    { fragment: '#t=abc&x=1', token: 'abc' },
    { fragment: '#x=1&t=second', token: 'second' },
    { fragment: '#t=', token: undefined },
    { fragment: '#tt=abc', token: undefined },
    { fragment: '', token: undefined },
    { fragment: '#t=%E0%A4%A', token: undefined },
    { fragment: '#t=%ZZ', token: undefined },
  ];
  for (const c of cases)
    it(`reads ${JSON.stringify(c.fragment)}`, () => expect(tokenFromFragment(c.fragment)).toBe(c.token));
});

describe('openSession', () => {
  const env = (hash: string) => {
    const replaceState = vi.fn();
    return {
      env: { location: { hash, pathname: '/devices/x', search: '?q=1' }, history: { replaceState } },
      replaceState,
    };
  };

  it('posts the token once, after dropping the fragment', async () => {
    const { env: e, replaceState } = env('#t=abc');
    const calls = scriptedFetch(new Response(null, { status: 204 }));
    replaceState.mockImplementation(() => expect(calls).toHaveLength(0));
    expect(await openSession(e)).toBe(true);
    expect(replaceState).toHaveBeenCalledWith(null, '', '/devices/x?q=1');
    expect(calls).toHaveLength(1);
    expect(calls[0]!.url).toBe('/api/session');
    expect(calls[0]!.init.method).toBe('POST');
    expect(calls[0]!.init.credentials).toBe('same-origin');
    expect((calls[0]!.init.headers as Record<string, string>)['X-Plinkora-Token']).toBe('abc');
    expect(calls[0]!.init.body).toBeUndefined();
  });

  it('falls back to the state when the token is refused, and fails on 401', async () => {
    const { env: e } = env('#t=wrong');
    const calls = scriptedFetch(
      new Response('{"error":"unauthorized"}', { status: 401 }),
      new Response('{"error":"unauthorized"}', { status: 401 }),
    );
    expect(await openSession(e)).toBe(false);
    expect(calls.map((c) => c.url)).toEqual(['/api/session', '/api/state']);
  });

  it('treats a token whose escapes do not decode as none, and drops it from the address', async () => {
    const { env: e, replaceState } = env('#t=%E0%A4%A');
    const calls = scriptedFetch(new Response('{}', { status: 200 }));
    expect(await openSession(e)).toBe(true);
    expect(replaceState).toHaveBeenCalledWith(null, '', '/devices/x?q=1');
    expect(calls.map((c) => c.url)).toEqual(['/api/state']);
  });

  it('uses an earlier cookie without a token and leaves the address alone', async () => {
    const { env: e, replaceState } = env('');
    scriptedFetch(new Response('{"devices":[]}', { status: 200 }));
    expect(await openSession(e)).toBe(true);
    expect(replaceState).not.toHaveBeenCalled();
  });

  it('lets a network failure raise', async () => {
    const { env: e } = env('');
    scriptedFetch(new TypeError('Failed to fetch'));
    await expect(openSession(e)).rejects.toThrow(TypeError);
  });
});

describe('readAnswer', () => {
  const cases: {
    name: string;
    response: () => Response;
    value?: unknown;
    error?: { status: number; message: string; body: unknown };
  }[] = [
    { name: 'JSON body', response: () => new Response('{"a":1}'), value: { a: 1 } },
    { name: '204', response: () => new Response(null, { status: 204 }), value: undefined },
    { name: 'empty 200', response: () => new Response(''), value: undefined },
    {
      name: 'error with message',
      response: () =>
        new Response('{"error":"busy","message":"Another change is being written."}', { status: 409 }),
      error: {
        status: 409,
        message: 'Another change is being written.',
        body: { error: 'busy', message: 'Another change is being written.' },
      },
    },
    {
      name: 'error with code only',
      response: () => new Response('{"error":"stale_plan"}', { status: 409 }),
      error: { status: 409, message: 'stale_plan', body: { error: 'stale_plan' } },
    },
    {
      name: 'error body not JSON',
      response: () => new Response('<html>oops</html>', { status: 502 }),
      error: { status: 502, message: 'HTTP 502', body: {} },
    },
    {
      name: 'error body a JSON list',
      response: () => new Response('[1]', { status: 500 }),
      error: { status: 500, message: 'HTTP 500', body: {} },
    },
  ];
  for (const c of cases)
    it(c.name, async () => {
      const result = readAnswer(c.response());
      if (!c.error) return expect(await result).toEqual(c.value);
      const error = await result.catch((e: unknown) => e);
      expect(error).toBeInstanceOf(ApiError);
      expect(error).toMatchObject({ status: c.error.status, message: c.error.message, body: c.error.body });
    });
});

describe('api table', () => {
  it('keeps every id one path segment', async () => {
    expect(api.iconUrl('00008030-001', 'folder:Games#2')).toBe(
      '/api/devices/00008030-001/icons/folder%3AGames%232',
    );
    expect(api.iconUrl('a/b', 'x/y?z')).toBe('/api/devices/a%2Fb/icons/x%2Fy%3Fz');
    expect(api.wallpaperUrl('u#1')).toBe('/api/devices/u%231/wallpaper');
    const calls = scriptedFetch(new Response('{}'), new Response(null, { status: 202 }));
    await api.backup('u 1', 'b/2');
    await api.pair('u');
    expect(calls.map((c) => [c.init.method, c.url])).toEqual([
      ['GET', '/api/devices/u%201/backups/b%2F2'],
      ['POST', '/api/devices/u/pair'],
    ]);
    expect(calls.every((c) => c.init.credentials === 'same-origin')).toBe(true);
  });

  it('posts a preview as JSON with its abort signal', async () => {
    const calls = scriptedFetch(new Response('{"layout":{"dock":[],"pages":[]}}'));
    const abort = new AbortController();
    await api.preview('u', 'f'.repeat(64), [{ op: 'add_page' }], abort.signal);
    expect(calls[0]!.init.body).toBe(
      JSON.stringify({ fingerprint: 'f'.repeat(64), ops: [{ op: 'add_page' }] }),
    );
    expect((calls[0]!.init.headers as Record<string, string>)['content-type']).toBe('application/json');
    expect(calls[0]!.init.signal).toBe(abort.signal);
  });
});

describe('streamWrite', () => {
  const report = {
    udid: 'u',
    kind: 'apply',
    outcome: 'verified',
    steps: [],
    changes: [],
    advice: '',
    total_ms: 9,
  };
  const reportLine = JSON.stringify({ type: 'report', report });
  const body = { fingerprint: 'f', ops: [] };

  async function run(chunks: string[], end: 'close' | Error = 'close') {
    scriptedFetch(new Response(chunked(chunks, end), { status: 200 }));
    const steps: Step[] = [];
    const result = await streamWrite('apply', 'u/1', body, (s) => steps.push(s)).catch((e: unknown) => e);
    return { result, steps };
  }

  it('reads lines split across pieces once, and a last line without a line end', async () => {
    const { result, steps } = await run([
      '{"type":"step","name":"star',
      'ted","ok":true,"ms":0,"label":"Started"}\n{"type":"step","name":"read","ok":true,"ms":12}\n',
      '\n  \n',
      reportLine,
    ]);
    expect(result).toEqual(report);
    expect(steps).toEqual([
      { name: 'started', ok: true, ms: 0, label: 'Started' },
      { name: 'read', ok: true, ms: 12 },
    ]);
  });

  it('overlays the step object and fills defaults; ignores other types; a later report wins', async () => {
    const { result, steps } = await run([
      '{"type":"step","name":"outer","ms":5,"step":{"name":"write_send","ok":false,"detail":"x"}}\n',
      '{"type":"step"}\n{"type":"note","text":"?"}\n',
      '{"type":"report","report":{"outcome":"unknown"}}\n',
      `${reportLine}\n`,
    ]);
    expect(steps).toEqual([
      { name: 'write_send', ok: false, ms: 5, detail: 'x' },
      { name: 'working', ok: true, ms: 0 },
    ]);
    expect(result).toEqual(report);
  });

  it('posts to the route of the kind with the udid as one segment', async () => {
    const calls = scriptedFetch(new Response(chunked([reportLine])));
    await streamWrite('restore', 'a/b', { backup_id: 'x' }, () => {});
    expect(calls[0]!.url).toBe('/api/devices/a%2Fb/restore');
    expect(calls[0]!.init.body).toBe('{"backup_id":"x"}');
  });

  it('raises the refusal before the stream as ApiError', async () => {
    scriptedFetch(new Response('{"error":"busy","message":"Another change."}', { status: 409 }));
    const error = await streamWrite('apply', 'u', body, () => {}).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status: 409, code: 'busy' });
  });

  // Once the 200 answer came the write may have landed, so none of these may
  // read as a refusal.
  const broken: { name: string; chunks: string[]; end?: Error }[] = [
    { name: 'steps but no report', chunks: ['{"type":"step","name":"read"}\n'] },
    { name: 'a line that is not JSON', chunks: ['{"type":"step","name":"write_send"}\n', 'garbage\n'] },
    { name: 'an error line', chunks: ['{"type":"error","message":"engine stopped"}\n'] },
    {
      name: 'a dropped connection',
      chunks: ['{"type":"step","name":"write_send"}\n'],
      end: new TypeError('network'),
    },
    { name: 'an endless line', chunks: ['{"type":"step","detail":"', 'x'.repeat(maxPendingLine), 'y'] },
  ];
  for (const c of broken)
    it(`counts ${c.name} as a closed stream`, async () => {
      const { result } = await run(c.chunks, c.end ?? 'close');
      expect(result).toBeInstanceOf(StreamClosedError);
      expect((result as Error).message).toBe('The connection to Plinkora closed before the result arrived.');
    });

  it('keeps a report that arrived before the connection dropped', async () => {
    const { result } = await run([`${reportLine}\n`], new TypeError('network'));
    expect(result).toEqual(report);
  });
});
