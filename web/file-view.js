// The File view: the shown file's summary, its slot grid (banks of 64, the keys, the menu,
// dragging with the mouse and by touch) and the arrangement shown, whose fields it sets.
// Changes go through the model; done(result) hears of each, to show it everywhere.
import { R, fieldText } from './fields.js';
import { COLUMNS, measure, moveInGrid, putCurrent, putText, renderArrangement, renderSlots, renderUnreadable, h } from './view.js';
import { plural } from './model.js';
import { SlotMenu } from './menu.js';

const SLOTS_PER_BANK = COLUMNS * 8; // A11 to A88
const LIFT_MS = 450; // a touch held this long lifts the slot

const $ = (id) => document.getElementById(id);

export class FileView {
  constructor({ model, lib, done, say, compare, others }) {
    Object.assign(this, { model, lib, done, say, compare, others });
    this.file = null;
    this.grid = $('slots');
    this.bankSelect = $('bank');
    this.section = $('arrangement');
    this.update = null; // shows a changed record without making the controls anew
    this.banksShown = null;
    this.dragged = null; // a slot being dragged: {file, bytes, index}
    this.drawn = Promise.resolve();
    this.bankSelect.addEventListener('change', () => this.showBank(Number(this.bankSelect.value)));
    this.grid.addEventListener('keydown', (event) => this.keys(event));
    this.menu = new SlotMenu({ items: (index) => this.menuItems(index) });
    this.listenForDrags();
    this.listenForTouch();
  }

  // --- The file and its banks ---

  show(file, index = file.selected) {
    this.file = file;
    $('file-title').textContent = file.label;
    this.renderSummary();
    this.setUpBanks();
    file.selected = Math.min(index, Math.max(0, file.count));
    this.showBank(this.bankOf(file.selected), { keep: true });
    this.showArrangement(file.selected, { first: true });
  }

  renderSummary() {
    const file = this.file;
    const where = file.disk ? `on the disk ${file.disk.name}, which Save ${file.disk.source?.handle ? 'writes back' : file.disk.floppy === null ? 'downloads whole' : 'downloads alone'}` : file.handle ? 'saves to itself' : 'Save downloads it';
    putText($('file-summary'), `${plural(Math.max(0, file.count), 'arrangement')}, ${file.bytes.length} bytes; ` +
      `${file.isNew ? 'new, not saved' : this.model.changed(file) ? 'changed, not saved' : 'no unsaved changes'}; ${where}.`);
  }

  // The bank that shows index; the End cell behind the last arrangement is in the last bank,
  // as a row of its own when that bank is full.
  lastBank() {
    return Math.max(0, Math.ceil(this.file.count / SLOTS_PER_BANK) - 1);
  }

  bankOf(index) {
    return Math.min(Math.floor(index / SLOTS_PER_BANK), this.lastBank());
  }

  setUpBanks() {
    const file = this.file;
    if (this.banksShown?.file === file && this.banksShown.count === file.count) return;
    this.banksShown = { file, count: file.count };
    const banks = this.lastBank() + 1;
    this.bankSelect.closest('.bank-choice').hidden = banks <= 1;
    const options = [];
    for (let bank = 0; bank < banks && file.count > 0; ++bank) {
      const first = bank * SLOTS_PER_BANK;
      const last = Math.min(first + SLOTS_PER_BANK, file.count) - 1;
      options.push(h('option', { value: bank },
        `${first + 1} to ${last + 1} (${this.lib.slotLabel(first, this.file.count)} to ${this.lib.slotLabel(last, this.file.count)})`));
    }
    this.bankSelect.replaceChildren(...options);
  }

