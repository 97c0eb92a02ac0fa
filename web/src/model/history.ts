// The person's edits as an undoable list; the edits before the cursor apply.
import type { Op } from '../api/types';

export interface Edit {
  ops: Op[];
  label: string;
}

export interface History {
  readonly edits: readonly Edit[];
  readonly cursor: number;
}

export const emptyHistory: History = { edits: [], cursor: 0 };

export function pushEdit(history: History, edit: Edit): History {
  if (edit.ops.length === 0) return history;
  const edits = [...history.edits.slice(0, history.cursor), edit];
  return { edits, cursor: edits.length };
}

export const canUndo = (history: History): boolean => history.cursor > 0;
export const canRedo = (history: History): boolean => history.cursor < history.edits.length;

export function undo(history: History): History {
  return canUndo(history) ? { ...history, cursor: history.cursor - 1 } : history;
}

export function redo(history: History): History {
  return canRedo(history) ? { ...history, cursor: history.cursor + 1 } : history;
}

export function currentOps(history: History): Op[] {
  return history.edits.slice(0, history.cursor).flatMap((edit) => edit.ops);
}

// Drops the applied edit that holds op number `opIndex` (counted over the
// applied ops) and the redo tail.
export function dropEditAt(history: History, opIndex: number): History {
  let first = 0;
  const applied = history.edits.slice(0, history.cursor);
  for (let i = 0; i < applied.length; i++) {
    const count = applied[i]!.ops.length;
    if (opIndex >= first && opIndex < first + count) {
      const edits = applied.filter((_, at) => at !== i);
      return { edits, cursor: edits.length };
    }
    first += count;
  }
  return history;
}

// Consecutive renames of one folder make one undo step.
export function renameEdit(history: History, folderId: string, name: string, label: string): History {
  const edit: Edit = { ops: [{ op: 'rename_folder', folder: folderId, name }], label };
  const last = history.cursor > 0 ? history.edits[history.cursor - 1] : undefined;
  const only = last?.ops.length === 1 ? last.ops[0] : undefined;
  if (only?.op === 'rename_folder' && only.folder === folderId) {
    const edits = [...history.edits.slice(0, history.cursor - 1), edit];
    return { edits, cursor: edits.length };
  }
  return pushEdit(history, edit);
}
