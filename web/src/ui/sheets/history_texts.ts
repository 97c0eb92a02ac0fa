// The History sheet's words: when a backup was taken, why, and what restoring
// it asks first.
import { capitalise } from '../../store/texts';

const dayMs = 24 * 60 * 60 * 1000;
const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

// A stamp that is not a date is shown as it is.
export function relativeTime(stamp: string, now: Date, locale?: string): string {
  const ms = Date.parse(stamp);
  if (Number.isNaN(ms)) return stamp;
  const then = new Date(ms);
  const ago = now.getTime() - ms;
  if (ago < 45_000) return 'Just now';
  if (ago < 60 * 60_000) {
    const minutes = Math.round(ago / 60_000);
    return `${minutes} minute${minutes === 1 ? '' : 's'} ago`;
  }
  const time = then.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
  const days = Math.round((startOfDay(now) - startOfDay(then)) / dayMs);
  if (days === 0) return `Today at ${time}`;
  if (days === 1) return `Yesterday at ${time}`;
  const year = then.getFullYear() === now.getFullYear() ? '' : `, ${then.getFullYear()}`;
  return `${months[then.getMonth()]} ${then.getDate()}${year} at ${time}`;
}

const reasons: Record<string, string> = {
  'before-apply': 'Before a change',
  'before-restore': 'Before restoring a backup',
  'after-mismatch': 'What the phone showed after a change that was undone',
};

export function reasonText(reason: string): string {
  const known = Object.hasOwn(reasons, reason) ? reasons[reason] : undefined;
  if (known) return known;
  const spaced = reason.replace(/[-_]/g, ' ');
  return capitalise(spaced);
}

export function restoreQuestion(noun: string, unapplied: number): string {
  const question = `Put this layout back on your ${noun}? A backup of what it shows now is saved first.`;
  if (unapplied === 0) return question;
  return `${question} Your ${unapplied} unapplied change${unapplied === 1 ? '' : 's'} will be discarded.`;
}

export const shownChanges = 8;

// The first change lines of a backup, and what is left unsaid.
export function restoreLines(lines: readonly string[]): { shown: string[]; more: string | undefined } {
  const rest = lines.length - shownChanges;
  return {
    shown: lines.slice(0, shownChanges),
    more: rest > 0 ? `and ${rest} more change${rest === 1 ? '' : 's'}` : undefined,
  };
}
