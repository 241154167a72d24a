// What a musician sees of a file: the grid of slots and one arrangement with its mixer. The
// views only show what they are given and report edits; main.js owns the files.
import { octaveKeys } from './octave.js';
import { FIELDS, R, T, fieldByMember } from './fields.js';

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

// slots: [{index, label, name, missing, changed, cut}] (name null when it cannot be read),
// then one cell behind the last arrangement where pasted or dropped ones are added (index
// end). The arrow keys, Home, End, Page Up and Page Down move the focus through the grid;
// Enter or Space opens the slot; onChoose(index, event) hears of it (Shift: a range).
// The cells already in the grid are kept and only what differs in them is written: after a
// change the focused slot stays the element it was (no focus to set again, no scroll), and the
// browser styles and lays out only the cells that changed.
export function renderSlots(grid, slots, selected, end, onChoose) {
  grid.chooseSlot = onChoose;
  if (!grid.choosing) {
    grid.choosing = true;
    grid.addEventListener('click', (event) => {
      const button = event.target.closest?.('button.slot');
      if (button && grid.contains(button)) grid.chooseSlot(Number(button.dataset.index), event);
    });
  }
  const wanted = end === null ? slots : [...slots, { index: end, end: true }];
  const cells = [...grid.children].flatMap((row) => [...row.children]);
  for (const cell of cells.splice(wanted.length)) cell.remove();
  for (const row of [...grid.children]) if (row.childElementCount === 0) row.remove();
  wanted.forEach((slot, at) => {
    const cell = cells[at];
    if (cell && !cell.firstChild.classList.contains('end') === !slot.end) {
      (slot.end ? patchEnd : patchSlot)(cell.firstChild, slot, selected);
      return;
    }
    const made = slot.end ? endCell(slot, selected) : slotCell(slot, selected);
    if (cell) cell.replaceWith(made);
    else (grid.children[Math.floor(at / COLUMNS)] ?? grid.appendChild(h('div', { role: 'row' }))).append(made);
  });
  if (!grid.querySelector('[tabindex="0"]')) grid.querySelector('button')?.setAttribute('tabindex', '0');
}

// An attribute written only when it changes (null: none), so that an unchanged cell costs the
// browser nothing.
function put(element, name, value) {
  if (value === null || value === undefined) {
    if (element.hasAttribute(name)) element.removeAttribute(name);
  } else if (element.getAttribute(name) !== value) {
    element.setAttribute(name, value);
  }
}

// An element's text written only when it changes, into its text node where it has one.
export function putText(element, text) {
  const only = element.firstChild;
  if (only && only === element.lastChild && only.nodeType === Node.TEXT_NODE) {
    if (only.data !== text) only.data = text;
  } else {
    element.textContent = text;
  }
}

// Whether the slot of index is the one shown: current, and the grid's one tab stop.
export function putCurrent(button, index, selected) {
  put(button, 'tabindex', index === selected ? '0' : '-1');
  put(button, 'aria-current', index === selected ? 'true' : null);
}

function slotCell(slot, selected) {
  const button = h('button', { type: 'button', class: 'slot' },
    h('span', { class: 'slot-top' }, h('span', { class: 'slot-label' })),
    h('span', { class: 'slot-name' }));
  patchSlot(button, slot, selected);
  return h('div', { role: 'gridcell' }, button);
}

function patchSlot(button, slot, selected) {
  putCurrent(button, slot.index, selected);
  const was = button.shown;
  button.shown = slot;
  const differs = (key) => !was || was[key] !== slot[key];
  if (differs('index')) button.dataset.index = slot.index;
  if (differs('missing') || differs('changed')) {
    button.classList.toggle('missing', slot.missing);
    button.classList.toggle('changed', slot.changed);
    const top = button.firstChild;
    while (top.lastChild !== top.firstChild) top.lastChild.remove();
    if (slot.missing) top.append(h('span', { class: 'slot-note' }, 'no record'));
    if (slot.changed) top.append(h('span', { class: 'slot-note changed-note' }, 'changed'));
  }
  if (differs('cut')) {
    button.classList.toggle('cut', !!slot.cut);
    put(button, 'aria-description', slot.cut ? 'cut' : null);
  }
  put(button, 'title', slot.missing ? 'The file ends before this arrangement\'s record.' : slot.name);
  put(button, 'draggable', slot.missing ? null : 'true');
  if (differs('label')) putText(button.firstChild.firstChild, slot.label);
  if (differs('name')) putText(button.lastChild, slot.name ?? 'unreadable');
}

