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

// A rule's lower-case reason as a sentence: capitalised, with a final stop.
export function sentence(reason: string): string {
  const text = reason.charAt(0).toUpperCase() + reason.slice(1);
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

// The server's op messages may start with "step N (op): "; the page names no steps.
export function stripStep(message: string): string {
  return message.replace(/^step \d+( \([^)]*\))?: /, '');
}