  // Shows a bank of slots; the bank's first slot is chosen unless keep says the selection is
  // already in it.
  showBank(bank, { keep = false } = {}) {
    const { file, model } = this;
    file.bank = bank;
    this.bankSelect.value = String(bank);
    const first = bank * SLOTS_PER_BANK;
    if (!keep) file.selected = first;
    const marks = model.changedSlots(file, first, SLOTS_PER_BANK);
    const clip = model.clipboard;
    const slots = [];
    const end = Math.min(first + SLOTS_PER_BANK, file.count);
    // Records are read one by one only in a file cut short, where some may be missing.
    const readable = model.readable(file);
    for (let index = first; index < end; ++index) {
      slots.push({
        index, label: this.lib.slotLabel(index, this.file.count), name: model.name(file, index),
        missing: !readable && model.record(file, index) === null, changed: marks.has(index),
        cut: clip?.cut && clip.file === file && clip.indices.includes(index),
      });
    }
    const withEnd = bank === this.lastBank() && model.whole(file) ? file.count : null;
    renderSlots(this.grid, slots, file.selected, withEnd, (index, event) => this.choose(index, event));
    if (!keep) {
      file.anchor = null;
      this.showArrangement(first);
    }
    this.markPicked();
  }

  // A click or Enter on a slot shows it; with Shift it also picks the slots from the one shown
  // before up to it, which Copy, Cut and Delete then take together.
  choose(index, event) {
    const file = this.file;
    if (event?.shiftKey && index < file.count) file.anchor ??= Math.min(file.selected, file.count - 1);
    else file.anchor = null;
    this.showArrangement(index);
    for (const button of this.grid.querySelectorAll('button.slot')) putCurrent(button, Number(button.dataset.index), index);
    this.markPicked();
  }

  // The slots that Copy, Cut and Delete take: the picked range, or the slot shown.
  picked() {
    const file = this.file;
    const head = file.selected;
    if (file.anchor === null || file.anchor === undefined || head >= file.count) return [head];
    const [low, high] = [Math.min(file.anchor, head), Math.max(file.anchor, head)];
    return Array.from({ length: high - low + 1 }, (_, i) => low + i);
  }

  markPicked() {
    const file = this.file;
    const range = file.anchor === null || file.anchor === undefined ? new Set() : new Set(this.picked());
    for (const button of this.grid.querySelectorAll('button.slot')) {
      const on = range.has(Number(button.dataset.index));
      if (button.classList.contains('picked') !== on) button.classList.toggle('picked', on);
      if (button.parentElement.getAttribute('aria-selected') !== String(on)) button.parentElement.setAttribute('aria-selected', String(on));
    }
  }

  focusedSlot() {
    const button = document.activeElement?.closest?.('#slots button.slot');
    return button ? Number(button.dataset.index) : this.file?.selected ?? 0;
  }

  // Focus asks the browser for its layout at once: set only where it moves.
  focusSlot(index) {
    const button = this.grid.querySelector(`button[data-index="${index}"]`);
    if (button && button !== document.activeElement) button.focus();
  }

  // After a change: the summary, the banks, the slot and its arrangement shown anew.
  refresh(index) {
    const file = this.file;
    putText($('file-title'), file.label);
    this.renderSummary();
    this.setUpBanks();
    const selected = Math.min(index ?? file.selected, file.count);
    file.selected = selected;
    const focused = this.grid.contains(document.activeElement);
    this.showBank(this.bankOf(selected), { keep: true });
    if (focused) this.focusSlot(selected);
    const record = selected < file.count ? this.model.record(file, selected) : null;
    const same = this.update && record && this.section.dataset.shown === `${file.id}:${selected}`;
    if (!same || !this.update(record, this.model.name(file, selected))) this.showArrangement(selected);
  }

  // --- One arrangement ---

  // Whatever of the arrangement shown was left for after its first frame, made now; drawn is
  // the promise of that frame.
  built() {
    const build = this.unbuilt;
    this.unbuilt = null;
    build?.();
  }

