// Small text helpers the store and the screens share.
export type Tone = 'info' | 'success' | 'warn';

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  text: string;
  tone: Tone;
  action?: ToastAction;
}

export const capitalise = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);
export const lowerFirst = (text: string) => text.charAt(0).toLowerCase() + text.slice(1);
export const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// A rule's lower-case reason as a sentence: capitalised, with a final stop.
export function sentence(reason: string): string {
  const text = capitalise(reason);
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

// The server's op messages may start with "step N (op): "; the page names no steps.
export function stripStep(message: string): string {
  return message.replace(/^step \d+( \([^)]*\))?: /, '');
}
