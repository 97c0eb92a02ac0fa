// The streamed progress of a write: one JSON object per line, the report last.
import { ApiError, StreamClosedError, devicePath, post, readAnswer } from './client';
import type { ApplyReport, OpsBody, RestoreBody, Step } from './types';

export type WriteKind = 'apply' | 'restore';

// A line end should come every few hundred bytes; a buffer this large
// without one means the stream is broken, not slow.
export const maxPendingLine = 16 * 1024 * 1024;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// A step line carries its members at the top or in a `step` object; the
// object's members win.
export function readStep(line: Record<string, unknown>): Step {
  const merged: Record<string, unknown> = { ...line, ...(isObject(line.step) ? line.step : {}) };
  const step: Step = {
    name: typeof merged.name === 'string' ? merged.name : 'working',
    ok: typeof merged.ok === 'boolean' ? merged.ok : true,
    ms: typeof merged.ms === 'number' ? merged.ms : 0,
  };
  if (typeof merged.detail === 'string') step.detail = merged.detail;
  if (typeof merged.label === 'string') step.label = merged.label;
  return step;
}

interface LineState {
  report: ApplyReport | undefined;
}

function handleLine(raw: string, state: LineState, onStep: (step: Step) => void): void {
  const text = raw.trim();
  if (text === '') return;
  const line: unknown = JSON.parse(text);
  if (!isObject(line)) return;
  switch (line.type) {
    case 'step':
      onStep(readStep(line));
      return;
    case 'report':
      state.report = line.report as ApplyReport;
      return;
    case 'error': {
      const message = typeof line.message === 'string' ? line.message : line.error;
      throw new ApiError(500, { error: 'stream', message });
    }
    default:
      return;
  }
}

// Posts the write and reads its progress. A refusal before the stream starts
// raises ApiError. Once the server has answered 200 the write may land
// whatever happens to the connection, so every later failure (a dropped
// connection, a line that is not JSON, an error line, an endless line) raises
// StreamClosedError, whose cause holds the detail.
export async function streamWrite(
  kind: WriteKind,
  udid: string,
  body: OpsBody | RestoreBody,
  onStep: (step: Step) => void,
): Promise<ApplyReport> {
  const response = await post(devicePath(udid, kind), body);
  if (!response.ok) {
    await readAnswer(response);
  }
  const state: LineState = { report: undefined };
  try {
    if (!response.body) throw new Error('the answer has no body');
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    let buffer = '';
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      buffer += value;
      let end = buffer.indexOf('\n');
      while (end >= 0) {
        handleLine(buffer.slice(0, end), state, onStep);
        buffer = buffer.slice(end + 1);
        end = buffer.indexOf('\n');
      }
      if (buffer.length > maxPendingLine) throw new Error('a progress line is too long');
    }
    handleLine(buffer, state, onStep);
  } catch (cause) {
    // The report is the write's own account; what breaks after it changes nothing.
    if (state.report) return state.report;
    throw new StreamClosedError({ cause });
  }
  if (!state.report) throw new StreamClosedError();
  return state.report;
}
