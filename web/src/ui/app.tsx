// The page: a full-page screen until there is a Home Screen to edit, then the
// editor. Every name and message is rendered as text.
import type { ComponentChildren } from 'preact';
import type { EditorStore } from '../store/store';
import { useLayoutEffect, useMemo } from 'preact/hooks';
import { EditorContext } from './canvas/context';
import { AreaSelect } from './drag/area_select';
import { DragController } from './drag/controller';
import { domBoxes, domEnv, domGestureEnv, isMacLike } from './drag/dom';
import { PageLift } from './drag/page_lift';
import { Editor } from './editor';
import { onKey } from './keys';
import { deviceStatusText, screenFor } from './screen';

function Page({ title, children }: { title: string; children?: ComponentChildren }) {
  return (
    <main class="screen">
      <h1>{title}</h1>
      {children}
    </main>
  );
}

// A phone joined to a Mac by a cable.
function PhoneAndMac() {
  return (
    <svg class="drawing" viewBox="0 0 220 110" width="220" height="110" aria-hidden="true">
      <rect x="10" y="14" width="120" height="78" rx="6" class="stroke" />
      <rect x="18" y="22" width="104" height="62" rx="2" class="fill" />
      <path d="M52 92h36l6 10H46z" class="stroke" />
      <rect x="170" y="24" width="40" height="76" rx="9" class="stroke" />
      <rect x="183" y="29" width="14" height="3" rx="1.5" class="fill" />
      <path d="M130 70c18 0 18 34 36 34h24v-4" class="cable" />
    </svg>
  );
}

function Starting() {
  return (
    <main class="screen" aria-busy="true">
      <div class="spinner" role="status" aria-label="Starting" />
      <h1 class="quiet">Starting</h1>
    </main>
  );
}

function Toasts({ store }: { store: EditorStore }) {
  return (
    <div class="toasts" role="status" aria-live="polite">
      {store.chrome.toasts.value.map((toast) => (
        <div key={toast.id} class={`toast ${toast.tone}`}>
          {toast.text}
          {toast.action && (
            <button
              type="button"
              onClick={() => {
                toast.action!.run();
                store.chrome.dismiss(toast.id);
              }}
            >
              {toast.action.label}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}

function Body({ store }: { store: EditorStore }) {
  const noun = store.doc.noun.value;
  const entry = store.device.current.value;
  const name = entry?.info?.name ?? `your ${noun}`;
  switch (screenFor(store)) {
    case 'starting':
      return <Starting />;
    case 'session':
      return (
        <Page title="Open Plinkora from the app again">
          <p>
            For your privacy, this page only works when Plinkora on your computer opens it. Open Plinkora
            again and it will bring you back here.
          </p>
        </Page>
      );
    case 'server':
      return (
        <Page title="Plinkora isn’t running">
          <p>
            This page lost touch with Plinkora on your computer. Open Plinkora again; your Home Screen is
            safe.
          </p>
        </Page>
      );
    case 'editor':
      return <Editor />;
    case 'none':
      return (
        <Page title="Connect your iPhone or iPad">
          <PhoneAndMac />
          <ol class="steps-list">
            <li>Plug it into this computer with a cable.</li>
            <li>Unlock it.</li>
            <li>If it asks, tap Trust and enter your passcode.</li>
          </ol>
          <p>Looking for devices…</p>
        </Page>
      );
    case 'untrusted':
      return (
        <Page title={`Let ${name} trust this computer`}>
          <p>
            Your {noun} needs to say it trusts this computer before Plinkora can see its Home Screen. Make
            sure it is unlocked, then:
          </p>
          <button type="button" onClick={() => void store.pair()}>
            Ask {noun} to trust this computer
          </button>
          <p>A message appears on your {noun}. Tap Trust, then enter your passcode.</p>
        </Page>
      );
    case 'trust_pending':
      return (
        <Page title={`Look at your ${noun}`}>
          <p>
            Tap Trust on the “Trust This Computer?” message, then enter your passcode. This page continues by
            itself.
          </p>
        </Page>
      );
    case 'locked':
      return (
        <Page title={`Unlock ${name}`}>
          <p>
            Plinkora can read the Home Screen once your {noun} is unlocked. Keep it on the Home Screen while
            you work; a locked {noun} ignores changes.
          </p>
          <p>Waiting for it to unlock…</p>
        </Page>
      );
    case 'error':
      return (
        <Page title={`Can’t reach ${name}`}>
          <p>
            {deviceStatusText(entry?.error)} Unplug it and plug it back in, make sure it is unlocked, and it
            will appear here again.
          </p>
        </Page>
      );
    case 'read_error':
      return (
        <Page title="Couldn’t read the Home Screen">
          <p>
            {store.doc.readError.value} Make sure your {noun} is unlocked, then try again.
          </p>
          <button type="button" onClick={() => void store.doc.load()}>
            Try again
          </button>
        </Page>
      );
    case 'reading':
      return (
        <Page title="Reading your Home Screen…">
          <div class="skeleton" aria-hidden="true">
            <i />
            <i />
            <i />
            <i />
          </div>
        </Page>
      );
  }
}

export function App({ store }: { store: EditorStore }) {
  const editor = useMemo(() => {
    const drag = new DragController(store, domEnv());
    return {
      store,
      drag,
      lift: new PageLift(store, drag, domGestureEnv),
      area: new AreaSelect(store, drag, { ...domGestureEnv, boxes: domBoxes }),
      cmd: isMacLike() ? '⌘' : 'Ctrl+',
    };
  }, [store]);
  // The editor's keys, heard from the page's first render on, so a key
  // pressed as soon as the editor shows is seen: an effect of the editor's
  // own would run only after a paint, and a press can come before it.
  useLayoutEffect(() => {
    const handler = (e: KeyboardEvent) => {
      if (screenFor(store) === 'editor') onKey(store, editor.drag, e);
    };
    window.addEventListener('keydown', handler);
    return () => window.removeEventListener('keydown', handler);
  }, [editor]);
  return (
    <EditorContext.Provider value={editor}>
      <Body store={store} />
      <Toasts store={store} />
    </EditorContext.Provider>
  );
}
