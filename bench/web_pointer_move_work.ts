// The pure work of one pointer move during a drag in the browser editor: the
// target under the pointer (with its insertion point) and the display list of
// the page it is over, as the canvas redraws it.
import type { ItemView, ReadView } from '../web/src/api/types';
import { packPage } from '../web/src/model/geometry';
import { pageMetrics } from '../web/src/model/metrics';
import { assignPlaces } from '../web/src/model/ops';
import { EditorStore, type StoreDeps } from '../web/src/store/store';
import { DragController } from '../web/src/ui/drag/controller';
import type { Boxes, Rect } from '../web/src/ui/drag/targets';

const app = (id: string): ItemView => ({ id, kind: 'app', name: id, bundle_id: id });

// 16 full pages with widgets and folders, 400 items in all (folder contents
// included), none of them over-full.
export function bigLayout(demo: ReadView): ReadView {
  const read = structuredClone(demo);
  let n = 0;
  const pages: ItemView[][] = [];
  const folders: ItemView[] = [];
  for (let p = 0; p < 16; p++) {
    const page: ItemView[] = [];
    if (p % 4 === 0) page.push({ id: `widget:w${p}`, kind: 'widget', name: `W${p}`, widget_size: 'medium' });
    const folder: ItemView = { id: `folder:f${p}`, kind: 'folder', name: `F${p}`, pages: [[]] };
    folders.push(folder);
    page.push(folder);
    while (page.length < (p % 4 === 0 ? 17 : 24)) page.push(app(`a${n++}`));
    pages.push(page);
  }
  read.layout.pages = pages;
  let count = read.layout.dock.length + pages.flat().length;
  for (let i = 0; count < 400; i++, count++) folders[i % folders.length]!.pages![0]!.push(app(`in${i}`));
  assignPlaces(read.layout);
  return read;
}

// A store that has loaded `read` from a faked server, at zoom 1, the way
// the editor's own tests set one up.
async function loadedStore(read: ReadView): Promise<EditorStore> {
  const device = { udid: read.device.udid, transport: 'usb', status: 'ready', info: read.device };
  const deps = {
    api: {
      state: async () => ({ version: 'bench', demo: true, devices: [device] }),
      layout: async () => structuredClone(read),
      wallpaperUrl: (udid: string) => `/api/devices/${encodeURIComponent(udid)}/wallpaper`,
    },
    openSession: async () => true,
    streamWrite: async () => undefined,
    confirm: () => true,
    onFragmentChange: () => {},
    probeImage: async () => false,
    storage: undefined,
    root: undefined,
    now: () => 0,
  } as unknown as StoreDeps;
  const store = new EditorStore(deps);
  await store.start();
  // The read and the wallpaper probe settle on later turns.
  for (let i = 0; i < 100 && !store.doc.view.value; i++) await new Promise((ok) => setTimeout(ok, 0));
  // No polling behind the timings, and nothing left to keep the process up.
  clearTimeout(store.pollTimer);
  store.pollTimer = undefined;
  if (!store.doc.view.value) throw new Error('the layout did not load');
  store.chrome.setZoom(1);
  return store;
}

export async function prepare(given: ReadView) {
  const store = await loadedStore(given);
  const read = { ...given, layout: store.doc.view.value!.layout };
  const m = pageMetrics(read.grid, read.device.device_class);
  const pages = read.layout.pages.length;
  const pageRect = (p: number): Rect => ({ left: p * (m.width + 28), top: 0, width: m.width, height: m.height });
  const boxes: Boxes = {
    rect(key) {
      if (key === 'dock') return { left: 0, top: m.height + 40, width: m.width, height: 100 };
      if (key === 'newpage') return { left: pages * (m.width + 28), top: 0, width: 92, height: m.height };
      if (key === 'scroller') return { left: 0, top: 0, width: 1e6, height: 2000 };
      const page = /^page:(\d+)$/.exec(key);
      return page ? pageRect(Number(page[1])) : undefined;
    },
    dockTiles: () =>
      read.layout.dock.map((item, i) => ({ id: item.id, rect: { left: 14 + i * m.cellW, top: m.height + 52, width: m.cellW, height: m.cellW } })),
    canvasTiles: () => [],
    tile: () => undefined,
    scroll: () => {},
  };
  const drag = new DragController(store, {
    boxes,
    frame: () => {},
    reducedMotion: () => true,
    listen: () => () => {},
    isMac: false,
  });
  const first = read.layout.pages[0]!.find((item) => item.kind === 'app')!;
  drag.down({ clientX: 40, clientY: 100, button: 0, pointerId: 1, shiftKey: false, metaKey: false, ctrlKey: false }, first.id, false);
  drag.onMove({ clientX: 60, clientY: 120 });
  if (!drag.active.value) throw new Error('the drag did not start');
  const width = pages * (m.width + 28);
  // One move: the target, then the display list and packing of the page under the pointer.
  const move = (x: number, y: number) => {
    drag.last = { x, y };
    const target = drag.evaluate(true);
    const page = Math.min(pages - 1, Math.floor(x / (m.width + 28)));
    const list = drag.displayList({ in: 'page', page }, read.layout.pages[page]!);
    packPage(
      list.map((e) => e.item),
      read.grid,
    );
    return target;
  };
  return { move, width, height: m.height };
}
