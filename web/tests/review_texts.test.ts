import { describe, expect, it } from 'vitest';
import type { ContainerChange } from '../src/api/types';
import { groupLetter } from '../src/ui/canvas/library';
import { changeSentence, groupChanges, issueText } from '../src/ui/sheets/review_texts';

describe('review groups', () => {
  it('groups the changes in their fixed order, the Dock apart from other moves', () => {
    const changes: ContainerChange[] = [
      { change: 'moved', id: 'a', name: 'Maps', from: { in: 'page', page: 0 }, to: { in: 'page', page: 1 } },
      { change: 'sent_to_library', id: 'b', name: 'Chess' },
      { change: 'moved', id: 'c', name: 'Mail', from: { in: 'dock' }, to: { in: 'page', page: 2 } },
      { change: 'page_added', page: 5 },
      { change: 'removed', id: 'w', name: 'Weather' },
      { change: 'folder_created', id: 'folder:X', name: 'X' },
    ];
    const lines = ['moved maps', 'sent chess', 'moved mail', 'added page', 'removed weather', 'made X'];
    const groups = groupChanges(changes, lines, () => undefined);
    expect(groups.map((g) => [g.title, g.rows.map((r) => r.text)])).toEqual([
      ['Pages', ['added page']],
      ['Folders', ['made X']],
      ['Dock', ['moved mail']],
      ['Moved', ['moved maps']],
      ['App Library', ['sent chess']],
      ['Widgets', ['removed weather']],
    ]);
    expect(groups.find((g) => g.title === 'Widgets')!.rows[0]!.mark).toBe('trash');
  });

  it('touches up resize sentences and names that are ids', () => {
    const names = (id: string) => ({ 'com.example.chess': 'Cinder Chess' })[id];
    const cases: { change: ContainerChange; line: string; text: string }[] = [
      {
        change: { change: 'widget_resized', id: 'w', name: 'Weather', from: 'small', to: 'medium' },
        line: 'Resized Weather (small) from small to medium on page 1',
        text: 'Resized Weather from small to medium on page 1',
      },
      {
        change: { change: 'sent_to_library', id: 'com.example.chess', name: 'com.example.chess' },
        line: 'Sent com.example.chess to the App Library',
        text: 'Sent Cinder Chess to the App Library',
      },
      {
        change: { change: 'sent_to_library', id: 'com.example.chess', name: 'Chess' },
        line: 'Sent Chess to the App Library',
        text: 'Sent Chess to the App Library',
      },
    ];
    for (const c of cases) expect(changeSentence(c.change, c.line, names)).toBe(c.text);
  });

  it('rewords the issues it knows and keeps the server’s message otherwise', () => {
    const issue = (code: string, message = '') => ({ code, severity: 'warning', message });
    expect(issueText(issue('widget_removed'), 'Weather')).toBe(
      'Weather will be removed. Widgets can only be added back on the phone, not from here or from a backup.',
    );
    expect(issueText(issue('web_clip_will_reappear'), undefined)).toMatch(
      /^This web shortcut can’t be removed/,
    );
    expect(
      issueText(issue('page_over_capacity', 'Page 3 needs 30 cells but a page has 24.'), undefined),
    ).toBe('Page 3 doesn’t have room for everything on it.');
    expect(issueText(issue('empty_page_dropped', 'Page 6 is empty and will not be kept.'), undefined)).toBe(
      'Page 6 is empty and will disappear.',
    );
    expect(issueText(issue('brand_new', 'As the server says.'), undefined)).toBe('As the server says.');
  });
});

describe('App Library letters', () => {
  it('groups by the first letter of the trimmed name, accents folded, else #', () => {
    expect(['  zest', 'Élan', '1Password', '—dash', 'ßeta'].map(groupLetter)).toEqual([
      'Z',
      'E',
      '#',
      '#',
      '#',
    ]);
  });
});