  // first: the file is shown afresh, when its mixer may wait for the arrangement's first frame.
  showArrangement(index, { first = false } = {}) {
    const { file, model } = this;
    file.selected = index;
    this.update = null;
    this.unbuilt = null; // the strips of an arrangement no longer shown
    delete this.section.dataset.shown;
    const menu = h('button', {
      type: 'button', class: 'slot-menu-button', 'aria-haspopup': 'menu',
      onclick: (event) => this.menu.open(event.currentTarget, this.file.selected),
    }, 'Slot actions…');
    if (index >= file.count) {
      renderUnreadable(this.section, file.count <= 0 ? 'No arrangements' : 'End of the file',
        file.count <= 0 ? 'The file holds no arrangements yet: paste or drop arrangements here.'
          : 'Paste or drop arrangements here to add them behind the last one.', menu);
      return;
    }
    const record = model.record(file, index);
    if (!record) {
      // In memory a record fails for one of two reasons only.
      renderUnreadable(this.section, this.lib.slotLabel(index, this.file.count), file.names !== false
        ? 'This arrangement cannot be read: the file ends before it.'
        : 'This arrangement cannot be read: the file\'s name table, which it follows, cannot be reached.', menu);
      return;
    }
    this.update = renderArrangement(this.section, record, model.name(file, index), {
      check: (field, text) => this.lib.typed(field.id, text),
      onCommit: (field, track, text) => this.commit(field, track, text),
      // The status line says what was refused, not the edit before.
      onRefuse: (field, track, text, why) => this.say(`${field.track ? `${R.tracks(record)[track].part} ` : ''}${field.label} not set: ${why.replace(/^./, (c) => c.toLowerCase())}`),
      noteText: (note) => this.lib.noteText(note),
      menu,
      // A file shown afresh: the mixer, out of view at first on most screens, once the
      // arrangement's head is drawn.
      later: first ? (build) => {
        this.unbuilt = build;
        this.drawn = new Promise((drawn) => requestAnimationFrame(() => setTimeout(() => {
          this.built();
          drawn();
        })));
      } : undefined,
    });
    // What update shows anew in place.
    this.section.dataset.shown = `${file.id}:${index}`;
  }

  // A field's new text (the instrument's own, from the library's typed).
  commit(field, track, text) {
    const { file, model } = this;
    const index = file.selected;
    const renaming = field.member === 'name';
    const result = renaming ? model.rename(file, index, text)
      : model.set(file, index, field, track, text, (record) =>
        `${R.label(record)}: ${field.track ? `${R.tracks(record)[track].part} ` : ''}${field.word} set to ${fieldText(record, field, track)}`);
    this.done(result);
    // Renamed, the person goes on with the slots.
    if (renaming && !result.error) this.focusSlot(index);
  }

  // --- Keys and the menu ---

  // Keys on a slot: Ctrl+C, Ctrl+X, Ctrl+V (in before the slot; with Shift over it), Delete,
  // F2 to rename, Alt+arrows to move it, Ctrl+End to the End cell, the menu key or Shift+F10.
  keys(event) {
    if (!this.file) return;
    const from = this.focusedSlot();
    if ((event.ctrlKey || event.metaKey) && event.key === 'End' && this.bankOf(this.file.count) !== this.file.bank) {
      // The End cell is in the last bank.
      event.preventDefault();
      this.showBank(this.lastBank());
      this.focusSlot(this.file.count);
      this.choose(this.file.count);
      return;
    }
    moveInGrid(this.grid, event);
    // Shift and an arrow pick the slots on the way.
    if (event.shiftKey && event.defaultPrevented && this.focusedSlot() !== from) {
      this.choose(this.focusedSlot(), event);
      return;
    }
    if (event.defaultPrevented) return;
    const file = this.file;
    const index = this.focusedSlot();
    const on = index < file.count;
    const key = event.key.toLowerCase();
    const ctrl = event.ctrlKey || event.metaKey;
    const taken = index === file.selected ? this.picked() : [index];
    let handled = true;
    if (ctrl && key === 'c' && on) this.copySlots(taken, false);
    else if (ctrl && key === 'x' && on) this.copySlots(taken, true);
    else if (ctrl && key === 'v') this.paste(index, { replace: event.shiftKey });
    else if ((key === 'delete' || key === 'backspace') && on) this.done(this.model.remove(file, taken));
    else if (key === 'f2' && on) this.section.querySelector('[data-field="name"]')?.focus();
    else if (event.altKey && (key === 'arrowup' || key === 'arrowleft') && on) this.moveSlot(index, index - 1);
    else if (event.altKey && (key === 'arrowdown' || key === 'arrowright') && on) this.moveSlot(index, index + 1);
    else if (key === 'contextmenu' || (event.shiftKey && key === 'f10')) this.menu.open(document.activeElement, index);
    else handled = false;
    if (handled) event.preventDefault();
  }

