// The review before applying: what must be fixed, what to know, the changes
// grouped, a before-and-after picture, and the buttons.
import { useState } from 'preact/hooks';
import type { LayoutView } from '../../api/types';
import { useEditor } from '../canvas/context';
import { Minimap } from './minimap';
import { ambient, groupChanges, issueText } from './review_texts';
import { Sheet } from './sheet';

function changedIds(before: LayoutView, after: LayoutView): Set<string> {
  const where = (layout: LayoutView) => {
    const map = new Map<string, string>();
    layout.dock.forEach((item, i) => map.set(item.id, `d${i}`));
    layout.pages.forEach((page, p) =>
      page.forEach((item, i) => {
        map.set(item.id, `p${p}:${i}:${item.widget_size ?? ''}:${item.name}`);
        (item.pages ?? []).forEach((fp, f) =>
          fp.forEach((inner, j) => map.set(inner.id, `f${item.id}:${f}:${j}`)),
        );
      }),
    );
    return map;
  };
  const a = where(before);
  const b = where(after);
  const ids = new Set<string>();
  for (const [id, at] of a) if (b.get(id) !== at) ids.add(id);
  for (const id of b.keys()) if (!a.has(id)) ids.add(id);
  return ids;
}

export function ReviewSheet() {
  const { store } = useEditor();
  const [tab, setTab] = useState<'changes' | 'compare'>('changes');
  const noun = store.doc.noun.value;
  const read = store.doc.read.value!;
  const view = store.doc.view.value!;
  const validation = store.doc.validation.value;
  const diff = store.doc.diff.value;
  const count = store.doc.changeCount.value;
  const phone = read.device.name ?? `your ${noun}`;
  const close = () => store.chrome.closeSheet();
  const nameOfItem = (id: string | null | undefined) => (id ? store.doc.item(id)?.name : undefined);
  const groups = groupChanges(diff.changes, diff.lines, (id) => store.doc.nameOf(id));
  const warnings = validation.warnings.filter((w) => !ambient.has(w.code));
  const ambientWarnings = [...(read.warnings ?? []), ...validation.warnings].filter(
    (w, i, all) => ambient.has(w.code) && all.findIndex((o) => o.code === w.code) === i,
  );
  const cable = store.device.current.value?.changes_need_cable === true;
  const canApply = validation.errors.length === 0 && count > 0 && !store.doc.checking.value && !cable;
  const show = (id: string | null | undefined) => {
    if (!id || !store.doc.item(id)) return;
    store.doc.select([id]);
    store.doc.revealItem(id);
    close();
  };
  const changed = changedIds(read.layout, view.layout);
  return (
    <Sheet
      title="Review changes"
      subtitle={`${count} change${count === 1 ? '' : 's'} to ${phone}`}
      onClose={close}
      wide
    >
      <div class="tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'changes'} onClick={() => setTab('changes')}>
          Changes
        </button>
        <button type="button" role="tab" aria-selected={tab === 'compare'} onClick={() => setTab('compare')}>
          Before and after
        </button>
      </div>
      <div class="sheet-body">
        {validation.errors.length > 0 && (
          <section class="errors">
            <h3>
              {validation.errors.length === 1 ? 'Fix this before applying' : 'Fix these before applying'}
            </h3>
            <ul>
              {validation.errors.map((issue, i) => (
                <li key={i}>
                  {issueText(issue, nameOfItem(issue.item))}{' '}
                  {issue.item && store.doc.item(issue.item) && (
                    <button type="button" class="link" onClick={() => show(issue.item)}>
                      Show
                    </button>
                  )}
                </li>
              ))}
            </ul>
          </section>
        )}
        {tab === 'changes' ? (
          <>
            {warnings.length > 0 && (
              <section class="warnings">
                <h3>Before you apply</h3>
                <ul>
                  {warnings.map((issue, i) => (
                    <li key={i}>{issueText(issue, nameOfItem(issue.item))}</li>
                  ))}
                </ul>
              </section>
            )}
            {groups.length === 0 ? (
              <p class="empty">{store.doc.checking.value ? 'Checking…' : 'No changes yet.'}</p>
            ) : (
              groups.map((group) => (
                <section key={group.title} class="group">
                  <h3>
                    {group.title} <span class="n">{group.rows.length}</span>
                  </h3>
                  <ul>
                    {group.rows.map((row, i) => (
                      <li key={i}>
                        <button
                          type="button"
                          class={`change mark-${row.mark}`}
                          onClick={() => {
                            const id = typeof row.change.id === 'string' ? row.change.id : undefined;
                            const page = typeof row.change.page === 'number' ? row.change.page : undefined;
                            if (id && store.doc.item(id)) show(id);
                            else if (page !== undefined) {
                              store.doc.revealPage(page);
                              close();
                            }
                          }}
                        >
                          <span class="mark" aria-hidden="true" />
                          {row.text}
                        </button>
                      </li>
                    ))}
                  </ul>
                </section>
              ))
            )}
          </>
        ) : (
          <section class="compare">
            <div>
              <h3>Now on your {noun}</h3>
              <Minimap layout={read.layout} changed={changed} mode="dim" />
            </div>
            <div>
              <h3>After applying</h3>
              <Minimap layout={view.layout} changed={changed} mode="outline" />
            </div>
            <p class="note">Changed items are outlined.</p>
          </section>
        )}
        <section class="good">
          <h3>Good to know</h3>
          <ul>
            {ambientWarnings.map((issue, i) => (
              <li key={i}>{issueText(issue, undefined)}</li>
            ))}
            <li>
              A backup of your current layout is saved before anything is changed, and your {noun} is checked
              afterwards. If it doesn’t match, the old layout is put back.
            </li>
          </ul>
        </section>
        {cable && (
          <p class="wifi-note">
            Read over Wi-Fi. Plug in the cable to apply changes to your {noun}, or turn on changes over Wi-Fi
            (“plinkora wifi changes on”; new, the cable is the tested way).
          </p>
        )}
      </div>
      <footer>
        <button
          type="button"
          class="secondary danger"
          onClick={() => {
            if (
              store.deps.confirm(
                `Discard all ${count} changes? Your Home Screen here goes back to what the ${noun} shows.`,
              )
            ) {
              store.doc.discardAll();
              close();
            }
          }}
        >
          Discard changes
        </button>
        <span class="spacer" />
        <button type="button" class="secondary" onClick={close}>
          Keep editing
        </button>
        <button type="button" disabled={!canApply} onClick={() => void store.apply()}>
          Apply to {noun}
        </button>
      </footer>
    </Sheet>
  );
}
