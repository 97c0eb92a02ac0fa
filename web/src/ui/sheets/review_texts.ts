// The review sheet's words: change groups and the warning texts by code.
import type { ContainerChange, Issue } from '../../api/types';

export const ambient = new Set(['gaps_cleared', 'hidden_pages_unseen']);

const groupOf: Record<string, string> = {
  page_added: 'Pages',
  page_removed: 'Pages',
  page_moved: 'Pages',
  folder_created: 'Folders',
  folder_renamed: 'Folders',
  folder_dissolved: 'Folders',
  added_from_library: 'App Library',
  sent_to_library: 'App Library',
  widget_resized: 'Widgets',
  removed: 'Widgets',
  added: 'Widgets',
  reordered: 'Reordered',
};
export const groupOrder = ['Pages', 'Folders', 'Dock', 'Moved', 'App Library', 'Widgets', 'Reordered'];

const inDock = (place: unknown) =>
  (typeof place === 'object' && place !== null && (place as { in?: unknown }).in === 'dock') ||
  place === 'dock';

export function changeGroup(change: ContainerChange): string {
  if (change.change === 'moved') return inDock(change.from) || inDock(change.to) ? 'Dock' : 'Moved';
  return (Object.hasOwn(groupOf, change.change) ? groupOf[change.change] : undefined) ?? 'Moved';
}

export function changeMark(change: ContainerChange): string {
  const group = changeGroup(change);
  if (change.change === 'removed') return 'trash';
  return { Pages: 'page', Folders: 'folder', 'App Library': 'library', Dock: 'dock' }[group] ?? 'move';
}

const dottedId = /^[A-Za-z][\w-]*(\.[\w-]+)+$/;

// The diff's sentence with the review's two touch-ups.
export function changeSentence(
  change: ContainerChange,
  line: string,
  nameOf: (id: string) => string | undefined,
): string {
  let text = line;
  if (change.change === 'widget_resized' && typeof change.from === 'string')
    text = text.replace(` (${change.from}) from`, ' from');
  const name = typeof change.name === 'string' ? change.name : undefined;
  const id =
    typeof change.item === 'string' ? change.item : typeof change.id === 'string' ? change.id : undefined;
  if (name && id && (name === id || dottedId.test(name))) {
    const better = nameOf(id);
    if (better && better !== name) text = text.split(name).join(better);
  }
  return text;
}

export interface Group {
  title: string;
  rows: { change: ContainerChange; text: string; mark: string }[];
}

export function groupChanges(
  changes: readonly ContainerChange[],
  lines: readonly string[],
  nameOf: (id: string) => string | undefined,
): Group[] {
  const groups = new Map<string, Group>();
  changes.forEach((change, i) => {
    const title = changeGroup(change);
    const group = groups.get(title) ?? { title, rows: [] };
    group.rows.push({
      change,
      text: changeSentence(change, lines[i] ?? '', nameOf),
      mark: changeMark(change),
    });
    groups.set(title, group);
  });
  return groupOrder.map((title) => groups.get(title)).filter((g) => g !== undefined);
}

export function issueText(issue: Issue, itemName: string | undefined): string {
  switch (issue.code) {
    case 'gaps_cleared':
      return 'Empty spaces you left between icons on the phone can’t be seen here. Applying closes them up, on every page.';
    case 'hidden_pages_unseen':
      return 'Pages you have hidden on the phone aren’t shown here. If you have any, unhide them on the phone before a big rearrangement.';
    case 'stack_selection_may_reset':
      return 'A widget stack may show a different widget on top afterwards.';
    case 'widget_removed':
      return `${itemName ?? 'A widget'} will be removed. Widgets can only be added back on the phone, not from here or from a backup.`;
    case 'web_clip_will_reappear':
      return `${itemName ?? 'This web shortcut'} can’t be removed from here. Delete it on the phone instead. If the phone puts it back, your changes are undone automatically.`;
    case 'unknown_item':
      return 'Some items Plinkora doesn’t recognise will be kept exactly as they are.';
    case 'grid_fallback':
      return 'The phone didn’t say how big its grid is, so the layout here is a close guess.';
    case 'widget_resize_unverified':
      return 'Resizing widgets hasn’t been confirmed on a real phone yet. If it doesn’t stick, your previous layout is put back.';
    case 'widget_size_unknown':
      return `${itemName ?? 'A widget'} has a size Plinkora can’t measure, so its page wasn’t checked for space.`;
    case 'empty_page_dropped':
      return issue.message.replace('will not be kept', 'will disappear');
    case 'page_over_capacity':
      return issue.message.replace(
        /needs \d+ cells but a page has \d+/,
        'doesn’t have room for everything on it',
      );
    case 'empty_folder':
      return `${itemName ?? 'A folder'} is empty. Remove it or put something in it.`;
    default:
      return issue.message;
  }
}
