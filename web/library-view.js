// Every arrangement of every open file in one table, filtered as one types (the library's query
// grammar, through the model), sorted by any column, narrowed to duplicates (the library's
// fingerprint: all but the name), written as CSV; beside it the set being built, into which
// rows are copied by their Add button, by a drag, or all that are shown at once. Only the rows in view are in the document, so a file of 32767
// arrangements scrolls as lightly as one of four.
import { h, measure, putText } from './view.js';
import { plural } from './model.js';
import { csvField } from './csv.js';

const COLUMNS = [
  { key: 'file', label: 'File' },
  { key: 'slot', label: 'Slot' },
  { key: 'name', label: 'Name' },
  { key: 'style', label: 'Style' },
  { key: 'tempo', label: 'Tempo', numeric: true },
  { key: 'split', label: 'Split' },
];
const OVERSCAN = 10;
const SET_ROWS = 1000;

// An entry: {file, index, changed, fingerprint, values: {file, path, slot, name, style, tempo,
// split}, text}.
function entriesOf(model) {
  const entries = [];
  model.files.forEach((file, order) => {
    const marks = model.changedSlots(file);
    model.rows(file).forEach((row, index) => {
      const [slot, name, style, tempo, split, state, fingerprint] = row;
      const values = {
        file: file.label, path: file.path, slot, name: (name ?? '').trimEnd(), style: style ?? '', tempo: tempo ?? '', split: split ?? '',
      };
      entries.push({
        file, order, index, state, fingerprint, changed: marks.has(index), values,
        text: `${file.path}\u0001${slot}\u0001${values.name}\u0001${values.style}\u0001${values.tempo}\u0001${values.split}`.toLowerCase(),
      });
    });
  });
  return entries;
}


