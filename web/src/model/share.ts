// A new model that equals the one shown in most of its parts (the server's
// check of the same layout, a local edit that moved one item) takes over
// those parts from it, so the pages and tiles that did not change keep their
// props and are not drawn again.

type Plain = Record<string, unknown>;

const isPlain = (value: unknown): value is Plain =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// `next`, with each part that deeply equals the same part of `old` (by key,
// and by index in lists) replaced by that part of `old`; `old` itself when
// all of it is equal. Neither is changed.
export function sharedWith<T>(old: unknown, next: T): T {
  if (old === next) return next;
  if (Array.isArray(next)) {
    if (!Array.isArray(old)) return next;
    let same = old.length === next.length;
    const out = next.map((value: unknown, i) => {
      const part = sharedWith(old[i], value);
      if (part !== old[i]) same = false;
      return part;
    });
    return (same ? old : out) as T;
  }
  if (isPlain(next) && isPlain(old)) {
    const keys = Object.keys(next);
    let same = keys.length === Object.keys(old).length;
    const out: Plain = {};
    for (const key of keys) {
      const part = sharedWith(old[key], next[key]);
      if (part !== old[key] || !(key in old)) same = false;
      out[key] = part;
    }
    return (same ? old : out) as T;
  }
  return next;
}
