// What every part of the canvas reads: the store and the drag controller.
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { EditorStore } from '../../store/store';
import type { DragController } from '../drag/controller';

export interface Editor {
  store: EditorStore;
  drag: DragController;
  cmd: string;
}

export const EditorContext = createContext<Editor | undefined>(undefined);

export function useEditor(): Editor {
  return useContext(EditorContext)!;
}