export class LibraryView {
  constructor(panel, { model, lib, open, copy, change, keep, newSet, download, say }) {
    Object.assign(this, { panel, model, lib, openEntry: open, copy, change, keep, newSet, download, say });
    this.seen = new Set(); // the files the pane has listed, so that a new one is told apart
    this.setDragged = null; // the index of a set row being dragged
    this.focusRow = null; // the set row to focus once the rows are made anew
    this.sort = { key: null, descending: false };
    this.stale = true;
    this.entries = [];
    this.shown = [];
    this.target = null; // the file the set is built in
    this.filterInput = panel.querySelector('#library-filter');
    this.dupes = panel.querySelector('#library-dupes');
    this.count = panel.querySelector('#library-count');
    this.scroller = panel.querySelector('.library-scroller');
    this.table = panel.querySelector('#library-table');
    this.tbody = this.table.querySelector('tbody');
    this.setFile = panel.querySelector('#set-file');
    this.setRows = panel.querySelector('#set-rows');
    this.setPane = panel.querySelector('#set-pane');
    this.rowHeight = 0;
    this.table.querySelector('thead').replaceChildren(h('tr', { 'aria-rowindex': 1 }, COLUMNS.map((column) =>
      h('th', { scope: 'col', dataset: { key: column.key }, 'aria-sort': 'none' },
        h('button', { type: 'button', onclick: () => this.sortBy(column.key) }, column.label,
          h('span', { class: 'sort-mark', 'aria-hidden': 'true' })))),
    h('th', { scope: 'col', class: 'add-column' }, h('span', { class: 'visually-hidden' }, 'Add to the set'))));
    this.filterInput.addEventListener('input', () => this.apply());
    this.dupes.addEventListener('change', () => this.apply());
    this.scroller.addEventListener('scroll', () => this.paint(), { passive: true });
    panel.querySelector('#library-csv').addEventListener('click', () => this.csv());
    panel.querySelector('#add-shown').addEventListener('click', () => this.add(this.shown));
    panel.querySelector('#new-set').addEventListener('click', async () => {
      const file = await this.newSet();
      if (file) {
        this.target = file;
        this.show();
      }
    });
    this.setFile.addEventListener('change', () => {
      this.target = this.model.byId(Number(this.setFile.value)) ?? null;
      this.renderSet();
    });
    this.tbody.addEventListener('click', (event) => {
      const button = event.target.closest('button[data-row]');
      if (!button) return;
      const entry = this.shown[Number(button.dataset.row)];
      if (button.classList.contains('add-row')) this.add([entry]);
      else this.openEntry(entry.file, entry.index);
    });
    // Insert (or +) on a row adds it to the set, as its button does.
    this.tbody.addEventListener('keydown', (event) => {
      const button = event.target.closest('button[data-row]');
      if (!button || !(event.key === 'Insert' || event.key === '+')) return;
      event.preventDefault();
      this.add([this.shown[Number(button.dataset.row)]]);
    });
    this.tbody.addEventListener('dragstart', (event) => {
      const row = event.target.closest('tr[data-row]');
      if (!row) return;
      this.dragged = this.shown[Number(row.dataset.row)];
      event.dataTransfer.effectAllowed = 'copy';
      event.dataTransfer.setData('text/plain', `${this.dragged.values.file} ${this.dragged.values.slot}`);
    });
    this.tbody.addEventListener('dragend', () => {
      this.dragged = null;
      this.setPane.classList.remove('drop-here');
    });
    this.setPane.addEventListener('dragover', (event) => {
      if (!this.dragged && this.setDragged === null) return;
      event.preventDefault();
      event.stopPropagation();
      event.dataTransfer.dropEffect = this.dragged ? 'copy' : 'move';
      this.setPane.classList.add('drop-here');
      this.markDrop(this.dropIndex(event.clientY));
    });
    this.setPane.addEventListener('dragleave', (event) => {
      if (this.setPane.contains(event.relatedTarget)) return;
      this.setPane.classList.remove('drop-here');
      this.markDrop(null);
    });
    this.setPane.addEventListener('drop', (event) => {
      if (!this.dragged && this.setDragged === null) return;
      event.preventDefault();
      event.stopPropagation();
      this.setPane.classList.remove('drop-here');
      const at = this.dropIndex(event.clientY);
      this.markDrop(null);
      const entry = this.dragged, from = this.setDragged;
      this.dragged = null;
      this.setDragged = null;
      if (entry) this.insert(entry, at);
      else this.moveRow(from, at > from ? at - 1 : at);
    });
    this.setRows.addEventListener('dragstart', (event) => {
      const row = event.target.closest?.('li[data-index]');
      if (!row) return;
      this.setDragged = Number(row.dataset.index);
      event.dataTransfer.effectAllowed = 'move';
      event.dataTransfer.setData('text/plain', row.getAttribute('aria-label'));
    });
    this.setRows.addEventListener('dragend', () => {
      this.setDragged = null;
      this.setPane.classList.remove('drop-here');
      this.markDrop(null);
    });
    this.setRows.addEventListener('click', (event) => {
      const button = event.target.closest('button[data-act]');
      if (!button) return;
      const index = Number(button.closest('li').dataset.index);
      if (button.dataset.act === 'remove') this.removeRow(index);
      else this.moveRow(index, index + (button.dataset.act === 'up' ? -1 : 1), { focus: button.dataset.act });
    });
    // On a focused row: Alt+ArrowUp and Alt+ArrowDown move it, the arrows alone go to the row
    // above or below, Delete removes it.
    this.setRows.addEventListener('keydown', (event) => {
      const row = event.target.closest?.('li[data-index]');
      if (!row || event.target !== row) return;
      const index = Number(row.dataset.index);
      const up = event.key === 'ArrowUp', down = event.key === 'ArrowDown';
      if (event.altKey && (up || down)) this.moveRow(index, index + (up ? -1 : 1));
      else if (!event.altKey && (up || down)) row[up ? 'previousElementSibling' : 'nextElementSibling']?.focus();
      else if (event.key === 'Delete' || event.key === 'Backspace') this.removeRow(index);
      else return;
      event.preventDefault();
    });
  }

  visible() {
    return !this.panel.hidden;
  }

  // The files changed: the table is made anew now if it is shown, else when it is.
  refresh() {
    this.stale = true;
    if (this.visible()) this.show();
  }

  show() {
    if (this.stale) {
      this.entries = entriesOf(this.model);
      this.stale = false;
    }
    this.apply();
    this.renderSet();
  }

  sortBy(key) {
    this.sort = this.sort.key === key ? { key, descending: !this.sort.descending } : { key, descending: false };
    for (const th of this.table.querySelectorAll('th[data-key]')) {
      const chosen = th.dataset.key === key;
      th.setAttribute('aria-sort', chosen ? (this.sort.descending ? 'descending' : 'ascending') : 'none');
      th.querySelector('.sort-mark').textContent = chosen ? (this.sort.descending ? ' ▼' : ' ▲') : '';
    }
    this.apply();
  }

