// The edit ops applied in the browser, with the server's meaning and
// refusals, so that a gesture shows its result before the server's check.
import type { ItemKind, ItemView, LayoutView, LibraryApp, Location, Op, Place } from '../api/types';

export interface ClientModel {
  layout: LayoutView;
  library: LibraryApp[];
}

export class ClientOpError extends Error {
  readonly index: number;
  readonly reason: string;
  constructor(index: number, reason: string) {
    super(reason);
    this.name = 'ClientOpError';
    this.index = index;
    this.reason = reason;
  }
}

class Refused extends Error {}

const safari = 'com.apple.mobilesafari';

export function isSafariWebApp(item: ItemView): boolean {
  return item.kind === 'app' && item.bundle_id === safari && item.id !== safari;
}

// The id under which an app sits in the App Library; none for a Safari web app.
export function libraryId(item: ItemView): string | undefined {
  if (item.kind !== 'app' || isSafariWebApp(item)) return undefined;
  return item.bundle_id ?? item.id;
}

export function kindWord(kind: ItemKind): string {
  switch (kind) {
    case 'web_clip':
      return 'web clip';
    case 'stack':
      return 'widget stack';
    case 'unknown':
      return 'unknown item';
    default:
      return kind;
  }
}

interface Found {
  list: ItemView[];
  index: number;
  item: ItemView;
  // The folder holding the item, when it sits in one.
  folder?: ItemView;
}

// The Dock first, then the pages; each item before the items of its folder pages.
export function findItem(layout: LayoutView, id: string): Found | undefined {
  const search = (list: ItemView[]): Found | undefined => {
    for (let i = 0; i < list.length; i++) {
      const item = list[i]!;
      if (item.id === id) return { list, index: i, item };
      for (const page of item.pages ?? []) {
        const at = page.findIndex((inner) => inner.id === id);
        if (at >= 0) return { list: page, index: at, item: page[at]!, folder: item };
      }
    }
    return undefined;
  };
  for (const list of [layout.dock, ...layout.pages]) {
    const found = search(list);
    if (found) return found;
  }
  return undefined;
}

function mustFind(layout: LayoutView, id: string): Found {
  const found = findItem(layout, id);
  if (!found) throw new Refused(`there is no item with id "${id}"`);
  return found;
}

function take(found: Found): ItemView {
  found.list.splice(found.index, 1);
  return found.item;
}

function pageError(page: number, pages: number, prefix = 'page'): Refused {
  return new Refused(`${prefix} ${page} does not exist (there are ${pages} pages, counted from 0)`);
}

function insertInto(list: ItemView[], index: number | undefined, container: string, item: ItemView): void {
  const at = index ?? list.length;
  if (at > list.length)
    throw new Refused(`position ${at} is past the end of ${container}, which has ${list.length} items`);
  list.splice(at, 0, item);
}

function insertAt(layout: LayoutView, to: Location, item: ItemView): void {
  if (to.in === 'dock') return insertInto(layout.dock, to.index, 'the Dock', item);
  if (to.in === 'page') {
    if (to.page > layout.pages.length) throw pageError(to.page, layout.pages.length);
    if (to.page === layout.pages.length) layout.pages.push([]);
    return insertInto(layout.pages[to.page]!, to.index, `page ${to.page}`, item);
  }
  const folder = mustFind(layout, to.folder).item;
  if (folder.kind !== 'folder')
    throw new Refused(`"${folder.id}" is a ${kindWord(folder.kind)}, not a folder`);
  const pages = (folder.pages ??= []);
  if (pages.length === 0) pages.push([]);
  const page = to.page ?? 0;
  if (page > pages.length) throw pageError(page, pages.length, 'folder page');
  if (page === pages.length) pages.push([]);
  insertInto(pages[page]!, to.index, `page ${page} of the folder`, item);
}

function everyItem(layout: LayoutView): ItemView[] {
  const out: ItemView[] = [];
  const walk = (list: ItemView[]) => {
    for (const item of list) {
      out.push(item);
      for (const page of item.pages ?? []) walk(page);
    }
  };
  walk(layout.dock);
  for (const page of layout.pages) walk(page);
  return out;
}

function uniqueFolderId(layout: LayoutView, name: string): string {
  const taken = new Set(everyItem(layout).map((item) => item.id));
  const base = `folder:${name}`;
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base}#${n}`)) return `${base}#${n}`;
}

function expectFolder(item: ItemView): void {
  if (item.kind !== 'folder') throw new Refused(`"${item.id}" is not a folder`);
}

function expectWidget(item: ItemView): void {
  if (item.kind !== 'widget' && item.kind !== 'stack') throw new Refused(`"${item.id}" is not a widget`);
}

const slotsBySize: Record<string, number> = { small: 4, medium: 8, large: 16 };

