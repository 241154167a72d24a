// What a musician sees of a file: the grid of slots and one arrangement with its mixer. The
// views only show what they are given and report edits; main.js owns the file.
import { Field } from './lib.js';

// An element with attributes (on* as listeners) and children.
export function h(tag, attributes = {}, ...children) {
  const element = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on')) element.addEventListener(key.slice(2), value);
    else if (key === 'dataset') Object.assign(element.dataset, value);
    else element.setAttribute(key, value === true ? '' : value);
  }
  element.append(...children.flat().filter((child) => child !== null && child !== undefined));
  return element;
}

const SVG = 'http://www.w3.org/2000/svg';
function s(tag, attributes = {}) {
  const element = document.createElementNS(SVG, tag);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  return element;
}

export const COLUMNS = 8;

// --- The slot grid ---------------------------------------------------------------------------

// slots: [{index, label, name}] (name null when it cannot be read). The arrow keys, Home, End,
// Page Up and Page Down move the focus through the grid; Enter or Space opens the slot.
export function renderSlots(grid, slots, selected, onChoose) {
  const rows = [];
  for (let i = 0; i < slots.length; i += COLUMNS) {
    rows.push(h('div', { role: 'row' }, slots.slice(i, i + COLUMNS).map((slot) =>
      h('div', { role: 'gridcell' },
        h('button', {
          type: 'button',
          class: 'slot',
          tabindex: slot.index === selected ? '0' : '-1',
          'aria-current': slot.index === selected ? 'true' : null,
          title: slot.name ?? undefined,
          dataset: { index: slot.index },
          onclick: () => onChoose(slot.index),
        },
        h('span', { class: 'slot-label' }, slot.label),
        h('span', { class: 'slot-name' }, slot.name ?? 'unreadable'))))));
  }
  grid.replaceChildren(...rows);
  if (!grid.querySelector('[tabindex="0"]')) grid.querySelector('button')?.setAttribute('tabindex', '0');
}

export function moveInGrid(grid, event) {
  const buttons = [...grid.querySelectorAll('button.slot')];
  const at = buttons.indexOf(document.activeElement);
  if (at < 0) return;
  const column = at % COLUMNS;
  const last = buttons.length - 1;
  let to;
  switch (event.key) {
    case 'ArrowRight': to = at + 1; break;
    case 'ArrowLeft': to = at - 1; break;
    case 'ArrowDown': to = at + COLUMNS; break;
    case 'ArrowUp': to = at - COLUMNS; break;
    case 'Home': to = event.ctrlKey ? 0 : at - column; break;
    case 'End': to = event.ctrlKey ? last : Math.min(at - column + COLUMNS - 1, last); break;
    case 'PageUp': to = column; break; // the top of the column
    case 'PageDown': to = column + Math.floor((last - column) / COLUMNS) * COLUMNS; break;
    default: return;
  }
  event.preventDefault();
  if (to < 0 || to >= buttons.length) return;
  buttons[at].setAttribute('tabindex', '-1');
  buttons[to].setAttribute('tabindex', '0');
  buttons[to].focus();
}

// --- The keyboard strip ----------------------------------------------------------------------

const KEYS = 128; // note numbers 0 to 127, C-1 to G9
const BLACK = new Set([1, 3, 6, 8, 10]);
const WHITE_WIDTH = 10;

function keyboard(split, splitText) {
  const whites = [...Array(KEYS).keys()].filter((note) => !BLACK.has(note % 12));
  const svg = s('svg', {
    viewBox: `0 0 ${whites.length * WHITE_WIDTH} 64`,
    role: 'img',
    'aria-label': split < KEYS
      ? `Keyboard, the split point at ${splitText}`
      : `Keyboard; the split point ${splitText} lies above its highest key`,
    preserveAspectRatio: 'none',
  });
  const lower = (note) => note < split;
  let x = 0;
  const positions = new Map();
  for (const note of whites) {
    positions.set(note, x);
    svg.append(s('rect', {
      x, y: 0, width: WHITE_WIDTH, height: 64,
      class: `white${lower(note) ? ' lower' : ''}${note === split ? ' split' : ''}`,
    }));
    x += WHITE_WIDTH;
  }
  for (let note = 0; note < KEYS; ++note) {
    if (!BLACK.has(note % 12)) continue;
    svg.append(s('rect', {
      x: positions.get(note - 1) + WHITE_WIDTH * 0.65, y: 0, width: WHITE_WIDTH * 0.7, height: 40,
      class: `black${lower(note) ? ' lower' : ''}${note === split ? ' split' : ''}`,
    }));
  }
  return svg;
}