  // Filters, narrows to duplicates, sorts, then paints.
  apply() {
    const query = this.model.matching(this.filterInput.value);
    this.filterInput.setAttribute('aria-invalid', query.error ? 'true' : 'false');
    let shown = query.error ? [] : this.entries.filter((entry) => query.has(entry.file, entry.index));
    const dupes = this.dupes.checked;
    if (dupes) {
      const counts = new Map();
      for (const entry of this.entries) if (entry.fingerprint) counts.set(entry.fingerprint, (counts.get(entry.fingerprint) ?? 0) + 1);
      shown = shown.filter((entry) => counts.get(entry.fingerprint) > 1);
    }
    const { key, descending } = this.sort;
    const order = (a, b) => a.order - b.order || a.index - b.index;
    if (key) {
      const numeric = COLUMNS.find((column) => column.key === key).numeric;
      const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
      shown.sort((a, b) => {
        const x = a.values[key], y = b.values[key];
        let by;
        if (key === 'slot') by = a.index - b.index || a.order - b.order;
        else by = numeric ? (x === '' ? -1 : x) - (y === '' ? -1 : y) : collator.compare(x, y);
        return (descending ? -by : by) || order(a, b);
      });
    }
    // Duplicates stand together, a group after another.
    if (dupes) {
      const first = new Map();
      shown.forEach((entry, i) => { if (!first.has(entry.fingerprint)) first.set(entry.fingerprint, i); });
      shown = shown.map((entry, i) => ({ entry, i })).sort((a, b) => first.get(a.entry.fingerprint) - first.get(b.entry.fingerprint) || a.i - b.i)
        .map(({ entry }) => entry);
    }
    this.shown = shown;
    this.painted = null;
    const total = this.entries.length;
    const files = this.model.files.length;
    const groups = dupes ? new Set(shown.map((entry) => entry.fingerprint)).size : 0;
    this.count.textContent = query.error ? query.error
      : total === 0 ? 'No arrangement open.'
        : dupes ? `${plural(shown.length, 'arrangement')} in ${plural(groups, 'group')} of duplicates (the same but for the name).`
          : shown.length === total ? `${plural(total, 'arrangement')} in ${plural(files, 'file')}.`
            : `${shown.length} of ${total} arrangements match.`;
    this.table.setAttribute('aria-rowcount', String(shown.length + 1));
    this.table.dataset.rows = String(shown.length);
    this.paint();
  }

  row(entry, at) {
    const { values } = entry;
    const before = this.shown[at - 1];
    const startsGroup = this.dupes.checked && before?.fingerprint !== entry.fingerprint;
    return h('tr', {
      'aria-rowindex': at + 2,
      class: `${entry.changed ? 'changed' : ''}${entry.state === 1 ? ' missing' : ''}${startsGroup ? ' group-start' : ''}`,
      dataset: { file: values.file, index: entry.index, row: at }, draggable: 'true',
    },
    h('td', { class: 'file' }, values.file),
    h('td', { class: 'slot-cell' }, h('button', { type: 'button', class: 'open-slot', dataset: { row: at },
      'aria-label': `${values.slot} of ${values.file}, open` }, values.slot),
      entry.changed ? h('span', { class: 'changed-note' }, ' changed') : null),
    h('td', { class: 'name' }, entry.state === 1 ? `${values.name} (no record)` : values.name),
    h('td', { class: 'style' }, values.style),
    h('td', { class: 'number tempo' }, String(values.tempo)),
    h('td', { class: 'split' }, values.split),
    h('td', { class: 'add-column' }, h('button', {
      type: 'button', class: 'add-row', dataset: { row: at }, disabled: entry.state !== 0 || !this.target,
      'aria-label': `Add ${values.slot} of ${values.file} to the set`, title: 'Add to the set (Insert)',
    }, '+')));
  }

