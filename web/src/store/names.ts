// The person's names for items. The phone sometimes gives an id where a name
// belongs; such a name is never shown while a better one is known.
import type { ItemView, ReadView } from '../api/types';
import type { ClientModel } from '../model/ops';

const uuidStart = /^[0-9a-f]{8}-[0-9a-f]{4}-/i;
const hex32 = /^[0-9a-f]{32}$/i;
const idPrefix = /^(widget|unknown|folder):/;
const dotted = /^[A-Za-z][A-Za-z0-9_-]*(\.[A-Za-z0-9_-]+){2,}$/;

export function looksLikeId(name: string): boolean {
  return uuidStart.test(name) || hex32.test(name) || idPrefix.test(name) || dotted.test(name);
}

function eachItem(list: readonly ItemView[], visit: (item: ItemView) => void): void {
  for (const item of list) {
    visit(item);
    for (const page of item.pages ?? []) eachItem(page, visit);
  }
}

export function eachLayoutItem(model: Pick<ClientModel, 'layout'>, visit: (item: ItemView) => void): void {
  eachItem(model.layout.dock, visit);
  for (const page of model.layout.pages) eachItem(page, visit);
}

// App Library names first, then every item whose name is a real name.
export function namesOf(read: Pick<ReadView, 'layout' | 'library'>): Map<string, string> {
  const names = new Map<string, string>();
  for (const app of read.library) names.set(app.id, app.name);
  eachLayoutItem(read, (item) => {
    if (!looksLikeId(item.name)) names.set(item.id, item.name);
  });
  return names;
}

// Changes the model in place and returns it.
export function withNames<M extends ClientModel>(model: M, names: ReadonlyMap<string, string>): M {
  const better = (name: string, id: string) => (looksLikeId(name) ? names.get(id) : undefined);
  eachLayoutItem(model, (item) => {
    const name = better(item.name, item.id);
    if (name !== undefined) item.name = name;
  });
  for (const app of model.library) {
    const name = better(app.name, app.id);
    if (name !== undefined) app.name = name;
  }
  return model;
}

// A widget's host app: the longest known id that is the bundle id or a
// "."-prefix of it.
export function hostOf(
  names: ReadonlyMap<string, string>,
  id: string,
): { id: string; name: string } | undefined {
  let best: { id: string; name: string } | undefined;
  for (const [key, name] of names) {
    if ((key === id || id.startsWith(`${key}.`)) && (!best || key.length > best.id.length))
      best = { id: key, name };
  }
  return best;
}
