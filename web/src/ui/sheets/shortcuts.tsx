// The shortcuts sheet: the keys of the editor, with ⌘ written "Ctrl+" off the Mac.
import { useEditor } from '../canvas/context';
import { Sheet } from './sheet';

type Group = { title: string; keys: [string, string][] };

export function shortcutGroups(cmd: string): Group[] {
  const shift = cmd === '⌘' ? '⇧⌘' : 'Ctrl+Shift+';
  return [
    {
      title: 'Editing',
      keys: [
        [`${cmd}Z`, 'Undo'],
        [`${shift}Z`, 'Redo'],
        [`${cmd}K`, 'Find an app, folder or page'],
        ['M', 'Move the selection to…'],
        ['⌫', 'Send selected apps to the App Library, or remove a widget'],
        [`${cmd}↵`, 'Review changes'],
      ],
    },
    {
      title: 'Selecting',
      keys: [
        ['Click', 'Select (a folder opens)'],
        ['⇧ Click', 'Add to or remove from the selection'],
        ['Drag', 'On an empty spot: select an area'],
        [`${cmd}A`, 'Select everything on the Home Screen'],
        ['Esc', 'Clear the selection, close a folder or sheet'],
      ],
    },
    {
      title: 'Keyboard',
      keys: [
        ['←↑↓→', 'Move between icons'],
        ['⌥ (Alt) ←↑↓→', 'Move the focused icon'],
        ['↵', 'Open a folder'],
        ['Space', 'Select or deselect'],
      ],
    },
    {
      title: 'View',
      keys: [
        [`${cmd}+`, 'Zoom in'],
        [`${cmd}−`, 'Zoom out'],
        [`${cmd}0`, 'Fit every page'],
        ['?', 'This list'],
      ],
    },
  ];
}

export function ShortcutsSheet() {
  const { store, cmd } = useEditor();
  return (
    <Sheet title="Keyboard shortcuts" onClose={() => store.chrome.closeSheet()} wide>
      <div class="sheet-body shortcuts">
        {shortcutGroups(cmd).map((group) => (
          <section key={group.title}>
            <h3>{group.title}</h3>
            <dl>
              {group.keys.map(([key, what]) => (
                <div key={what} class="shortcut">
                  <dt>
                    <kbd>{key}</kbd>
                  </dt>
                  <dd>{what}</dd>
                </div>
              ))}
            </dl>
          </section>
        ))}
        <p class="note">
          Drag an app onto another app to make a folder. Drag a page by its name to reorder pages.
        </p>
      </div>
    </Sheet>
  );
}