  copySlots(indices, cut) {
    const { file, model } = this;
    model.copy(file, indices, cut);
    this.say(`${cut ? 'Cut' : 'Copied'} ${model.labelsOf(indices, file)} of ${file.label}: Ctrl+V on a slot puts ${indices.length === 1 ? 'it' : 'them'} in before it, ` +
      'Ctrl+Shift+V over it, and on End behind the last.');
    if (cut) this.showBank(file.bank, { keep: true });
  }

  paste(index, { replace = false } = {}) {
    performance.mark('paste-start');
    this.done(this.model.paste(this.file, index, { replace }));
    requestAnimationFrame(() => setTimeout(() => measure('paste', 'paste-start')));
  }

  moveSlot(index, to) {
    if (to < 0 || to >= this.file.count || to === index) return;
    this.done(this.model.move(this.file, [index], to));
  }

  menuItems(index) {
    const { file, model } = this;
    const on = index < file.count;
    const taken = index === file.selected ? this.picked() : [index];
    const these = taken.length > 1 ? ` ${this.lib.slotLabel(taken[0], this.file.count)} to ${this.lib.slotLabel(taken.at(-1), this.file.count)}` : '';
    const clip = !model.clipboard;
    // What a musician reaches for first on a slot, then the clipboard, then the other files,
    // which are one item however many are open.
    const others = on ? this.others(file) : [];
    return [
      on && { label: `Delete${these}`, keys: 'Delete', run: () => this.done(model.remove(file, taken)) },
      on && { label: 'Move up', keys: 'Alt+↑', run: () => this.moveSlot(index, index - 1), disabled: index === 0 },
      on && { label: 'Move down', keys: 'Alt+↓', run: () => this.moveSlot(index, index + 1), disabled: index >= file.count - 1 },
      on && { label: 'Rename', keys: 'F2', run: () => this.section.querySelector('[data-field="name"]')?.focus() },
      on && { label: `Copy${these}`, keys: 'Ctrl+C', run: () => this.copySlots(taken, false) },
      on && { label: `Cut${these}`, keys: 'Ctrl+X', run: () => this.copySlots(taken, true) },
      { label: on ? 'Paste in before it' : 'Paste here', keys: 'Ctrl+V', run: () => this.paste(index), disabled: clip },
      on && { label: 'Paste over it (replaces it)', keys: 'Ctrl+Shift+V', run: () => this.paste(index, { replace: true }), disabled: clip },
      on && { label: 'Paste behind the last', keys: 'Ctrl+End, Ctrl+V', run: () => this.paste(file.count), disabled: clip },
      on && { label: 'Compare with…', run: () => this.compare(file, index) },
      on && {
        label: `Copy${these} to…`, disabled: others.length === 0,
        items: () => others.map((other) => ({
          label: `${other.label} (behind its last)`,
          run: () => this.done(model.copyInto(file, taken, other, null, { select: { file, index: file.selected } })),
        })),
      },
    ].filter(Boolean);
  }

  // --- Dragging slots, onto slots of the grid or onto files of the list ---

  listenForDrags() {
    const grid = this.grid;
    grid.addEventListener('dragstart', (event) => {
      const button = event.target.closest?.('button.slot');
      if (!button || button.classList.contains('end')) return;
      this.dragged = { file: this.file, bytes: this.file.bytes, index: Number(button.dataset.index) };
      event.dataTransfer.effectAllowed = 'copyMove';
      event.dataTransfer.setData('text/plain', `${this.file.label} ${this.lib.slotLabel(this.dragged.index, this.file.count)}`);
    });
    grid.addEventListener('dragend', () => {
      this.dragged = null;
      clearDropMarks();
    });
    grid.addEventListener('dragover', (event) => {
      const button = event.target.closest?.('button.slot');
      if (button) this.dropTarget(event, this.file, button);
    });
    grid.addEventListener('dragleave', (event) => event.target.closest?.('button.slot')?.classList.remove('drop-here'));
    grid.addEventListener('drop', (event) => {
      const button = event.target.closest?.('button.slot');
      if (button) this.dropOnFile(event, this.file, Number(button.dataset.index));
    });
  }

  dropTarget(event, file, element = event.currentTarget) {
    if (!this.dragged) return;
    event.preventDefault();
    // Within a file a slot moves (Ctrl: copies); into another file it is copied (Shift: moved).
    event.dataTransfer.dropEffect = (this.dragged.file === file) !== event.ctrlKey && !event.shiftKey ? 'move' : 'copy';
    element.classList.add('drop-here');
  }

