// The set list for the stage, printed: number, slot, name, tempo and split, one line each, in
// type sized to fill one A4 page, under the floppy (or disk) to load.
import { h } from './view.js';

const MM = 72 / 25.4; // points in a millimetre
// The set list's A4 page inside its margins (style.css's @page setlist), in points.
const PAGE = { width: (210 - 24) * MM, height: (297 - 24) * MM };
const LINE = 1.2; // a row's height over its type's, at the least
const LARGEST = 54; // points: a set of three is not a poster
const SMALLEST = 11;
const SLACK = 16; // points kept free: the rows' rules, rounding

// The type and row heights, in points, that fill one page with the rows (below the head of
// head points), as wide as the widest row allows: the widths measured in the page's own font,
// in ems. More rows than the smallest type fits run on to further pages.
export function fitSetList(count, widestEms, head) {
  const rows = Math.max(1, count);
  const tall = (PAGE.height - head - SLACK) / rows;
  const type = Math.max(SMALLEST, Math.min(LARGEST, tall / LINE, PAGE.width / widestEms));
  return { type, row: Math.max(type * LINE, Math.min(tall, LARGEST * 1.6)) };
}

export function printSetList(section, file, rows, place) {
  const cells = rows.map(([slot, name, , tempo, split], i) =>
    [String(i + 1), slot, (name ?? '').trimEnd(), tempo === null ? '' : String(tempo), split ?? '']);
  // Each column's widest text in ems, measured in the page's font (bold as printed), and the
  // cells' padding.
  const context = document.createElement('canvas').getContext('2d');
  const family = getComputedStyle(document.body).fontFamily;
  const ems = (text, bold) => {
    context.font = `${bold ? 700 : 400} 100px ${family}`;
    return context.measureText(text).width / 100;
  };
  const widest = [0, 1, 2, 3, 4].map((column) =>
    Math.max(0, ...cells.map((row) => ems(row[column], column === 1 || column === 2))));
  const widestEms = widest.reduce((sum, width) => sum + width, 0) + 5 * PADDING_EMS * 2 + 0.5;
  const head = place ? HEAD_WITH_PLACE : HEAD;
  const { type, row } = fitSetList(cells.length, widestEms, head);
  section.style.setProperty('--set-type', `${type.toFixed(2)}pt`);
  section.style.setProperty('--set-row', `${row.toFixed(2)}pt`);
  section.replaceChildren(...[
    place ? h('p', { class: 'set-place' }, place) : null,
    h('h2', {}, file.label),
    h('table', { class: 'set-list' },
      h('thead', {}, h('tr', {}, ['', 'Slot', 'Name', 'Tempo', 'Split'].map((label) => h('th', { scope: 'col' }, label)))),
      h('tbody', {}, cells.map(([n, slot, name, tempo, split]) => h('tr', {},
        h('td', { class: 'number' }, n),
        h('th', { scope: 'row' }, slot),
        h('td', { class: 'name' }, name),
        h('td', { class: 'number' }, tempo),
        h('td', {}, split)))))].filter(Boolean));
}
// style.css's: the cells' padding on each side, and the heights of the head above the rows
// (the file's name; with the floppy above it), in points.
const PADDING_EMS = 0.25;
const HEAD = 34;
const HEAD_WITH_PLACE = 34 + 44;