// --- One arrangement -------------------------------------------------------------------------

// The hints say what each field takes, in the instrument's own texts.
const HINTS = {
  name: 'Up to 10 characters.',
  style: 'P11 to P68, U1 to U4, C1 to C4 or D11 to D68.',
  tempo: '30 to 285 beats per minute.',
  split: 'A note and its octave, C-1 to G9: C4, F#3, H2 (H, not B).',
  program: 'A11 to D88, or Dr1 to Dr8 for drum kits.',
  pan: 'L15 to L01, CNT, R01 and up, PRG or OFF.',
};
const OUTPUTS = ['NONE', 'INT', 'EXT', 'BOTH'];

let unique = 0;

// A labelled text field whose text is checked as it is typed and handed on when committed
// (Enter, or leaving the field); Escape brings back the saved text. check(text) says whether
// the field can take it. Returns the field and a function that shows a new saved text.
function textField({ label, value, field, track, check, onCommit, disabled, size }) {
  const id = `f${++unique}`;
  const hintId = `${id}-hint`;
  const word = Object.keys(Field)[field];
  const input = h('input', {
    id, type: 'text', value, size: size ?? 6, spellcheck: 'false', autocomplete: 'off',
    'aria-describedby': hintId, 'aria-invalid': 'false', disabled, dataset: { field: word },
    inputmode: field === Field.tempo ? 'numeric' : null,
  });
  const hint = h('span', { id: hintId, class: 'hint' }, HINTS[word]);
  const valid = () => input.value === input.defaultValue || check(input.value);
  const mark = () => {
    const ok = valid();
    input.setAttribute('aria-invalid', ok ? 'false' : 'true');
    hint.classList.toggle('error', !ok);
  };
  input.addEventListener('input', mark);
  input.addEventListener('change', () => {
    mark();
    if (valid() && input.value !== input.defaultValue) onCommit(field, track, input.value);
  });
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      input.value = input.defaultValue;
      mark();
    }
  });
  const show = (text) => {
    // A text still being corrected stays as typed.
    if (input.getAttribute('aria-invalid') === 'true') return;
    input.defaultValue = text;
    input.value = text;
  };
  return { element: h('div', { class: 'field' }, h('label', { for: id }, label), input, hint), show };
}

function shown(label, value) {
  return h('div', {}, h('dt', {}, label), h('dd', {}, String(value)));
}

const hex2 = (value) => value.toString(16).toUpperCase().padStart(2, '0');

// One track as a mixer strip; adds to updates the functions that show a changed record.
function trackStrip(track, index, record, { check, onCommit }, updates) {
  const disabled = !record.editable;
  const volumeId = `f${++unique}`;
  const muteId = `f${++unique}`;
  const outputId = `f${++unique}`;
  const volumeValue = h('output', { for: volumeId, class: 'fader-value' }, String(track.volume));
  const fader = h('input', {
    id: volumeId, type: 'range', min: 0, max: track.volume > 127 ? 255 : 127, value: track.volume,
    class: 'fader', disabled, dataset: { field: 'volume' },
    oninput: (event) => { volumeValue.textContent = event.target.value; },
    onchange: (event) => onCommit(Field.volume, index, event.target.value),
  });
  const mute = h('input', {
    id: muteId, type: 'checkbox', checked: track.muted, disabled, dataset: { field: 'muted' },
    onchange: (event) => onCommit(Field.muted, index, event.target.checked ? '1' : '0'),
  });
  const output = h('select', {
    id: outputId, disabled, dataset: { field: 'output' },
    onchange: (event) => onCommit(Field.output, index, event.target.value),
  }, OUTPUTS.map((word) => h('option', { value: word, selected: word === track.output }, word)));
  const text = (label, field, key) => {
    const made = textField({ label, value: track[key], field, track: index,
      check: (typed) => check(field, typed), onCommit, disabled, size: 4 });
    updates.push((changed) => made.show(changed.tracks[index][key]));
    return made.element;
  };
  updates.push((changed) => {
    const now = changed.tracks[index];
    fader.value = now.volume;
    volumeValue.textContent = String(now.volume);
    mute.checked = now.muted;
    output.value = now.output;
  });
  const velocity = index >= 6 ? record.vel_windows[index - 6] : null;
  return h('fieldset', { class: 'strip', dataset: { track: index } },
    h('legend', {}, track.part),
    text('Program', Field.program, 'program'),
    h('div', { class: 'field fader-field' },
      h('label', { for: volumeId }, 'Volume'), fader, volumeValue),
    text('Pan', Field.pan, 'pan'),
    h('div', { class: 'field check' }, mute, h('label', { for: muteId }, 'Mute')),
    h('div', { class: 'field' }, h('label', { for: outputId }, 'Output'), output),
    h('dl', { class: 'track-facts' },
      shown('C level', track.c_level),
      shown('D level', track.d_level),
      shown('Octave', track.oct),
      shown('Wrap-around', track.wrap_around),
      velocity ? shown('Velocity', `${velocity.bottom}–${velocity.top}`) : null));
}