  // The rows in view, between two spacers that stand for the others.
  paint() {
    const shown = this.shown;
    if (this.rowHeight === 0 && shown.length > 0) {
      this.tbody.replaceChildren(this.row(shown[0], 0));
      this.rowHeight = this.tbody.firstChild.getBoundingClientRect().height || 36;
    }
    const height = this.rowHeight || 36;
    const top = Math.max(0, this.scroller.scrollTop - this.table.tHead.offsetHeight);
    const first = Math.max(0, Math.floor(top / height) - OVERSCAN);
    // The pane grows with its rows up to its largest height, which is less than the window's.
    const view = Math.max(this.scroller.clientHeight, innerHeight);
    const last = Math.min(shown.length, Math.ceil((top + view) / height) + OVERSCAN);
    // The same rows stay: a row being dragged must not be made anew under the pointer.
    const painted = this.painted;
    if (painted && painted.shown === shown && painted.first <= first && painted.last >= last && (this.dragged || painted.first === first)) return;
    this.painted = { shown, first, last };
    const spacer = (rows) => (rows > 0 ? h('tr', { class: 'spacer', 'aria-hidden': 'true' },
      h('td', { colspan: COLUMNS.length + 1, style: `height: ${rows * height}px` })) : null);
    const rows = [];
    for (let at = first; at < last; ++at) rows.push(this.row(shown[at], at));
    this.tbody.replaceChildren(...[spacer(first), ...rows, spacer(shown.length - last)].filter(Boolean));
  }

  // --- The set being built ---

  add(entries) {
    const usable = entries.filter((entry) => entry.state === 0);
    if (!this.target) {
      this.say('Choose the file to add to, or make a new set, first.');
      return;
    }
    if (usable.length === 0) return;
    const focused = document.activeElement?.dataset?.row;
    this.copy(usable, this.target);
    if (focused !== undefined) this.tbody.querySelector(`button.add-row[data-row="${focused}"]`)?.focus();
  }

  // The set's row before which a drop at height y lands: on the list, the first row whose
  // middle lies below it (the end below the last); elsewhere on the pane, the end.
  dropIndex(y) {
    const end = this.target ? this.target.count : 0;
    const list = this.setRows.getBoundingClientRect();
    if (y < list.top || y > list.bottom) return end;
    const rows = this.setRows.children;
    for (const row of rows) {
      const box = row.getBoundingClientRect();
      if (y < box.top + box.height / 2) return Number(row.dataset.index);
    }
    return end;
  }

  markDrop(at) {
    for (const row of this.setRows.querySelectorAll('.drop-before')) row.classList.remove('drop-before');
    this.setRows.classList.toggle('drop-end', at !== null && at >= (this.target?.count ?? 0));
    if (at !== null) this.setRows.querySelector(`li[data-index="${at}"]`)?.classList.add('drop-before');
  }

  // The slot shown stays shown: a change to the set is not a reason to show another file.
  kept() {
    return this.keep?.() ?? undefined;
  }

  // A row of the library put into the set before its row at (at its end when at is its count).
  insert(entry, at) {
    const target = this.target;
    if (!target || entry.state !== 0) return;
    if (at >= target.count) {
      this.add([entry]);
      return;
    }
    this.focusRow = { index: at };
    this.change(this.model.copyInto(entry.file, [entry.index], target, at, { select: this.kept() }));
  }

  moveRow(from, to, { focus = 'row' } = {}) {
    const target = this.target;
    if (!target || to < 0 || to >= target.count || to === from) return;
    this.focusRow = { index: to, focus };
    performance.clearMarks('set-move');
    performance.mark('set-move');
    this.change(this.model.move(target, [from], to, { select: this.kept() }));
    // For the speed tests: the work the key set off (the views follow the model in a task's
    // microtasks), and the wait until the next frame.
    queueMicrotask(() => measure('set-move-work', 'set-move'));
    requestAnimationFrame(() => measure('set-move-frame', 'set-move'));
  }

  removeRow(index) {
    const target = this.target;
    if (!target) return;
    this.focusRow = { index: Math.min(index, target.count - 2), focus: 'row' };
    this.change(this.model.remove(target, [index], { select: this.kept() }));
  }

