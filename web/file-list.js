// The list of open files (one line each, a list that scrolls on its own once there are many),
// how many are open and changed, and the undo list: the last steps, named, a click going back
// (or forward) to one.
import { h, putText } from './view.js';
import { plural } from './model.js';

const $ = (id) => document.getElementById(id);

export class FileList {
  constructor({ model, show, close, dropTarget, drop, goTo, said = () => [] }) {
    Object.assign(this, { model, show, close, dropTarget, drop, goTo, said });
    this.list = $('files');
    this.steps = $('steps');
    $('steps-button').addEventListener('click', () => this.toggleSteps());
    this.steps.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') this.toggleSteps(false);
    });
  }

  render(current) {
    const { model } = this;
    const files = model.files;
    $('files-view').hidden = files.length === 0;
    putText($('files-count'), files.length === 0 ? '' : ` (${files.length})`);
    this.list.classList.toggle('many', files.length > 4);
    // The rows kept where the files are those listed, in their order (a change to one of them
    // rewrites only what differs in its row); else made anew.
    const rows = [...this.list.children];
    if (rows.length === files.length && rows.every((row, i) => row.matches('li:not(.disk)') && row.dataset.id === String(files[i].id))) {
      rows.forEach((row, i) => this.fill(row, files[i], current));
    } else {
      this.list.replaceChildren(...files.map((file) => this.fill(h('li', {
        dataset: { id: file.id },
        ondragover: (event) => this.dropTarget(event, file),
        ondragleave: (event) => event.currentTarget.classList.remove('drop-here'),
        ondrop: (event) => this.drop(event, file, file.count),
      },
      h('button', { type: 'button', class: 'file-pick', 'aria-describedby': `state-${file.id}`, onclick: () => this.show(file) }),
      h('span', { class: 'file-state', id: `state-${file.id}` }),
      h('button', { type: 'button', class: 'file-close', onclick: () => this.close(file) }, '✕')), file, current)));
    }
    // Only when another file became current: scrolling asks for a layout at once, and a change
    // to the file shown leaves its row where it was.
    if (current !== this.scrolledTo) this.list.querySelector('.current')?.scrollIntoView?.({ block: 'nearest' });
    this.scrolledTo = current;
    const changedCount = files.filter((file) => model.changed(file)).length;
    $('save-all').hidden = !files.some((file) => model.changed(file) && file.handle);
    putText($('open-state'), files.length === 0 ? 'No file open.'
      : `${plural(files.length, 'file')} open${changedCount > 0 ? `, ${changedCount} with unsaved changes` : ''}.`);
    this.renderUndo();
  }

  // A file's row as it stands: its label, whether it is shown, changed, and how many it holds.
  fill(row, file, current) {
    const changed = this.model.changed(file);
    const state = `${plural(Math.max(0, file.count), 'arrangement')}, ${changed ? 'changed' : 'unchanged'}`;
    const className = `${changed ? 'changed' : ''}${file === current ? ' current' : ''}`;
    if (row.className !== className) row.className = className;
    if (row.title !== file.path) row.title = file.path;
    const [pick, stateSpan, close] = row.children;
    putText(pick, file.label);
    if (file === current) pick.setAttribute('aria-current', 'true');
    else if (pick.hasAttribute('aria-current')) pick.removeAttribute('aria-current');
    const said = changed ? `changed, ${state.replace(/, changed$/, '')}` : state;
    if (stateSpan.textContent !== said) {
      stateSpan.replaceChildren(...(changed ? [h('strong', {}, 'changed'), `, ${state.replace(/, changed$/, '')}`] : [state]));
    }
    const closing = `Close ${file.label}`;
    if (close.title !== closing) {
      close.title = closing;
      close.setAttribute('aria-label', closing);
    }
    return row;
  }

  renderUndo() {
    const history = this.model.history;
    const undo = $('undo'), redo = $('redo');
    undo.disabled = !history.canUndo();
    redo.disabled = !history.canRedo();
    undo.title = history.canUndo() ? `Undo: ${history.undoWhat()} (Ctrl+Z)` : 'Nothing to undo';
    redo.title = history.canRedo() ? `Redo: ${history.redoWhat()} (Ctrl+Shift+Z or Ctrl+Y)` : 'Nothing to redo';
    $('steps-button').disabled = history.steps.length === 0 && this.said().length === 0;
    if (!this.steps.hidden) this.renderSteps();
  }

  renderSteps() {
    const history = this.model.history;
    const steps = this.model.steps();
    this.steps.replaceChildren(
      h('li', {}, h('button', { type: 'button', class: 'step', disabled: history.at === 0, onclick: () => this.goTo(0) },
        'As opened (undo everything)')),
      ...steps.reverse().map((step) => h('li', { class: step.done ? 'done' : 'undone' },
        h('button', {
          type: 'button', class: 'step', 'aria-current': step.at === history.at ? 'step' : null,
          onclick: () => this.goTo(step.at),
        }, step.done ? step.what : `${step.what} (undone)`))),
      // Every line the status line said, which leaves the screen after a few seconds.
      ...this.saidItems());
  }

  saidItems() {
    const lines = this.said();
    if (lines.length === 0) return [];
    const time = (at) => at.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });
    return [h('li', { class: 'said-head' }, 'Messages, newest first'),
      ...lines.map(({ text, at }) => h('li', { class: 'said' }, h('time', {}, time(at)), ' ', text))];
  }

  toggleSteps(open = this.steps.hidden) {
    this.steps.hidden = !open;
    $('steps-button').setAttribute('aria-expanded', String(open));
    if (open) {
      this.renderSteps();
      (this.steps.querySelector('[aria-current]') ?? this.steps.querySelector('button:not([disabled])'))?.focus();
    }
  }
}