function keyboardFigure(record) {
  return h('figure', { class: 'keyboard' },
    keyboard(record.values.split, record.split),
    h('figcaption', {}, record.values.split < KEYS
      ? `Split point ${record.split}: the keys below it are shaded.`
      : `Split point ${record.split}, above the highest key.`));
}

// The record's fields that have a control of their own; the others are listed as facts.
const CONTROLLED = new Set(['name', 'style', 'tempo', 'split']);

// record: entry.cpp's JSON of one arrangement; listedName: its name in the name table.
// actions: {fields (the library's list), check(field, text), onCommit(field, track, text)}.
// Returns update(record), which shows the record after a change without rebuilding the
// controls, so focus stays put.
export function renderArrangement(section, record, listedName, actions) {
  const { fields, check, onCommit } = actions;
  const disabled = !record.editable;
  const updates = [];
  const field = (label, name, key, size) => {
    const made = textField({ label, value: String(record[key]), field: Field[name], track: -1,
      check: (text) => check(Field[name], text), onCommit, disabled, size });
    updates.push((changed) => made.show(String(changed[key])));
    return made.element;
  };
  const nameSpan = h('span', { class: 'name' }, record.name);
  let figure = keyboardFigure(record);
  const windows = record.vel_windows;
  section.replaceChildren(...[
    h('h3', { id: 'arrangement-title' }, `${record.label} `, nameSpan),
    listedName !== null && listedName !== record.name
      ? h('p', { class: 'note' }, `The name table lists it as “${listedName}”.`) : null,
    disabled ? h('p', { class: 'note' }, 'This arrangement lies inside the file\'s header: it is shown, not changed.') : null,
    h('div', { class: 'settings' },
      field('Name', 'name', 'name', 10),
      field('Style', 'style', 'style', 5),
      field('Tempo', 'tempo', 'tempo', 4),
      field('Split', 'split', 'split', 5)),
    figure,
    h('dl', { class: 'facts' },
      fields.filter((f) => !f.track && !CONTROLLED.has(f.name)).map((f) =>
        shown(f.label, f.hex ? hex2(record[f.name]) : record[f.name])),
      shown('Drum mapping', record.drum_mapping.map((v, i) => `Var${i + 1}=${v}`).join(' ')),
      shown('Velocity windows', `KBD1 ${windows[0].bottom} to ${windows[0].top}, KBD2 ${windows[1].bottom} to ${windows[1].top}`)),
    h('h4', { id: 'mixer-title' }, 'Tracks'),
    h('div', { class: 'mixer', role: 'group', 'aria-labelledby': 'mixer-title' },
      record.tracks.map((track, index) => trackStrip(track, index, record, actions, updates))),
  ].filter(Boolean));
  return (changed) => {
    nameSpan.textContent = changed.name;
    const next = keyboardFigure(changed);
    figure.replaceWith(next);
    figure = next;
    for (const update of updates) update(changed);
  };
}

// An arrangement that cannot be read: say why, show nothing else of it.
export function renderUnreadable(section, label, reason) {
  section.replaceChildren(
    h('h3', { id: 'arrangement-title' }, label),
    h('p', { class: 'note' }, reason));
}
