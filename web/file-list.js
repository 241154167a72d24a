// The list of open files (one line each, a list that scrolls on its own once there are many),
// how many are open and changed, and the undo list: the last steps, named, a click going back
// (or forward) to one.
import { h } from './view.js';
import { plural } from './model.js';

const $ = (id) => document.getElementById(id);

export class FileList {
  constructor({ model, show, close, dropTarget, drop, goTo }) {
    Object.assign(this, { model, show, close, dropTarget, drop, goTo });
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
    $('files-count').textContent = files.length === 0 ? '' : ` (${files.length})`;
    this.list.classList.toggle('many', files.length > 4);
    this.list.replaceChildren(...files.map((file) => {
      const changed = model.changed(file);
      const state = `${plural(Math.max(0, file.count), 'arrangement')}, ${changed ? 'changed' : 'unchanged'}`;
      return h('li', {
        class: `${changed ? 'changed' : ''}${file === current ? ' current' : ''}`,
        dataset: { id: file.id },
        title: file.path,
        ondragover: (event) => this.dropTarget(event, file),
        ondragleave: (event) => event.currentTarget.classList.remove('drop-here'),
        ondrop: (event) => this.drop(event, file, file.count),
      },
      h('button', {
        type: 'button', class: 'file-pick', 'aria-current': file === current ? 'true' : null,
        'aria-describedby': `state-${file.id}`, onclick: () => this.show(file),
      }, file.label),
      h('span', { class: 'file-state', id: `state-${file.id}` }, changed ? h('strong', {}, 'changed') : null,
        changed ? `, ${state.replace(/, changed$/, '')}` : state),
      h('button', {
        type: 'button', class: 'file-close', 'aria-label': `Close ${file.label}`, title: `Close ${file.label}`,
        onclick: () => this.close(file),
      }, '✕'));
    }));
    // Only when another file became current: scrolling asks for a layout at once, and a change
    // to the file shown leaves its row where it was.
    if (current !== this.scrolledTo) this.list.querySelector('.current')?.scrollIntoView?.({ block: 'nearest' });
    this.scrolledTo = current;
    const changedCount = files.filter((file) => model.changed(file)).length;
    $('save-all').hidden = !files.some((file) => model.changed(file) && file.handle);
    $('open-state').textContent = files.length === 0 ? 'No file open.'
      : `${plural(files.length, 'file')} open${changedCount > 0 ? `, ${changedCount} with unsaved changes` : ''}.`;
    this.renderUndo();
  }

  renderUndo() {
    const history = this.model.history;
    const undo = $('undo'), redo = $('redo');
    undo.disabled = !history.canUndo();
    redo.disabled = !history.canRedo();
    undo.title = history.canUndo() ? `Undo: ${history.undoWhat()} (Ctrl+Z)` : 'Nothing to undo';
    redo.title = history.canRedo() ? `Redo: ${history.redoWhat()} (Ctrl+Shift+Z or Ctrl+Y)` : 'Nothing to redo';
    $('steps-button').disabled = history.steps.length === 0;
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
        }, step.done ? step.what : `${step.what} (undone)`))));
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
