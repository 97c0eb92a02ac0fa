import { describe, expect, it } from 'vitest';
import { deviceStatusText } from '../src/ui/screen';
import { reasonText, relativeTime, restoreLines, restoreQuestion } from '../src/ui/sheets/history_texts';

// Local times, so the day boundaries are the browser's.
const now = new Date(2026, 11, 19, 15, 30, 0);
const at = (...parts: [number, number, number, number, number, number?]) =>
  new Date(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5] ?? 0).toISOString();
const time = (h: number, m: number) =>
  new Date(2026, 0, 1, h, m).toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' });

describe('relative times', () => {
  const cases: [string, string, string][] = [
    ['30 seconds old', at(2026, 11, 19, 15, 29, 30), 'Just now'],
    ['a stamp slightly ahead of the clock', at(2026, 11, 19, 15, 30, 20), 'Just now'],
    ['45 seconds rounds to a minute', at(2026, 11, 19, 15, 29, 15), '1 minute ago'],
    ['several minutes, rounded', at(2026, 11, 19, 15, 12, 40), '17 minutes ago'],
    ['61 minutes on the same day', at(2026, 11, 19, 14, 29), `Today at ${time(14, 29)}`],
    ['early this morning', at(2026, 11, 19, 0, 5), `Today at ${time(0, 5)}`],
    ['the day before', at(2026, 11, 18, 23, 50), `Yesterday at ${time(23, 50)}`],
    ['earlier this year', at(2026, 2, 4, 9, 7), `Mar 4 at ${time(9, 7)}`],
    ['a year before', at(2025, 11, 31, 18, 0), `Dec 31, 2025 at ${time(18, 0)}`],
    ['not a date', '<b>soon</b>', '<b>soon</b>'],
  ];
  for (const [name, stamp, text] of cases)
    it(name, () => expect(relativeTime(stamp, now, 'en-US')).toBe(text));
});

describe('History words', () => {
  it('names the reasons it knows and spaces out the others', () => {
    const cases: [string, string][] = [
      ['before-apply', 'Before a change'],
      ['before-restore', 'Before restoring a backup'],
      ['after-mismatch', 'What the phone showed after a change that was undone'],
      ['manual_save-point', 'Manual save point'],
      ['', ''],
      ['constructor', 'Constructor'],
    ];
    for (const [reason, text] of cases) {
      expect(reasonText(reason), reason).toBe(text);
    }
  });

  it('adds the discarded edits to the restore question only when there are some', () => {
    const base = 'Put this layout back on your iPad? A backup of what it shows now is saved first.';
    expect(restoreQuestion('iPad', 0)).toBe(base);
    expect(restoreQuestion('iPad', 1)).toBe(`${base} Your 1 unapplied change will be discarded.`);
    expect(restoreQuestion('iPad', 3)).toBe(`${base} Your 3 unapplied changes will be discarded.`);
  });

  it('shows the first eight change lines and counts the rest', () => {
    const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`);
    expect(restoreLines(lines(8))).toEqual({ shown: lines(8), more: undefined });
    expect(restoreLines(lines(9)).more).toBe('and 1 more change');
    const many = restoreLines(lines(20));
    expect(many.shown).toEqual(lines(8));
    expect(many.more).toBe('and 12 more changes');
  });
});

describe('device status texts', () => {
  it('words each error kind, shows plain text as it is, and falls back', () => {
    const cases: [Parameters<typeof deviceStatusText>[0], string][] = [
      [{ kind: 'not_trusted' }, 'It doesn’t trust this computer yet.'],
      [{ kind: 'trust_pending' }, 'It is waiting for you to tap Trust.'],
      [{ kind: 'trust_declined' }, 'Trust was declined on the phone.'],
      [{ kind: 'locked' }, 'It is locked.'],
      [{ kind: 'timeout' }, 'It took too long to answer.'],
      [
        { kind: 'wifi_not_trusted' },
        'Wi-Fi needs to be set up again: plug it in and run “plinkora wifi setup”.',
      ],
      [
        { kind: 'wifi_identity' },
        'Something on the network answered for it but couldn’t prove it’s your phone, so nothing was sent. Use the cable.',
      ],
      [{ kind: 'toString' }, 'It didn’t answer as expected.'],
      [{ kind: 'usb_gremlins' }, 'It didn’t answer as expected.'],
      ['The cable is loose.', 'The cable is loose.'],
      [undefined, 'It didn’t answer as expected.'],
    ];
    for (const [error, text] of cases) expect(deviceStatusText(error), JSON.stringify(error)).toBe(text);
  });
});