function applyOp(model: ClientModel, op: Op): void {
  const { layout } = model;
  switch (op.op) {
    case 'move': {
      const item = take(mustFind(layout, op.item));
      insertAt(layout, op.to, item);
      return;
    }
    case 'create_folder': {
      if (op.items.length === 0) throw new Refused('a new folder needs at least one item');
      if (op.at.in === 'folder') throw new Refused('a folder cannot be created inside another folder');
      if (new Set(op.items).size !== op.items.length) throw new Refused('an item is listed twice');
      const gathered = op.items.map((id) => take(mustFind(layout, id)));
      const folder: ItemView = {
        id: uniqueFolderId(layout, op.name),
        kind: 'folder',
        name: op.name,
        pages: [gathered],
      };
      insertAt(layout, op.at, folder);
      return;
    }
    case 'rename_folder': {
      const folder = mustFind(layout, op.folder).item;
      expectFolder(folder);
      folder.name = op.name;
      return;
    }
    case 'dissolve_folder': {
      const found = mustFind(layout, op.folder);
      expectFolder(found.item);
      if (found.folder) throw new Refused(`"${op.folder}" is inside another folder`);
      const contents = (found.item.pages ?? []).flat();
      found.list.splice(found.index, 1, ...contents);
      return;
    }
    case 'add_page': {
      const at = op.at ?? layout.pages.length;
      if (at > layout.pages.length) throw pageError(at, layout.pages.length);
      layout.pages.splice(at, 0, []);
      return;
    }
    case 'remove_page': {
      const page = layout.pages[op.page];
      if (!page) throw pageError(op.page, layout.pages.length);
      if (page.length > 0)
        throw new Refused(`page ${op.page} still has ${page.length} items; move them off first`);
      layout.pages.splice(op.page, 1);
      return;
    }
    case 'move_page': {
      const count = layout.pages.length;
      if (op.from >= count) throw pageError(op.from, count);
      if (op.to >= count) throw pageError(op.to, count);
      const [page] = layout.pages.splice(op.from, 1);
      layout.pages.splice(op.to, 0, page!);
      return;
    }
    case 'send_to_library': {
      const found = mustFind(layout, op.app);
      const item = found.item;
      if (item.kind === 'web_clip') throw new Refused('web clips cannot be removed by a write');
      if (isSafariWebApp(item)) throw new Refused('Safari web apps cannot be removed by a write');
      if (item.kind !== 'app')
        throw new Refused(`only apps go to the App Library, and "${item.id}" is a ${kindWord(item.kind)}`);
      take(found);
      const id = libraryId(item)!;
      if (!model.library.some((entry) => entry.id === id))
        model.library.push({ id, name: item.name, kind: 'app' });
      return;
    }
    case 'bring_from_library': {
      const onScreen = everyItem(layout).some((item) => item.id === op.app || libraryId(item) === op.app);
      if (onScreen) throw new Refused(`"${op.app}" is already on the Home Screen`);
      const entry = model.library.find((app) => app.id === op.app);
      const app: ItemView = {
        id: op.app,
        kind: 'app',
        name: entry?.name ?? op.app,
        bundle_id: op.app,
        slots: 1,
      };
      insertAt(layout, op.to, app);
      model.library = model.library.filter((lib) => lib.id !== op.app);
      return;
    }
    case 'resize_widget': {
      const widget = mustFind(layout, op.widget).item;
      expectWidget(widget);
      widget.widget_size = op.size;
      const slots = slotsBySize[op.size];
      if (slots === undefined) delete widget.slots;
      else widget.slots = slots;
      return;
    }
    case 'remove_widget': {
      const found = mustFind(layout, op.widget);
      expectWidget(found.item);
      take(found);
      return;
    }
  }
}

// Every item's place, folders' items too, counted from 0.
export function assignPlaces(layout: LayoutView): void {
  const inFolder = (folder: ItemView) => {
    (folder.pages ?? []).forEach((page, p) =>
      page.forEach((item, index) => {
        item.place = { in: 'folder', folder: folder.id, page: p, index };
        inFolder(item);
      }),
    );
  };
  layout.dock.forEach((item, index) => {
    item.place = { in: 'dock', index };
    inFolder(item);
  });
  layout.pages.forEach((page, p) =>
    page.forEach((item, index) => {
      item.place = { in: 'page', page: p, index } satisfies Place;
      inFolder(item);
    }),
  );
}

// Applies the ops to a copy; the model passed in is never changed. The first
// op that cannot apply raises ClientOpError with its index.
export function applyOpsLocally(model: ClientModel, ops: readonly Op[]): ClientModel {
  const copy: ClientModel = structuredClone(model);
  ops.forEach((op, index) => {
    try {
      applyOp(copy, op);
    } catch (error) {
      if (error instanceof Refused) throw new ClientOpError(index, error.message);
      throw error;
    }
  });
  assignPlaces(copy.layout);
  return copy;
}
