// Every arrangement of every open file in one table: filtered as one types, sorted by any
// column, written as CSV. Only the rows in view are in the document, so a file of 32767
// arrangements scrolls as lightly as one of four.
import { h } from './view.js';

const COLUMNS = [
  { key: 'file', label: 'File' },
  { key: 'slot', label: 'Slot' },
  { key: 'name', label: 'Name' },
  { key: 'style', label: 'Style' },
  { key: 'tempo', label: 'Tempo', numeric: true },
  { key: 'split', label: 'Split' },
];
const OVERSCAN = 10;

// An entry: {file, index, changed, values: {file, slot, name, style, tempo, split}, text}.
function entriesOf(files, rows, changed) {
  const entries = [];
  files.forEach((file, order) => {
    const marks = changed(file);
    rows(file).forEach((row, index) => {
      const [slot, name, style, tempo, split, state] = row;
      const values = { file: file.name, slot, name: name ?? '', style: style ?? '', tempo: tempo ?? '', split: split ?? '' };
      entries.push({
        file, order, index, state, changed: marks.has(index), values,
        text: `${file.name}\u0001${slot}\u0001${values.name}\u0001${values.style}\u0001${values.tempo}\u0001${values.split}`.toLowerCase(),
      });
    });
  });
  return entries;
}

const csvField = (value) => {
  const text = String(value);
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
};

export class LibraryView {
  constructor(panel, { files, rows, changed, open, download, say }) {
    Object.assign(this, { panel, files, rows, changed, openEntry: open, download, say });
    this.sort = { key: null, descending: false };
    this.stale = true;
    this.entries = [];
    this.shown = [];
    this.filterInput = panel.querySelector('#library-filter');
    this.count = panel.querySelector('#library-count');
    this.scroller = panel.querySelector('.library-scroller');
    this.table = panel.querySelector('#library-table');
    this.tbody = this.table.querySelector('tbody');
    this.rowHeight = 0;
    this.table.querySelector('thead').replaceChildren(h('tr', { 'aria-rowindex': 1 }, COLUMNS.map((column) =>
      h('th', { scope: 'col', dataset: { key: column.key }, 'aria-sort': 'none' },
        h('button', { type: 'button', onclick: () => this.sortBy(column.key) }, column.label,
          h('span', { class: 'sort-mark', 'aria-hidden': 'true' }))))));
    this.filterInput.addEventListener('input', () => this.apply());
    this.scroller.addEventListener('scroll', () => this.paint(), { passive: true });
    panel.querySelector('#library-csv').addEventListener('click', () => this.csv());
    this.tbody.addEventListener('click', (event) => {
      const button = event.target.closest('button[data-row]');
      if (button) {
        const entry = this.shown[Number(button.dataset.row)];
        this.openEntry(entry.file, entry.index);
      }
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
      this.entries = entriesOf(this.files(), this.rows, this.changed);
      this.stale = false;
    }
    this.apply();
  }

  sortBy(key) {
    this.sort = this.sort.key === key ? { key, descending: !this.sort.descending } : { key, descending: false };
    for (const th of this.table.querySelectorAll('th')) {
      const chosen = th.dataset.key === key;
      th.setAttribute('aria-sort', chosen ? (this.sort.descending ? 'descending' : 'ascending') : 'none');
      th.querySelector('.sort-mark').textContent = chosen ? (this.sort.descending ? ' ▼' : ' ▲') : '';
    }
    this.apply();
  }

  // Filters (every word of the filter in some column) and sorts, then paints.
  apply() {
    const words = this.filterInput.value.toLowerCase().split(/\s+/).filter(Boolean);
    let shown = words.length === 0 ? this.entries.slice()
      : this.entries.filter((entry) => words.every((word) => entry.text.includes(word)));
    const { key, descending } = this.sort;
    if (key) {
      const numeric = COLUMNS.find((column) => column.key === key).numeric;
      const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
      const order = (a, b) => a.order - b.order || a.index - b.index;
      shown.sort((a, b) => {
        const x = a.values[key], y = b.values[key];
        let by;
        if (key === 'slot') by = a.index - b.index || a.order - b.order;
        else by = numeric ? (x === '' ? -1 : x) - (y === '' ? -1 : y) : collator.compare(x, y);
        return (descending ? -by : by) || order(a, b);
      });
    }
    this.shown = shown;
    const total = this.entries.length;
    this.count.textContent = total === 0 ? 'No arrangement open.'
      : shown.length === total ? `${total} arrangement${total === 1 ? '' : 's'} in ${this.files().length} file${this.files().length === 1 ? '' : 's'}.`
        : `${shown.length} of ${total} arrangements match.`;
    this.table.setAttribute('aria-rowcount', String(shown.length + 1));
    this.table.dataset.rows = String(shown.length);
    this.paint();
  }

  row(entry, at) {
    const { values } = entry;
    return h('tr', {
      'aria-rowindex': at + 2, class: `${entry.changed ? 'changed' : ''}${entry.state === 1 ? ' missing' : ''}`,
      dataset: { file: values.file, index: entry.index },
    },
    h('td', {}, values.file),
    h('td', {}, h('button', { type: 'button', class: 'open-slot', dataset: { row: at },
      'aria-label': `${values.slot} of ${values.file}, open` }, values.slot),
      entry.changed ? h('span', { class: 'changed-note' }, ' changed') : null),
    h('td', { class: 'name' }, entry.state === 1 ? `${values.name} (no record)` : values.name),
    h('td', {}, values.style),
    h('td', { class: 'number' }, String(values.tempo)),
    h('td', {}, values.split));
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
    const spacer = (rows) => (rows > 0 ? h('tr', { class: 'spacer', 'aria-hidden': 'true' },
      h('td', { colspan: COLUMNS.length, style: `height: ${rows * height}px` })) : null);
    const rows = [];
    for (let at = first; at < last; ++at) rows.push(this.row(shown[at], at));
    this.tbody.replaceChildren(...[spacer(first), ...rows, spacer(shown.length - last)].filter(Boolean));
  }

  csv() {
    const lines = [['file', 'position', 'slot', 'name', 'style', 'tempo', 'split'].join(',')];
    for (const { values, index } of this.shown) {
      lines.push([values.file, index + 1, values.slot, values.name, values.style, values.tempo, values.split].map(csvField).join(','));
    }
    const text = `${lines.join('\r\n')}\r\n`;
    this.download(new TextEncoder().encode(text), 'arrangements.csv');
    this.say(`Downloaded arrangements.csv: ${this.shown.length} arrangement${this.shown.length === 1 ? '' : 's'}, as the table shows them.`);
  }
}
