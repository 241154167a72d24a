// Two arrangements side by side, in one file or across files, their differences as the
// library finds them (each named with the File view's words, both values as the dump shows
// them), and a button on each to take the value from the other side.
import { h } from './view.js';

export class CompareView {
  constructor(panel, { lib, files, current, rows, take }) {
    Object.assign(this, { panel, lib, files, current, rows, takeValue: take });
    this.sides = [{ file: null, index: 0 }, { file: null, index: 1 }];
  }

  // Compare the slot at index of file with the next one, or with what the other side holds.
  start(file, index) {
    this.sides[0] = { file, index };
    if (!this.sides[1].file || (this.sides[1].file === file && this.sides[1].index === index)) {
      this.sides[1] = { file, index: index + 1 < file.count ? index + 1 : Math.max(0, index - 1) };
    }
  }

  refresh() {
    if (!this.panel.hidden) this.show();
  }

  show() {
    const files = this.files();
    for (const side of this.sides) {
      if (!files.includes(side.file)) side.file = this.current() && files.includes(this.current()) ? this.current() : files[0] ?? null;
      if (side.file) side.index = Math.max(0, Math.min(side.index, side.file.count - 1));
    }
    const focused = document.activeElement && this.panel.contains(document.activeElement) ? document.activeElement.id : null;
    this.panel.replaceChildren(
      h('h2', {}, 'Compare two arrangements'),
      files.length === 0 ? h('p', {}, 'Open a file to compare its arrangements.') : this.body(files));
    if (focused) document.getElementById(focused)?.focus();
  }

  picker(side, which, files) {
    const word = which === 0 ? 'Left' : 'Right';
    const fileId = `compare-file-${which}`, slotId = `compare-slot-${which}`;
    return h('fieldset', {},
      h('legend', {}, word),
      h('div', { class: 'field' }, h('label', { for: fileId }, 'File'),
        h('select', {
          id: fileId, onchange: (event) => {
            side.file = files.find((file) => String(file.id) === event.target.value);
            this.show();
          },
        }, files.map((file) => h('option', { value: file.id, selected: file === side.file }, file.label)))),
      h('div', { class: 'field' }, h('label', { for: slotId }, 'Slot'),
        h('select', {
          id: slotId, onchange: (event) => {
            side.index = Number(event.target.value);
            this.show();
          },
        }, this.slotOptions(side))));
  }

  // Every slot of the file as an option; a file of thousands gets the 200 around the chosen.
  slotOptions(side) {
    const rows = this.rows(side.file);
    const first = Math.max(0, side.index - 100);
    const last = Math.min(side.file.count, first + 200);
    const options = [];
    for (let i = first; i < last; ++i) {
      const row = rows[i];
      options.push(h('option', { value: i, selected: i === side.index }, row ? `${row[0]} ${row[1] ?? ''}` : this.lib.slotLabel(i, side.file.count)));
    }
    return options;
  }

  body(files) {
    const [left, right] = this.sides;
    const pick = h('div', { class: 'compare-pick' }, this.picker(left, 0, files), this.picker(right, 1, files));
    if (!left.file || !right.file || left.file.count <= 0 || right.file.count <= 0) {
      return h('div', {}, pick, h('p', {}, 'Both files need an arrangement to compare.'));
    }
    const changes = this.lib.ops.compare(left.file.bytes, left.index, right.file.bytes, right.index, left.file.label);
    if (changes.error) return h('div', {}, pick, h('p', { class: 'note' }, changes.error));
    const label = (side) => `${this.lib.slotLabel(side.index, side.file.count)} of ${side.file.label}`;
    // Takes the value of change from one side into the other; a name is taken into the name
    // table and the record together.
    const take = (to, from, change) => {
      const value = from === left ? change.before : change.after;
      const naming = change.member === 'name' || /^names\[/.test(change.member);
      // A name's value is the JSON form's string, quotes and all.
      const bytes = naming
        ? this.lib.ops.rename(to.file.bytes, to.index, value.startsWith('"') ? JSON.parse(value) : value, to.file.label)
        : this.lib.ops.take(to.file.bytes, to.index, from.file.bytes, from.index, change.member, to.file.label);
      this.takeValue(to.file, to.index, bytes, `${label(to)}: ${change.label} set to ${value} from ${label(from)}`);
    };
    const takeButton = (to, from, change, text) => h('button', {
      type: 'button', class: 'take',
      'aria-label': `Take ${change.label} ${from === left ? change.before : change.after} from ${label(from)} into ${label(to)}`,
      onclick: () => take(to, from, change),
    }, text);
    // The name in the table and in the record differ together: one row, one take.
    const shown = changes.filter((change, i) => !(/^names\[/.test(change.member) &&
      changes.some((other, j) => j !== i && other.member === 'name')));
    const row = (side) => this.rows(side.file)[side.index] ?? [];
    const facts = ['Name', 'Style', 'Tempo', 'Split'];
    return h('div', {}, pick,
      h('p', { id: 'compare-summary' }, shown.length === 0
        ? `${label(left)} and ${label(right)} are the same in every value.`
        : `${shown.length} value${shown.length === 1 ? '' : 's'} differ between ${label(left)} and ${label(right)}; they are marked ≠.`),
      h('table', { class: 'compare', 'aria-describedby': 'compare-summary' },
        h('thead', {}, h('tr', {}, h('th', { scope: 'col' }, 'Value'), h('th', { scope: 'col' }, label(left)),
          h('th', { scope: 'col' }, 'Take'), h('th', { scope: 'col' }, label(right)))),
        h('tbody', {},
          facts.map((fact, i) => {
            const a = String(row(left)[i + 1] ?? ''), b = String(row(right)[i + 1] ?? '');
            const change = shown.find((c) => c.member === fact.toLowerCase());
            return h('tr', { class: a !== b ? 'differs' : '', dataset: { member: fact.toLowerCase() } },
              h('th', { scope: 'row' }, fact), h('td', { class: 'value' }, a),
              h('td', {}, change ? [takeButton(right, left, change, 'Take →'), ' ', takeButton(left, right, change, '← Take')] : null),
              h('td', { class: 'value' }, b));
          }),
          shown.filter((change) => !facts.some((fact) => fact.toLowerCase() === change.member)).map((change) =>
            h('tr', { class: 'differs', dataset: { member: change.member } },
              h('th', { scope: 'row' }, change.label),
              h('td', { class: 'value' }, change.before),
              h('td', {}, takeButton(right, left, change, 'Take →'), ' ', takeButton(left, right, change, '← Take')),
              h('td', { class: 'value' }, change.after))))));
  }
}
