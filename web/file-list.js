// The list of open files (one line each, a list that scrolls on its own once there are many),
// how many are open and changed, and the undo list: the last steps, named, a click going back
// (or forward) to one.
import { h, putText } from './view.js';
import { plural } from './model.js';

const $ = (id) => document.getElementById(id);
const kilobytes = (bytes) => `${Math.floor(bytes / 1024)} KB`;

export class FileList {
  // disks: {open, newMember, save, close}, each given the disk; said(): the status line's
  // lines, newest first, which the Steps list shows under the steps.
  constructor({ model, show, close, dropTarget, drop, goTo, disks, current, said = () => [] }) {
    Object.assign(this, { model, show, close, dropTarget, drop, goTo, disks, said });
    // Every change of the model's files, disks or steps is shown once its task is done.
    model.subscribe(() => this.render(current()));
    this.list = $('files');
    this.inView = new IntersectionObserver((entries) => {
      for (const { target, boundingClientRect: row, rootBounds: view, intersectionRatio } of entries) {
        this.inView.unobserve(target);
        if (intersectionRatio >= 1 || !view) continue;
        const by = row.top < view.top || row.height > view.height ? row.top - view.top : row.bottom - view.bottom;
        if (by !== 0) this.list.scrollBy({ top: by });
      }
    }, { root: this.list, threshold: 1 });
    this.steps = $('steps');
    $('steps-button').addEventListener('click', () => this.toggleSteps());
    // Escape, or a tap or click outside, closes the Steps list, wherever the focus is.
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && !this.steps.hidden) this.toggleSteps(false);
    });
    document.addEventListener('pointerdown', (event) => {
      if (!this.steps.hidden && !event.target.closest?.('.steps-holder')) this.toggleSteps(false);
    });
  }

  // The loose files, then each disk with its files; rows are kept, and put in order anew only
  // when the files or disks listed are others.
  render(current) {
    const { model } = this;
    const files = model.files;
    const disks = model.disks;
    $('files-view').hidden = files.length === 0 && disks.length === 0;
    putText($('files-count'), files.length === 0 ? '' : ` (${files.length})`);
    this.list.classList.toggle('many', files.length + disks.length > 4);
    this.rows ??= new Map();
    this.diskRows ??= new Map();
    const loose = files.filter((file) => !file.disk);
    const shape = [loose.map((file) => file.id).join(','),
      ...disks.map((disk) => `${disk.id}:${disk.opened}:${model.members(disk).map((file) => file.id).join(',')}`)].join('|');
    const fileRow = (file) => this.fill(this.rows.get(file.id) ?? this.make(file), file, current);
    if (shape !== this.shape) {
      const listed = new Set(files.map((file) => file.id));
      for (const id of this.rows.keys()) if (!listed.has(id)) this.rows.delete(id);
      const shown = new Set(disks.map((disk) => disk.id));
      for (const id of this.diskRows.keys()) if (!shown.has(id)) this.diskRows.delete(id);
      this.list.replaceChildren(...loose.map(fileRow), ...disks.map((disk) => {
        const row = this.diskRow(disk);
        row.querySelector('.disk-files').replaceChildren(...model.members(disk).map(fileRow));
        return row;
      }));
      this.shape = shape;
    } else {
      files.forEach(fileRow);
      disks.forEach((disk) => this.diskRow(disk));
    }
    // The shown file's row brought into the list's view once the frame is laid out: the observer
    // tells where it lies without a layout of its own, which a scroll asked for now would force.
    if (current !== this.scrolledTo) {
      this.scrolledTo = current;
      const row = this.list.querySelector('li:not(.disk).current');
      if (row) this.inView.observe(row);
    }
    const changedCount = files.filter((file) => model.changed(file)).length;
    $('save-all').hidden = !files.some((file) => model.changed(file) && file.handle);
    putText($('open-state'), files.length === 0 ? 'No file open.'
      : `${plural(files.length, 'file')} open${changedCount > 0 ? `, ${changedCount} with unsaved changes` : ''}.`);
    this.renderUndo();
  }

  make(file) {
    const row = h('li', {
      dataset: { id: file.id },
      ondragover: (event) => this.dropTarget(event, file),
      ondragleave: (event) => event.currentTarget.classList.remove('drop-here'),
      ondrop: (event) => this.drop(event, file, file.count),
    },
    h('button', { type: 'button', class: 'file-pick', 'aria-describedby': `state-${file.id}`, onclick: () => this.show(file) }),
    h('span', { class: 'file-state', id: `state-${file.id}` }),
    h('button', { type: 'button', class: 'file-close', onclick: () => this.close(file) }, '✕'));
    this.rows.set(file.id, row);
    return row;
  }

  // A disk's row, made once and brought up to date after.
  diskRow(disk) {
    const { model } = this;
    let row = this.diskRows.get(disk.id);
    if (!row) {
      const act = (name, label, run) => h('button', { type: 'button', class: name, onclick: () => run(disk) }, label);
      row = h('li', { class: 'disk', dataset: { disk: disk.id } },
        h('div', { class: 'disk-head' },
          h('span', { class: 'disk-name' }),
          h('span', { class: 'file-state' }),
          act('disk-open', 'Open', this.disks.open),
          act('disk-new', 'New file on disk', this.disks.newMember),
          act('disk-save', 'Save disk', this.disks.save),
          h('button', { type: 'button', class: 'file-close', onclick: () => this.disks.close(disk) }, '✕')),
        h('ul', { class: 'disk-files', 'aria-label': `Files on ${disk.name}` }));
      this.diskRows.set(disk.id, row);
    }
    const changed = model.diskChanged(disk);
    const className = `disk${changed ? ' changed' : ''}${disk.opened ? '' : ' unopened'}`;
    if (row.className !== className) row.className = className;
    const title = disk.why || disk.name;
    if (row.title !== title) row.title = title;
    const [name, state, open, make, save, close] = row.firstChild.children;
    putText(name, `Disk ${disk.name}${disk.label ? ` “${disk.label}”` : ''}`);
    const free = disk.free !== undefined ? `${kilobytes(disk.free)} free` : '';
    const said = !disk.formatted ? 'not formatted'
      : !disk.opened ? ['not read yet', free].filter(Boolean).join(', ')
        : `${plural(model.members(disk).length, 'arrangement file')}${disk.others ? `, ${disk.others} other` : ''}${free ? `, ${free}` : ''}` +
          `${disk.writable ? '' : ', cannot be written'}${changed ? ', changed' : ''}`;
    putText(state, said);
    open.hidden = disk.opened || !disk.formatted;
    make.hidden = save.hidden = !disk.opened;
    const closing = disk.floppy === null ? `Close the disk ${disk.name}` : disk.opened ? `Close the floppy ${disk.name}` : `Close the stick ${disk.source.name}`;
    for (const [button, words] of [[open, `Open the floppy ${disk.name}`], [close, closing]]) {
      if (button.title !== words) {
        button.title = words;
        button.setAttribute('aria-label', words);
      }
    }
    return row;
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
    const time = (at) => at.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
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
