// What every part of the canvas reads: the store and the gesture controllers.
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { EditorStore } from '../../store/store';
import type { AreaSelect } from '../drag/area_select';
import type { DragController } from '../drag/controller';
import type { PageLift } from '../drag/page_lift';

export interface Editor {
  store: EditorStore;
  drag: DragController;
  lift: PageLift;
  area: AreaSelect;
  cmd: string;
}

export const EditorContext = createContext<Editor | undefined>(undefined);

export function useEditor(): Editor {
  return useContext(EditorContext)!;
}
