import { render } from 'preact';
import './styles/tokens.css';
import './styles/app.css';
import './styles/canvas.css';
import './styles/sheets.css';
import { browserDeps } from './store/browser_deps';
import { EditorStore } from './store/store';
import { App } from './ui/app';
import { afterTask } from './ui/tasks';
import { installSquircle } from './ui/squircle';

installSquircle(document.documentElement);
const store = new EditorStore(browserDeps());

// Leaving with unapplied edits or during a write asks first.
window.addEventListener('beforeunload', (event) => {
  if (store.doc.dirty.value || store.device.run.value?.running) event.preventDefault();
});

// The first screen is drawn in a task after this script's, which also
// fires the page's load and lays it out.
afterTask(() => {
  render(<App store={store} />, document.getElementById('app')!);
  void store.start();
});
