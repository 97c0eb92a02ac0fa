// The finder's rows: what a query finds (items, App Library apps, pages) and,
// in move mode, where the items can go. The query is plain text; it is only
// ever compared, never turned into a pattern.
import type { Grid, ItemView } from '../../api/types';
import { refusalFor, type Destination } from '../../model/commands';
import type { ClientModel } from '../../model/ops';
import { capitalise } from '../../store/texts';
import { itemTitle, kindWordOf, type Names } from '../words';

const isWordChar = (ch: string | undefined) => ch !== undefined && /[\p{L}\p{N}]/u.test(ch);

// How well a title matches a lower-case query; 0 is no match.
export function textScore(title: string, query: string): number {
  if (query === '') return 1;
  const t = title.toLowerCase();
  if (t === query) return 100;
  if (t.startsWith(query)) return 80;
  for (let at = t.indexOf(query, 1); at > 0; at = t.indexOf(query, at + 1))
    if (!isWordChar(t[at - 1])) return 60;
  if (t.includes(query)) return 40;
  let next = 0;
  for (const ch of t) if (ch === query[next]) next++;
  return next === query.length ? 10 : 0;
}

export type FindTarget =
  | { kind: 'item'; id: string; folder?: string }
  | { kind: 'library'; id: string }
  | { kind: 'page'; page: number };

export interface FindRow {
  key: string;
  title: string;
  description: string;
  score: number;
  target: FindTarget;
}

const byScoreThenTitle = (a: { score: number; title: string }, b: { score: number; title: string }) =>
  b.score - a.score || a.title.localeCompare(b.title);

export const findLimit = { query: 60, none: 12 };

export function findRows(model: ClientModel, names: Names, rawQuery: string): FindRow[] {
  const query = rawQuery.trim().toLowerCase();
  const rows: FindRow[] = [];
  const add = (row: Omit<FindRow, 'score'>, bonus: number) => {
    const score = textScore(row.title, query);
    if (score > 0) rows.push({ ...row, score: score + bonus });
  };
  const addItem = (item: ItemView, where: string, folder?: string) => {
    const target: FindTarget = folder ? { kind: 'item', id: item.id, folder } : { kind: 'item', id: item.id };
    add(
      {
        key: `i:${item.id}`,
        title: itemTitle(item, names),
        description: `${capitalise(kindWordOf(item))} · ${where}`,
        target,
      },
      2,
    );
  };
  const visit = (item: ItemView, where: string) => {
    addItem(item, where);
    if (item.kind !== 'folder') return;
    const inside = `In “${itemTitle(item, names)}”, ${where === 'In the Dock' ? 'in the Dock' : where.toLowerCase()}`;
    for (const page of item.pages ?? []) for (const child of page) addItem(child, inside, item.id);
  };
  for (const item of model.layout.dock) visit(item, 'In the Dock');
  model.layout.pages.forEach((page, n) => {
    for (const item of page) visit(item, `Page ${n + 1}`);
  });
  for (const app of model.library)
    add(
      {
        key: `l:${app.id}`,
        title: app.name,
        description: 'In the App Library',
        target: { kind: 'library', id: app.id },
      },
      0,
    );
  if (query !== '')
    model.layout.pages.forEach((page, n) =>
      add(
        {
          key: `p:${n}`,
          title: `Page ${n + 1}`,
          description: `${page.length} items`,
          target: { kind: 'page', page: n },
        },
        0,
      ),
    );
  rows.sort(byScoreThenTitle);
  return rows.slice(0, query === '' ? findLimit.none : findLimit.query);
}

export interface MoveRow {
  key: string;
  title: string;
  description: string;
  refusal: string | undefined;
  destination: Destination;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

// Where a folder stands, for its destination row.
function whereOf(item: ItemView): string {
  const place = item.place;
  return place?.in === 'dock' ? 'In the Dock' : `Page ${(place?.page ?? 0) + 1}`;
}

export function moveRows(
  model: ClientModel,
  grid: Grid,
  names: Names,
  moving: readonly ItemView[],
  fromLibrary: boolean,
  rawQuery: string,
): MoveRow[] {
  const query = rawQuery.trim().toLowerCase();
  const ids = new Set(moving.map((item) => item.id));
  const rows: MoveRow[] = [];
  const add = (key: string, title: string, description: string, destination: Destination) =>
    rows.push({
      key,
      title,
      description,
      destination,
      refusal: refusalFor(model, grid, moving, destination),
    });
  model.layout.pages.forEach((page, n) =>
    add(`p:${n}`, `Page ${n + 1}`, plural(page.length, 'item'), { in: 'page', page: n }),
  );
  add('new', 'A new page', 'After the last page', { in: 'new_page' });
  add('dock', 'The Dock', `${model.layout.dock.length} of ${grid.dock_max}`, { in: 'dock' });
  for (const item of [...model.layout.dock, ...model.layout.pages.flat()])
    if (item.kind === 'folder' && !ids.has(item.id))
      add(`f:${item.id}`, `Into “${itemTitle(item, names)}”`, whereOf(item), {
        in: 'folder',
        folder: item.id,
      });
  if (!fromLibrary)
    add('library', 'The App Library', 'Off the Home Screen; stays installed', { in: 'library' });
  const scored = rows
    .map((row) => ({
      row,
      score: textScore(row.title.replace(/^(Into |The )/, '').replace(/[“”]/g, ''), query),
    }))
    .filter((entry) => entry.score > 0);
  scored.sort((a, b) => b.score - a.score);
  return scored.map((entry) => entry.row);
}