  renderSet() {
    const files = this.model.files;
    if (!files.includes(this.target)) this.target = null;
    // A file made new since the pane last looked (New set, New file, New file on disk) is the
    // set being built.
    const made = files.filter((file) => !this.seen.has(file.id) && file.isNew).at(-1);
    if (made) this.target = made;
    this.seen = new Set(files.map((file) => file.id));
    this.setFile.replaceChildren(h('option', { value: '' }, files.length ? 'Choose a file' : 'No file open'),
      ...files.map((file) => h('option', { value: file.id, selected: file === this.target }, file.label)));
    const target = this.target;
    const rows = target ? this.model.rows(target) : [];
    this.panel.querySelector('#set-count').textContent = target
      ? `${plural(rows.length, 'arrangement')} in ${target.label}${this.model.changed(target) ? ', not saved' : ''}.`
      : 'Choose a file to build the set in, or make a new one.';
    this.panel.querySelector('#add-shown').disabled = !target || this.shown.length === 0;
    // A set is tens of rows; a whole library chosen as one shows its last SET_ROWS.
    const from = Math.max(0, rows.length - SET_ROWS);
    const grew = target === this.listedSet?.file && rows.length > this.listedSet.count;
    this.listedSet = { file: target, count: rows.length };
    this.setRows.start = from + 1;
    // The rows kept, and only those whose song or place changed rewritten: a move touches two,
    // so the browser lays out little and the focused row stays the element it was.
    const shownRows = rows.slice(from);
    const items = this.setRows.children;
    while (items.length > shownRows.length) items[items.length - 1].remove();
    shownRows.forEach((row, i) => {
      const item = items[i] ?? this.setRows.appendChild(setRow());
      fillSetRow(item, row, from + i, rows.length);
    });
    const focus = this.focusRow;
    this.focusRow = null;
    if (focus && focus.index >= 0) {
      const row = this.setRows.querySelector(`li[data-index="${focus.index}"]`);
      const button = focus.focus === 'row' ? null
        : row?.querySelector(`button[data-act="${focus.focus}"]:not([disabled])`) ?? row?.querySelector('button.set-move:not([disabled])');
      const to = button ?? row;
      if (to && to !== document.activeElement) to.focus();
    } else if (grew) {
      // Rows arrive at the end: it stays in view.
      this.setRows.lastElementChild?.scrollIntoView?.({ block: 'nearest' });
    }
    // The Add buttons follow whether there is a set.
    for (const button of this.tbody.querySelectorAll('button.add-row')) {
      button.disabled = !target || this.shown[Number(button.dataset.row)]?.state !== 0;
    }
  }

  csv() {
    const lines = [['file', 'position', 'slot', 'name', 'style', 'tempo', 'split'].join(',')];
    for (const { values, index } of this.shown) {
      lines.push([values.path, index + 1, values.slot, values.name, values.style, values.tempo, values.split].map(csvField).join(','));
    }
    const text = `${lines.join('\r\n')}\r\n`;
    this.download(new TextEncoder().encode(text), 'arrangements.csv');
    this.say(`Downloaded arrangements.csv: ${plural(this.shown.length, 'arrangement')}, as the table shows them.`);
  }
}

// A row of the set pane, its parts made once and filled by fillSetRow.
function setRow() {
  const button = (act, text) => h('button', { type: 'button', class: act === 'remove' ? 'set-remove' : 'set-move', dataset: { act } }, text);
  return h('li', { tabindex: '0', draggable: 'true', 'aria-keyshortcuts': 'Alt+ArrowUp Alt+ArrowDown Delete' },
    h('span', { class: 'set-n', 'aria-hidden': 'true' }),
    h('span', { class: 'set-text' },
      h('span', { class: 'set-slot' }), ' ', h('span', { class: 'name' }), ' ', h('span', { class: 'set-tempo' }),
      h('span', { class: 'visually-hidden' })),
    h('span', { class: 'set-actions' }, button('up', '↑'), button('down', '↓'), button('remove', '✕')));
}

// The row at index of a set of count: rewritten only where it shows something else.
function fillSetRow(item, [slot, name, style, tempo], index, count) {
  const key = `${index}\u0001${count}\u0001${slot}\u0001${name}\u0001${style}\u0001${tempo}`;
  if (item.dataset.key === key) return;
  item.dataset.key = key;
  item.dataset.index = index;
  const named = (name ?? '').trimEnd();
  const title = `${slot} ${named}`;
  item.setAttribute('aria-label', `${index + 1}. ${title}${tempo === null ? '' : `, ${tempo} bpm`}`);
  const [number, text, actions] = item.children;
  putText(number, `${index + 1}.`);
  const [slotText, nameText, tempoText, styleText] = text.children;
  putText(slotText, slot);
  putText(nameText, named);
  putText(tempoText, tempo === null ? '' : `${tempo} bpm`);
  putText(styleText, style ? `, ${style}` : '');
  const [up, down, remove] = actions.children;
  up.disabled = index === 0;
  down.disabled = index === count - 1;
  up.setAttribute('aria-label', `Move ${title} up`);
  up.title = 'Move up (Alt+↑)';
  down.setAttribute('aria-label', `Move ${title} down`);
  down.title = 'Move down (Alt+↓)';
  remove.setAttribute('aria-label', `Remove ${title} from the set`);
  remove.title = 'Remove from the set (Delete)';
}
