// The words the canvas uses for an item: its title, its kind, the letter of
// its placeholder tile and the label read out for it.
import type { ItemView } from '../api/types';
import { looksLikeId } from '../store/names';
import { capitalise } from '../store/texts';

export type Names = {
  nameOf(id: string): string | undefined;
  hostOf(id: string): { name: string } | undefined;
};

function nameFromBundle(bundle: string): string {
  const part = bundle
    .split('.')
    .reverse()
    .find((p) => p !== '' && !/widget|extension/i.test(p));
  if (!part) return 'Widget';
  const spaced = part.replace(/([a-z])([A-Z])/g, '$1 $2');
  return capitalise(spaced);
}

export function widgetTitle(item: ItemView, names: Names): string {
  if (item.kind === 'stack') return 'Widget Stack';
  const bundle = item.host?.bundle_id ?? item.bundle_id;
  if (bundle) {
    const known = names.nameOf(bundle) ?? names.hostOf(bundle)?.name ?? item.host?.name;
    if (known) return known;
  } else if (item.widget_kind === undefined || item.widget_kind === 'appPredictions') {
    return 'Siri Suggestions';
  }
  if (looksLikeId(item.name)) return bundle ? nameFromBundle(bundle) : 'Widget';
  return item.name;
}

export function itemTitle(item: ItemView, names: Names): string {
  if (item.kind === 'widget' || item.kind === 'stack') return widgetTitle(item, names);
  if (item.kind === 'unknown') return looksLikeId(item.name) ? 'Unknown item' : item.name;
  if (item.kind === 'folder' && item.name.trim() === '') return 'Untitled';
  return item.name;
}

export function kindWordOf(item: ItemView): string {
  switch (item.kind) {
    case 'app':
      return item.bundle_id ? 'app' : 'app (not downloaded)';
    case 'folder':
      return 'folder';
    case 'web_clip':
      return 'web shortcut';
    case 'widget':
      return 'widget';
    case 'stack':
      return 'widget stack';
    default:
      return 'item';
  }
}

export function tileLabel(title: string, item: ItemView, selected: boolean): string {
  const place = item.place;
  const where =
    place?.in === 'dock'
      ? ', in the Dock'
      : place?.in === 'folder'
        ? ', in the folder'
        : `, page ${(place?.page ?? 0) + 1}`;
  return `${title}, ${kindWordOf(item)}${where}${selected ? ', selected' : ''}`;
}

// The first letter or digit of a name, a leading "the " dropped, or a dot.
export function tileLetter(name: string): string {
  const rest = name.replace(/^the /i, '');
  const match = /[\p{L}\p{N}]/u.exec(rest);
  return match ? match[0].toUpperCase() : '•';
}
