// The split keyboard's form for a finger: the strip's keys are a few pixels wide on a phone, so
// one octave of them is drawn large enough to tap, the octave chosen by its two buttons (it
// starts at the split's). Shown where the pointer is coarse or the screen narrow (style.css);
// the split can be typed as well.
import { h } from './view.js';

const WHITE = [0, 2, 4, 5, 7, 9, 11];
const BLACK = [1, 3, 6, 8, 10];

// keys: how many the strip has; noteText(note): the instrument's text of a note; onSplit(note)
// sets the split, or is null where the record cannot be changed. Returns the element and
// show(split), which marks the split and the keys below it in the octave shown.
export function octaveKeys({ keys, noteText, onSplit }) {
  const octaves = Math.ceil(keys / 12);
  let octave = 0;
  let split = 0;
  const name = h('span', { class: 'octave-name' });
  const step = (by, label, text) => h('button', {
    type: 'button', class: 'octave-step', 'aria-label': label, onclick: () => go(octave + by),
  }, text);
  const lower = step(-1, 'An octave lower', '◀');
  const higher = step(1, 'An octave higher', '▶');
  const buttons = Array.from({ length: 12 }, (_, at) => h('button', {
    type: 'button', class: BLACK.includes(at) ? 'black' : 'white',
    // A black key stands over the line between the two white keys beside it.
    style: BLACK.includes(at) ? `--at: ${WHITE.filter((white) => white < at).length}` : null,
    onclick: () => onSplit?.(octave * 12 + at),
  }));
  const board = h('div', { class: 'octave-keys', role: 'group', 'aria-label': 'One octave: tap a key to set the split there' },
    WHITE.map((at) => buttons[at]), BLACK.map((at) => buttons[at]));

  const render = () => {
    const first = octave * 12;
    name.textContent = `${noteText(first)} to ${noteText(Math.min(first + 11, keys - 1))}`;
    buttons.forEach((button, at) => {
      const note = first + at;
      const there = note < keys;
      button.disabled = !there || !onSplit;
      button.textContent = there ? noteText(note) : '';
      button.setAttribute('aria-label', there ? `Split at ${noteText(note)}` : 'No key');
      button.setAttribute('aria-pressed', String(there && note === split));
      button.classList.toggle('lower', there && note < split);
    });
    lower.disabled = octave === 0;
    higher.disabled = octave === octaves - 1;
  };
  const go = (to) => {
    octave = Math.max(0, Math.min(octaves - 1, to));
    render();
  };
  const element = h('div', { class: 'octave' },
    h('div', { class: 'octave-head' }, lower, name, higher), board);
  return {
    element,
    show(at) {
      split = at;
      go(Math.floor(Math.min(at, keys - 1) / 12));
    },
  };
}