function endCell(slot, selected) {
  const button = h('button', { type: 'button', class: 'slot end' },
    h('span', { class: 'end-label' }, 'End'), h('span', { class: 'end-hint' }, 'add here'));
  patchEnd(button, slot, selected);
  return h('div', { role: 'gridcell' }, button);
}

function patchEnd(button, slot, selected) {
  putCurrent(button, slot.index, selected);
  put(button, 'data-index', String(slot.index));
}

// The grid's rows hold eight slots, as the instrument's banks; on a narrow screen a row shows
// as two lines of four, so up and down go by the lines as they are drawn.
function perLine(buttons) {
  const top = buttons[0].offsetTop;
  const count = buttons.findIndex((button) => button.offsetTop !== top);
  return count < 0 ? buttons.length : count;
}

const MOVES = new Set(['ArrowRight', 'ArrowLeft', 'ArrowDown', 'ArrowUp', 'Home', 'End', 'PageUp', 'PageDown']);

export function moveInGrid(grid, event) {
  // Another key (Ctrl+V, say) asks nothing of the layout, which a change may have left to do.
  if (!MOVES.has(event.key) || event.altKey || event.metaKey) return;
  const buttons = [...grid.querySelectorAll('button.slot')];
  const at = buttons.indexOf(document.activeElement);
  if (at < 0) return;
  const columns = perLine(buttons);
  const column = at % columns;
  const last = buttons.length - 1;
  let to;
  switch (event.key) {
    case 'ArrowRight': to = at + 1; break;
    case 'ArrowLeft': to = at - 1; break;
    case 'ArrowDown': to = at + columns; break;
    case 'ArrowUp': to = at - columns; break;
    case 'Home': to = event.ctrlKey ? 0 : at - column; break;
    case 'End': to = event.ctrlKey ? last : Math.min(at - column + columns - 1, last); break;
    case 'PageUp': to = column; break; // the top of the column
    case 'PageDown': to = column + Math.floor((last - column) / columns) * columns; break;
    default: return;
  }
  event.preventDefault();
  if (to < 0 || to >= buttons.length) return;
  buttons[at].setAttribute('tabindex', '-1');
  buttons[to].setAttribute('tabindex', '0');
  buttons[to].focus();
}

// --- The keyboard strip ----------------------------------------------------------------------

// The keys on which a split point may lie: the library's range of the field (C-1 to G9).
const keyCount = () => fieldByMember('split').high - fieldByMember('split').low + 1;
const BLACK = new Set([1, 3, 6, 8, 10]);
const WHITE_WIDTH = 10;

// A click on a key sets the split there (onSplit(note)), when the record can be changed.
// Returns the drawing, draw(), which puts in its keys (the drawing holds its size without
// them), and show(split, splitText), which shades the keys for another split in place, touching
// only the keys whose shading changes.
function keyboard(onSplit) {
  const KEYS = keyCount();
  const whites = [...Array(KEYS).keys()].filter((note) => !BLACK.has(note % 12));
  const svg = s('svg', { viewBox: `0 0 ${whites.length * WHITE_WIDTH} 64`, role: 'img', preserveAspectRatio: 'none' });
  if (onSplit) {
    svg.classList.add('settable');
    svg.addEventListener('click', (event) => {
      const note = event.target.dataset?.note;
      if (note !== undefined) onSplit(Number(note));
    });
  }
  const keys = [];
  let shown = null; // the split shaded, or to shade once the keys are drawn
  const shade = () => {
    keys.forEach((key, note) => {
      const looks = `${BLACK.has(note % 12) ? 'black' : 'white'}${note < shown ? ' lower' : ''}${note === shown ? ' split' : ''}`;
      if (key.getAttribute('class') !== looks) key.setAttribute('class', looks);
    });
  };
  const draw = () => {
    if (keys.length > 0) return;
    let x = 0;
    const positions = new Map();
    for (const note of whites) {
      positions.set(note, x);
      keys[note] = s('rect', { x, y: 0, width: WHITE_WIDTH, height: 64 });
      x += WHITE_WIDTH;
    }
    for (let note = 0; note < KEYS; ++note) {
      if (!BLACK.has(note % 12)) continue;
      keys[note] = s('rect', { x: positions.get(note - 1) + WHITE_WIDTH * 0.65, y: 0, width: WHITE_WIDTH * 0.7, height: 40 });
    }
    keys.forEach((key, note) => { key.dataset.note = note; });
    shade();
    // The white keys first, so that the black ones lie over them.
    svg.append(...whites.map((note) => keys[note]), ...keys.filter((_, note) => BLACK.has(note % 12)));
  };
  const show = (split, splitText) => {
    svg.setAttribute('aria-label', split < KEYS
      ? `Keyboard, the split point at ${splitText}`
      : `Keyboard; the split point ${splitText} lies above its highest key`);
    shown = split;
    shade();
  };
  return { svg, draw, show };
}