  // A slot dropped at index of file: within the file moved there; into another file copied in
  // before the slot it lands on, or behind the last when dropped on the end or the file.
  dropOnFile(event, file, index) {
    if (!this.dragged) return;
    event.preventDefault();
    event.stopPropagation();
    const dragged = this.dragged;
    this.dragged = null;
    clearDropMarks();
    this.drop(dragged, file, index, { copy: event.ctrlKey, move: event.shiftKey });
  }

  drop({ file: from, bytes, index: source }, file, index, { copy = false, move = false } = {}) {
    const model = this.model;
    if (from.bytes !== bytes) return;
    const at = index >= file.count ? null : index;
    if (from === file && !copy) {
      const to = at ?? file.count - 1;
      if (to !== source) this.done(model.move(file, [source], to));
      return;
    }
    if (from !== file && move) {
      this.done(model.paste(file, index, { clip: { file: from, bytes, indices: [source], cut: true } }));
      return;
    }
    // The file shown stays shown: a drop onto another file in the list leaves the slots one
    // drags from in view.
    const shown = this.file === file ? { file, index: at ?? file.count + 1 } : { file: this.file, index: this.file.selected };
    this.done(model.copyInto(from, [source], file, at, { select: shown }));
  }

  // Touch: a slot held still for a moment lifts; moved onto another slot (or a file of the
  // list) and let go, it is dropped there as by the mouse; let go where it was, its menu opens.
  // Only the lifted slot's moves are kept from the browser, so a swipe elsewhere still scrolls
  // and is never taken as "back".
  listenForTouch() {
    let touch = null;
    const under = (point) => document.elementFromPoint(point.clientX, point.clientY);
    const targetOf = (point) => under(point)?.closest?.('#slots button.slot, #files li');
    this.grid.addEventListener('touchstart', (event) => {
      const button = event.target.closest?.('button.slot');
      if (!button || button.classList.contains('end') || event.touches.length !== 1) return;
      const point = event.touches[0];
      touch = { button, x: point.clientX, y: point.clientY, lifted: false, target: null };
      touch.timer = setTimeout(() => {
        touch.lifted = true;
        button.classList.add('lifted');
        this.say(`${this.lib.slotLabel(Number(button.dataset.index), this.file.count)} lifted: move it onto a slot or a file and let go.`);
      }, LIFT_MS);
    }, { passive: true });
    document.addEventListener('touchmove', (event) => {
      if (!touch) return;
      const point = event.touches[0];
      if (!touch.lifted) {
        if (Math.hypot(point.clientX - touch.x, point.clientY - touch.y) > 8) {
          clearTimeout(touch.timer);
          touch = null;
        }
        return;
      }
      event.preventDefault();
      clearDropMarks();
      touch.target = targetOf(point);
      touch.target?.classList.add('drop-here');
    }, { passive: false });
    const end = (event) => {
      if (!touch) return;
      clearTimeout(touch.timer);
      const { button, lifted, target } = touch;
      touch = null;
      button.classList.remove('lifted');
      clearDropMarks();
      if (!lifted) return;
      event.preventDefault();
      const index = Number(button.dataset.index);
      const dragged = { file: this.file, bytes: this.file.bytes, index };
      if (target?.matches('button.slot') && target !== button) {
        this.drop(dragged, this.file, Number(target.dataset.index));
      } else if (target?.matches('#files li')) {
        const file = this.model.byId(Number(target.dataset.id));
        if (file) this.drop(dragged, file, file.count);
      } else if (!target || target === button) {
        this.menu.open(button, index);
      }
    };
    document.addEventListener('touchend', end, { passive: false });
    document.addEventListener('touchcancel', end, { passive: false });
    // The browser's own menu of a long press gives way to the slot's.
    this.grid.addEventListener('contextmenu', (event) => {
      if (!touch && event.pointerType !== 'touch') return;
      event.preventDefault();
      event.stopPropagation();
    }, true);
  }
}

function clearDropMarks() {
  document.querySelectorAll('.drop-here').forEach((element) => element.classList.remove('drop-here'));
}