// --- One arrangement -------------------------------------------------------------------------

// What each field takes comes from the library's field table (its hint); a few fields add how
// a musician may type it.
const ADVICE = {
  split: 'C4, F#3 or Gb3, H2 (H, not B); or click a key',
  program: 'Dr1 to Dr8 are the drum kits',
};
const hintOf = (field) => `${field.hint}${ADVICE[field.member] ? `: ${ADVICE[field.member]}` : ''}.`;

let unique = 0;

// A labelled text field whose text is checked as it is typed and handed on when committed
// (Enter, or leaving the field); Escape brings back the saved text. check(text) gives
// {ok, text, reason}: the text as the instrument shows it, or why it cannot be taken. Returns
// the field and a function that shows a new saved text.
function textField({ label, value, field, track, check, onCommit, onRefuse, disabled, size }) {
  const id = `f${++unique}`;
  const hintId = `${id}-hint`;
  const input = h('input', {
    id, type: 'text', value, size: size ?? 6, spellcheck: 'false', autocomplete: 'off',
    'aria-describedby': hintId, 'aria-invalid': 'false', disabled,
    dataset: { field: field.word, label, track: field.track ? track : null },
    inputmode: field.member === 'tempo' ? 'numeric' : null,
  });
  const hint = h('span', { id: hintId, class: 'hint' }, hintOf(field));
  const checked = () => (input.value === input.defaultValue ? { ok: true, text: input.value } : check(input.value));
  const mark = () => {
    const result = checked();
    input.setAttribute('aria-invalid', result.ok ? 'false' : 'true');
    hint.classList.toggle('error', !result.ok);
    // A refused text: the library's reason where it gives one, else what the field takes.
    hint.textContent = result.ok ? hintOf(field)
      : result.reason ? `${result.reason[0].toUpperCase()}${result.reason.slice(1)}.`
        : `“${input.value}” is not a ${field.word}: ${hintOf(field)}`;
    return result;
  };
  input.addEventListener('input', mark);
  input.addEventListener('change', () => {
    const result = mark();
    if (!result.ok) onRefuse?.(field, track, input.value, hint.textContent);
    if (result.ok && input.value !== input.defaultValue) {
      if (result.text === input.defaultValue) input.value = input.defaultValue; // "c4" for C4
      else onCommit(field, track, result.text);
    }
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
    if (input.defaultValue !== text) input.defaultValue = text;
    if (input.value !== text) input.value = text;
  };
  return { element: h('div', { class: 'field' }, h('label', { for: id }, label), input, hint), show };
}

// A fact as a term and its value; value(record) gives the text, which update shows anew after
// a change (written only where it differs).
function shown(label, value, record, updates) {
  const dd = h('dd', {}, String(value(record)));
  updates.push((changed) => putText(dd, String(value(changed))));
  return h('div', {}, h('dt', {}, label), dd);
}

const hex2 = (value) => value.toString(16).toUpperCase().padStart(2, '0');
// The fields that have a control of their own; the others are listed as facts.
const CONTROLLED = new Set(['name', 'style', 'tempo', 'split', 'program', 'volume', 'pan', 'muted', 'output']);
const byMember = fieldByMember;

// One track as a mixer strip; adds to updates the functions that show a changed record.
function trackStrip(track, index, record, { check, onCommit, onRefuse }, updates) {
  const disabled = !R.editable(record);
  const volumeId = `f${++unique}`;
  const muteId = `f${++unique}`;
  const outputId = `f${++unique}`;
  const volumeValue = h('output', { for: volumeId, class: 'fader-value' }, String(T.volume(track)));
  const fader = h('input', {
    id: volumeId, type: 'range', min: byMember('volume').low, max: byMember('volume').high, value: T.volume(track),
    class: 'fader', disabled, dataset: { field: 'volume' },
    oninput: (event) => { volumeValue.textContent = event.target.value; },
    onchange: (event) => onCommit(byMember('volume'), index, event.target.value),
  });
  const mute = h('input', {
    id: muteId, type: 'checkbox', checked: T.muted(track), disabled, dataset: { field: 'mute' },
    onchange: (event) => onCommit(byMember('muted'), index, event.target.checked ? '1' : '0'),
  });
  const output = h('select', {
    id: outputId, disabled, dataset: { field: 'output' },
    onchange: (event) => onCommit(byMember('output'), index, event.target.value),
  }, byMember('output').words.map((word) => h('option', { value: word, selected: word === T.output(track) }, word)));
  const text = (label, member, value) => {
    const field = byMember(member);
    const made = textField({ label, value: value(track), field, track: index,
      check: (typed) => check(field, typed), onCommit, onRefuse, disabled, size: 4 });
    updates.push((changed) => made.show(value(R.tracks(changed)[index])));
    return made.element;
  };
  const legend = h('legend', {}, T.part(track));
  updates.push((changed) => {
    const now = R.tracks(changed)[index];
    putText(legend, T.part(now));
    const volume = String(T.volume(now));
    if (fader.value !== volume) fader.value = volume;
    putText(volumeValue, volume);
    if (mute.checked !== T.muted(now)) mute.checked = T.muted(now);
    if (output.value !== T.output(now)) output.value = T.output(now);
  });
  const ofTrack = (value) => (changed) => value(R.tracks(changed)[index], changed);
  const velocity = index >= 6 ? (t, r) => { const w = R.windows(r)[index - 6]; return `${w.bottom}–${w.top}`; } : null;
  return h('fieldset', { class: 'strip', dataset: { track: index } },
    legend,
    text('Program', 'program', T.program),
    h('div', { class: 'field fader-field' },
      h('label', { for: volumeId }, 'Volume'), fader, volumeValue),
    text('Pan', 'pan', T.pan),
    h('div', { class: 'field check' }, mute, h('label', { for: muteId }, 'Mute')),
    h('div', { class: 'field' }, h('label', { for: outputId }, 'Output'), output),
    h('dl', { class: 'track-facts' },
      FIELDS.filter((f) => f.track && !CONTROLLED.has(f.member)).map((f) =>
        shown(f.label, ofTrack((t) => (f.hex ? hex2(T.value(t, f.member)) : T.value(t, f.member))), record, updates)),
      velocity ? shown('Velocity', ofTrack(velocity), record, updates) : null));
}

// The keyboard with its caption; show(record) draws another record's split in place.
function keyboardFigure(record, onSplit, noteText) {
  const { svg, draw, show: shade } = keyboard(onSplit);
  const caption = h('figcaption', {});
  let shown = null;
  const octave = octaveKeys({ keys: keyCount(), noteText, onSplit });
  const show = (r) => {
    const split = R.splitNote(r), text = R.splitText(r);
    if (shown === `${split} ${text}`) return;
    shown = `${split} ${text}`;
    shade(split, text);
    octave.show(split);
    putText(caption, `${split < keyCount()
      ? `Split point ${text}: the keys below it are shaded.`
      : `Split point ${text}, above the highest key.`}${onSplit ? ' Click a key to set the split there.' : ''}`);
  };
  show(record);
  return { element: h('figure', { class: 'keyboard' }, svg, octave.element, caption), draw, show };
}

// The note under the title when the name table lists another name than the record's.
const listedNote = (record, listedName) => (listedName !== null && listedName !== R.name(record)
  ? `The name table lists it as “${listedName}”.` : null);

// record: web_record's JSON of one arrangement; listedName: its name in the name table.
// actions: {check(field, text), onCommit(field, track, text), noteText(note), menu, later}:
// later(build), where given, is handed the making of the mixer's strips, below the settings,
// and of the keyboard's keys, to run once the frame that shows the rest is drawn (they are made
// at once without it, and before any update).
// Returns update(record, listedName), which shows another record in the same place (the same
// slot after a change, or what a paste or an undo put there) without rebuilding the controls,
// so focus stays put; it gives false, having changed nothing, where the record needs other
// controls (one that can be changed where the other cannot, or another note on its name).
export function renderArrangement(section, record, listedName, actions) {
  const { check, onCommit, onRefuse, noteText } = actions;
  const disabled = !R.editable(record);
  const updates = [];
  const field = (member, value, size) => {
    const made = textField({ label: byMember(member).label, value: value(record), field: byMember(member), track: -1,
      check: (text) => check(byMember(member), text), onCommit, onRefuse, disabled, size });
    updates.push((changed) => made.show(value(changed)));
    return made.element;
  };
  const onSplit = disabled ? null : (note) => onCommit(byMember('split'), -1, noteText(note));
  const title = h('h3', { id: 'arrangement-title' }, `${R.label(record)} `, h('span', { class: 'name' }, R.name(record)));
  const figure = keyboardFigure(record, onSplit, noteText);
  const note = listedNote(record, listedName);
  const noteElement = note === null ? null : h('p', { class: 'note' }, note);
  const windows = (r) => { const w = R.windows(r); return `KBD1 ${w[0].bottom} to ${w[0].top}, KBD2 ${w[1].bottom} to ${w[1].top}`; };
  const mixer = h('div', { class: 'mixer', role: 'group', 'aria-labelledby': 'mixer-title' });
  let strips = () => {
    strips = null;
    figure.draw();
    mixer.append(...R.tracks(record).map((track, index) => trackStrip(track, index, record, actions, updates)));
  };
  section.replaceChildren(...[
    h('div', { class: 'arrangement-head' }, title, actions.menu ?? null),
    noteElement,
    disabled ? h('p', { class: 'note' }, 'This arrangement lies inside the file\'s header: it is shown, not changed.') : null,
    h('div', { class: 'settings' },
      field('name', R.name, 10),
      field('style', R.style, 5),
      field('tempo', (r) => String(R.tempo(r)), 4),
      field('split', R.splitText, 5)),
    figure.element,
    h('dl', { class: 'facts' },
      FIELDS.filter((f) => !f.track && !CONTROLLED.has(f.member)).map((f) =>
        shown(f.label, (r) => (f.hex ? hex2(R.value(r, f.member)) : R.value(r, f.member)), record, updates)),
      shown('Drum mapping', (r) => R.drumMapping(r).map((v, i) => `Var${i + 1}=${v}`).join(' '), record, updates),
      shown('Velocity windows', windows, record, updates)),
    h('h4', { id: 'mixer-title' }, 'Tracks'),
    mixer,
  ].filter(Boolean));
  if (actions.later) actions.later(() => strips?.());
  else strips();
  return (changed, listed) => {
    strips?.();
    const noteNow = listedNote(changed, listed);
    if (R.editable(changed) !== !disabled || (noteNow === null) !== (noteElement === null)) return false;
    if (noteElement) putText(noteElement, noteNow);
    const heading = `${R.label(changed)} `;
    if (title.firstChild.data !== heading) title.firstChild.data = heading;
    putText(title.lastChild, R.name(changed));
    figure.show(changed);
    for (const update of updates) update(changed);
    return true;
  };
}

// An arrangement that cannot be read: say why, show nothing else of it.
export function renderUnreadable(section, label, reason, menu) {
  section.replaceChildren(
    h('div', { class: 'arrangement-head' }, h('h3', { id: 'arrangement-title' }, label), menu ?? null),
    h('p', { class: 'note' }, reason));
}

// The views' tabs: a click or the arrow keys choose one, which shows its panel; onShow(name)
// hears of it. Returns the function that shows a tab by name.
export function tabs(onShow) {
  const all = [...document.querySelectorAll('[role="tab"]')];
  const show = (name) => {
    for (const tab of all) {
      const chosen = tab.dataset.tab === name;
      tab.setAttribute('aria-selected', chosen ? 'true' : 'false');
      tab.tabIndex = chosen ? 0 : -1;
      document.getElementById(tab.getAttribute('aria-controls')).hidden = !chosen;
    }
    onShow(name);
  };
  for (const tab of all) {
    tab.addEventListener('click', () => show(tab.dataset.tab));
    tab.addEventListener('keydown', (event) => {
      const at = all.indexOf(tab);
      const to = event.key === 'ArrowRight' ? (at + 1) % all.length : event.key === 'ArrowLeft' ? (at + all.length - 1) % all.length : -1;
      if (to < 0) return;
      event.preventDefault();
      all[to].focus();
      show(all[to].dataset.tab);
    });
  }
  return show;
}

// A figure for the page's speed tests, from mark to now; none where the mark was never set (a
// new file on a fresh page), where performance.measure would throw.
export function measure(name, mark) {
  if (performance.getEntriesByName(mark, 'mark').length > 0) performance.measure(name, mark);
}
