// The page: opens any number of files, shows one file's slots, one arrangement and the dump,
// takes edits and the librarian's operations across files, undoes them, and saves.
//
// <body data-state> (and #dump's) tells a test, or an impatient reader, where the page stands:
//   loading  the library is being loaded (files chosen meanwhile are opened once it is)
//   idle     ready, no file open
//   busy     a file is being opened, or the dump is being made anew after an edit
//   ready    #dump and the alert hold their final content for the file named in data-file
// Timings, as performance measures: "first-arrangement" from choosing a file to its first
// arrangement on screen, "dump-ready" from choosing it to the dump pane current,
// "files-listed" from choosing files to all of them in the list and the library view.
import { bytesToText, loadLibrary } from './lib.js';
import { DumpPane, ask } from './dump-pane.js';
import { R, fieldText, useFields } from './fields.js';
import { COLUMNS, moveInGrid, renderArrangement, renderSlots, renderUnreadable, h } from './view.js';
import { History } from './history.js';
import { LibraryView } from './library-view.js';
import { CompareView } from './compare-view.js';
import { printListing } from './print.js';
import { SlotMenu } from './menu.js';

const SLOTS_PER_BANK = COLUMNS * 8; // A11 to A88
// The page holds a file in WebAssembly's memory, of which it has 2 GiB: a file must leave room
// for its dump's first pieces and for a copy while it is changed.
const LARGEST_FILE = 2 ** 31 - 2 ** 27;

const $ = (id) => document.getElementById(id);
const body = document.body;

// --- Files chosen before the library is ready wait here ---------------------------------------

const waiting = [];
let openChosen = (chosen) => waiting.push(...chosen);
let dragged = null; // a slot being dragged: {file, bytes, index}

const fileInput = $('file');
fileInput.addEventListener('change', () => {
  const chosen = [...fileInput.files].map((file) => ({ file }));
  // Emptied, so that choosing the same file again opens it afresh.
  fileInput.value = '';
  if (chosen.length > 0) openChosen(chosen);
});
document.addEventListener('dragover', (event) => {
  if (dragged) return; // a slot being dragged, handled by the grid and the file list
  event.preventDefault();
  body.classList.add('dragging');
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) body.classList.remove('dragging');
});
document.addEventListener('drop', async (event) => {
  if (dragged) return;
  event.preventDefault();
  body.classList.remove('dragging');
  openChosen(await droppedFiles(event.dataTransfer));
});
// Files opened from the system (the manifest's file_handlers).
if ('launchQueue' in window) {
  window.launchQueue.setConsumer(async ({ files }) => {
    if (files?.length) openChosen(await fromHandles(files));
  });
}

// Handles where the browser gives them, so that Save writes back to the file; folders walked.
async function droppedFiles(transfer) {
  // Everything is taken before the first await: the lists are emptied once the event is over.
  const files = [...transfer.files].map((file) => ({ file }));
  const items = [...transfer.items].filter((item) => item.kind === 'file');
  if (items.length > 0 && 'getAsFileSystemHandle' in DataTransferItem.prototype) {
    const handles = await Promise.all(items.map((item) => item.getAsFileSystemHandle()));
    if (handles.every(Boolean)) return fromHandles(handles);
  }
  return files;
}

async function fromHandles(handles) {
  const chosen = [];
  for (const handle of handles) {
    if (handle.kind === 'directory') {
      for (const entry of await walk(handle)) chosen.push(entry);
    } else {
      chosen.push({ file: await handle.getFile(), handle });
    }
  }
  return chosen;
}

async function walk(folder, prefix = '') {
  const found = [];
  for await (const entry of folder.values()) {
    if (entry.kind === 'directory') found.push(...await walk(entry, `${prefix}${entry.name}/`));
    else if (/\.arr$/i.test(entry.name)) found.push({ file: await entry.getFile(), handle: entry });
  }
  return found.sort((a, b) => a.file.name.localeCompare(b.file.name));
}

// --- The library and the dump worker ---------------------------------------------------------

const lib = await loadLibrary();
useFields(lib.fields);
const worker = new Worker(new URL('./dump-worker.js', import.meta.url), { type: 'module' });
await new Promise((resolve) => {
  worker.addEventListener('message', ({ data }) => data.type === 'ready' && resolve(), { once: true });
});

const alertLine = $('alert');
const fileView = $('file-view');
const dumpView = $('dump-view');
const grid = $('slots');
const bankSelect = $('bank');
const arrangementSection = $('arrangement');
const status = $('status');
const dumpElement = $('dump');
const dumpPane = new DumpPane(dumpElement, { lib, worker, hold: (file) => inLibrary(file) });

// The open files, in the order they were opened: {id, name, bytes, saved, handle, count,
// names, rows, bank, selected, version, savedVersion}. bytes is never changed in place: a
// change makes new bytes, so a reference to them is a snapshot.
const files = [];
let current = null;
let nextId = 1;
let dumpRun = 0; // counts dumps, so that a late answer for an earlier one is dropped
let loadedInLibrary = null; // the bytes entry.cpp holds

const history = new History();

function setState(state) {
  body.dataset.state = state;
  dumpElement.dataset.state = state;
}

function say(text) {
  status.textContent = text;
}

function showAlert(message) {
  alertLine.textContent = message;
  alertLine.hidden = message === '';
}

const fileById = (id) => files.find((file) => file.id === id);
const changed = (file) => file.version !== file.savedVersion;
const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
const saysInPlace = (file) => (file.handle ? 'saves to itself' : 'Save downloads it');

// entry.cpp holds the shown file; loaded again only when its bytes changed.
function inLibrary(file) {
  if (loadedInLibrary !== file.bytes) {
    lib.open(file.bytes);
    loadedInLibrary = file.bytes;
  }
}

// --- Opening ---------------------------------------------------------------------------------

const megabytes = (size) => `${(size / 2 ** 20).toFixed(0)} MB`;

async function openMany(chosen) {
  performance.clearMarks('file-chosen');
  performance.mark('file-chosen');
  setState('busy');
  let first = null;
  const refused = [];
  for (const { file, handle } of chosen) {
    if (file.size >= LARGEST_FILE) {
      refused.push(`${file.name} cannot be opened: it is ${file.size >= 2 ** 30 ? `${(file.size / 2 ** 30).toFixed(1)} GB` : megabytes(file.size)}, and the page opens files of up to ${megabytes(LARGEST_FILE)} (an arrangement file is at most 5 MB).`);
      continue;
    }
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      refused.push(`${file.name} cannot be read: ${error.message}`);
      continue;
    }
    const listed = listedOf(bytes);
    if (!listed) {
      // No arrangement file: its message, and nothing of it to list or change.
      lib.open(bytes);
      loadedInLibrary = null;
      const { err } = lib.dump(new TextEncoder().encode(file.name));
      refused.push(err.replace(/\n$/, ''));
      continue;
    }
    const opened = addFile(file.name, bytes, handle ?? null, { listed });
    if (opened === 'kept') continue;
    first ??= opened;
  }
  renderFiles();
  libraryView.refresh();
  if (first) {
    showFile(first, { alert: refused.join(' ') });
  } else if (refused.length > 0) {
    // Nothing of the refused file is shown, and no other file as if it were it.
    const name = chosen.at(-1).file.name;
    showNothing(name, refused.join(' '));
  } else if (current) {
    setState('ready');
  } else {
    setState('idle');
  }
  requestAnimationFrame(() => setTimeout(() => performance.measure('files-listed', 'file-chosen')));
}

// The count and whether the names can be read; the rows come from the worker (rowsOf).
function listedOf(bytes) {
  if (lib.count(bytes) < 0) return null;
  lib.open(bytes);
  loadedInLibrary = bytes;
  const summary = lib.summary();
  return { count: Math.max(0, summary.count), names: summary.names, rows: null };
}

// Adds a file to the list, or replaces the open file of that name (asking first when it holds
// changes); 'kept' when the person keeps the open one.
function addFile(name, bytes, handle, { isNew = false, listed = lib.list(bytes) } = {}) {
  const same = files.find((file) => file.name === name);
  if (same && changed(same) && !confirm(`${name} is open with changes that are not saved. Open it again and drop them?`)) {
    return 'kept';
  }
  const file = {
    id: nextId++, name, bytes, saved: isNew ? new Uint8Array() : bytes, handle,
    count: listed.count, names: listed.names, rows: listed.rows, bank: 0, selected: 0, version: 0, savedVersion: isNew ? -1 : 0,
    changedSlots: new Set(),
  };
  // Asked behind the dump's outline, which the file's showing asks for first.
  setTimeout(() => askRows(file));
  if (same) {
    history.forget(same.id);
    files.splice(files.indexOf(same), 1, file);
  } else {
    files.push(file);
  }
  return file;
}

// The file's rows for the library view and the compare view, made anew only after a change: by
// the worker, or here when they are needed before it answers.
function askRows(file) {
  const bytes = file.bytes;
  ask(worker, { type: 'rows', bytes }).then(({ text }) => {
    if (file.bytes !== bytes || file.rows !== null) return;
    file.rowsText = { bytes, text };
    if (files.includes(file)) {
      libraryView.refresh();
      compareView.refresh();
    }
  });
}

function rowsOf(file) {
  if (file.rows === null && file.rowsText?.bytes === file.bytes && file.rowsText.text !== null) {
    file.rows = JSON.parse(file.rowsText.text).rows;
    file.rowsText = null;
  }
  if (file.rows === null) {
    const listed = lib.list(file.bytes);
    file.count = listed?.count ?? 0;
    file.names = listed?.names ?? false;
    file.rows = listed?.rows ?? [];
  }
  return file.rows;
}

// Whether every record can be read (a file is cut short at its end, so its last record tells)
// and lies behind the header: the file the library's operations take.
function whole(file) {
  if (file.wholeFor !== file.bytes) {
    inLibrary(file);
    const last = file.count > 0 ? lib.record(file.count - 1) : null;
    file.whole = file.names !== false && (file.count === 0 || (last !== null && R.editable(last)));
    file.wholeFor = file.bytes;
  }
  return file.whole;
}

// The count of arrangements and whether the names can be read, after a change.
function summarize(file) {
  inLibrary(file);
  const summary = lib.summary();
  file.count = Math.max(0, summary?.count ?? 0);
  file.names = summary?.names ?? false;
}

function showNothing(name, message) {
  current = null;
  ++dumpRun;
  body.dataset.file = name;
  dumpElement.dataset.file = name;
  dumpPane.clear();
  fileView.hidden = true;
  dumpView.hidden = true;
  showAlert(message);
  renderFiles();
  setState('ready');
}

// Shows a file: its slots, the selected arrangement, its dump. alert: a message of the files
// that could not be opened, shown above the dump's own.
function showFile(file, { alert = '', index = file.selected } = {}) {
  const switched = current !== file;
  current = file;
  extraAlert = alert;
  body.dataset.file = file.name;
  dumpElement.dataset.file = file.name;
  if (switched) {
    showAlert(alert);
    dumpPane.clear();
  }
  fileView.hidden = false;
  dumpView.hidden = false;
  inLibrary(file);
  $('file-title').textContent = file.name;
  renderSummary();
  setUpBanks();
  file.selected = Math.min(index, Math.max(0, file.count));
  showBank(bankOf(file, file.selected), { keep: true });
  showArrangement(file.selected);
  requestAnimationFrame(() => setTimeout(() => performance.measure('first-arrangement', 'file-chosen')));
  renderFiles();
  if (switched) startDump(file);
  else scheduleDump();
}
let extraAlert = '';

function renderSummary() {
  const file = current;
  $('file-summary').textContent = `${plural(Math.max(0, file.count), 'arrangement')}, ${file.bytes.length} bytes; ` +
    `${changed(file) ? 'changed, not saved' : 'no unsaved changes'}; ${saysInPlace(file)}.`;
}

// The dump pane made afresh for the file, or after a change only the changed arrangements'
// parts of it.
async function startDump(file, { changed = false } = {}) {
  const run = ++dumpRun;
  setState('busy');
  const done = await dumpPane.show(file, { changed });
  if (!done || run !== dumpRun) return;
  // The message without its line break: the alert is one line.
  const message = done.err.replace(/\n$/, '');
  showAlert([extraAlert, message].filter(Boolean).join(' '));
  if (!changed) performance.measure('dump-ready', 'file-chosen');
  setState('ready');
  warmUp(file);
}

// Once in a session, while the page waits: a copy within the file shown, thrown away, so that
// the browser has compiled the librarian's code for speed before the first paste (WebAssembly
// runs first as the browser's quick compile, about half as fast on the largest file).
let warmed = false;
function warmUp(file) {
  if (warmed || file.count === 0 || !whole(file)) return;
  warmed = true;
  const idle = window.requestIdleCallback ?? ((run) => setTimeout(run, 200));
  idle(() => ops.copy(file.bytes, [0], file.bytes, 0, { name: file.name }));
}

// Asked once the change is on screen: the pane follows within a few frames.
function scheduleDump() {
  const file = current;
  const run = ++dumpRun;
  setState('busy');
  requestAnimationFrame(() => setTimeout(() => run === dumpRun && startDump(file, { changed: true })));
}

// --- The list of open files ------------------------------------------------------------------

const filesList = $('files');

function renderFiles() {
  $('files-view').hidden = files.length === 0;
  $('files-count').textContent = files.length === 0 ? '' : ` (${files.length})`;
  filesList.replaceChildren(...files.map((file) => {
    const state = `${plural(Math.max(0, file.count), 'arrangement')}, ${changed(file) ? 'changed' : 'unchanged'}`;
    return h('li', {
      class: `${changed(file) ? 'changed' : ''}${file === current ? ' current' : ''}`,
      dataset: { id: file.id },
      ondragover: (event) => dropTarget(event, file),
      ondragleave: (event) => event.currentTarget.classList.remove('drop-here'),
      ondrop: (event) => dropOnFile(event, file, file.count),
    },
    h('button', {
      type: 'button', class: 'file-pick', 'aria-current': file === current ? 'true' : null,
      'aria-describedby': `state-${file.id}`, onclick: () => showFile(file),
    }, file.name),
    h('span', { class: 'file-state', id: `state-${file.id}` }, changed(file) ? h('strong', {}, 'changed') : null,
      changed(file) ? `, ${state.replace(/, changed$/, '')}` : state),
    h('button', {
      type: 'button', class: 'file-close', 'aria-label': `Close ${file.name}`, title: `Close ${file.name}`,
      onclick: () => closeFile(file),
    }, '✕'));
  }));
  const anyChanged = files.some(changed);
  $('save-all').hidden = !files.some((file) => changed(file) && file.handle);
  $('open-state').textContent = files.length === 0 ? 'No file open.'
    : `${plural(files.length, 'file')} open${anyChanged ? `, ${files.filter(changed).length} with unsaved changes` : ''}.`;
  renderUndo();
}

function closeFile(file) {
  if (changed(file) && !confirm(`${file.name} has changes that are not saved. Close it and drop them?`)) return;
  history.forget(file.id);
  files.splice(files.indexOf(file), 1);
  if (clipboard?.file === file) clipboard = null;
  libraryView.refresh();
  if (current === file) {
    const next = files.at(-1);
    if (next) showFile(next);
    else {
      current = null;
      fileView.hidden = true;
      dumpView.hidden = true;
      showAlert('');
      dumpPane.clear();
      delete body.dataset.file;
      setState('idle');
    }
  }
  renderFiles();
  say(`Closed ${file.name}.`);
}

// --- Slots -----------------------------------------------------------------------------------

// The bank that shows index; the End cell behind the last arrangement is in the last bank, as
// a row of its own when that bank is full.
const lastBank = (file) => Math.max(0, Math.ceil(file.count / SLOTS_PER_BANK) - 1);
const bankOf = (file, index) => Math.min(Math.floor(index / SLOTS_PER_BANK), lastBank(file));

let banksShown = null; // the file and count whose banks the choice lists

function setUpBanks() {
  const file = current;
  if (banksShown?.file === file && banksShown.count === file.count) return;
  banksShown = { file, count: file.count };
  const banks = lastBank(file) + 1;
  bankSelect.closest('.bank-choice').hidden = banks <= 1;
  const options = [];
  for (let bank = 0; bank < banks && file.count > 0; ++bank) {
    const first = bank * SLOTS_PER_BANK;
    const last = Math.min(first + SLOTS_PER_BANK, file.count) - 1;
    options.push(h('option', { value: bank },
      `${first + 1} to ${last + 1} (${lib.slotLabel(first)} to ${lib.slotLabel(last)})`));
  }
  bankSelect.replaceChildren(...options);
}

// Shows a bank of slots; the bank's first slot is chosen unless keep says the selection is
// already in it.
function showBank(bank, { keep = false } = {}) {
  const file = current;
  file.bank = bank;
  bankSelect.value = String(bank);
  const first = bank * SLOTS_PER_BANK;
  if (!keep) file.selected = first;
  const marks = changedSlots(file, first, SLOTS_PER_BANK);
  const slots = [];
  const end = Math.min(first + SLOTS_PER_BANK, file.count);
  for (let index = first; index < end; ++index) {
    slots.push({
      index, label: lib.slotLabel(index), name: file.names !== false ? lib.name(index) : null,
      missing: lib.record(index) === null, changed: marks.has(index),
      cut: clipboard?.cut && clipboard.file === file && clipboard.indices.includes(index),
    });
  }
  const withEnd = bank === lastBank(file) && whole(file) ? file.count : null;
  renderSlots(grid, slots, file.selected, withEnd, choose);
  if (!keep) {
    file.anchor = null;
    showArrangement(first);
  }
  markPicked(file);
}

// The slots that differ from the file as it was opened or last saved: all of them, or those
// from first on of a bank (the grid asks only for what it shows, so that a change to a large
// file answers at once).
function changedSlots(file, first = 0, count = 2 ** 31 - 1) {
  if (!changed(file)) return new Set();
  const key = `${first}:${count}`;
  if (file.changedFor !== file.bytes || file.changedKey !== key) {
    file.changedSlots = new Set(lib.changed(file.bytes, file.saved, first, first + count));
    file.changedFor = file.bytes;
    file.changedKey = key;
    inLibrary(file);
  }
  return file.changedSlots;
}

// A click or Enter on a slot shows it; with Shift it also picks the slots from the one shown
// before up to it, which Copy, Cut and Delete then take together.
function choose(index, event) {
  const file = current;
  if (event?.shiftKey && index < file.count) file.anchor ??= Math.min(file.selected, file.count - 1);
  else file.anchor = null;
  showArrangement(index);
  for (const button of grid.querySelectorAll('button.slot')) {
    const isCurrent = Number(button.dataset.index) === index;
    if (isCurrent) button.setAttribute('aria-current', 'true');
    else button.removeAttribute('aria-current');
    button.tabIndex = isCurrent ? 0 : -1;
  }
  markPicked(file);
}

// The slots that Copy, Cut and Delete take: the picked range, or the slot shown.
function picked(file) {
  const head = file.selected;
  if (file.anchor === null || file.anchor === undefined || head >= file.count) return [head];
  const [low, high] = [Math.min(file.anchor, head), Math.max(file.anchor, head)];
  return Array.from({ length: high - low + 1 }, (_, i) => low + i);
}

function markPicked(file) {
  const range = file.anchor === null || file.anchor === undefined ? new Set() : new Set(picked(file));
  for (const button of grid.querySelectorAll('button.slot')) {
    const on = range.has(Number(button.dataset.index));
    button.classList.toggle('picked', on);
    button.parentElement.setAttribute('aria-selected', on ? 'true' : 'false');
  }
}

bankSelect.addEventListener('change', () => showBank(Number(bankSelect.value)));
grid.addEventListener('keydown', (event) => {
  const from = focusedSlot();
  moveInGrid(grid, event);
  // Shift and an arrow pick the slots on the way.
  if (event.shiftKey && event.defaultPrevented && focusedSlot() !== from) {
    choose(focusedSlot(), event);
    return;
  }
  slotKeys(event);
});

function focusedSlot() {
  const button = document.activeElement?.closest?.('#slots button.slot');
  return button ? Number(button.dataset.index) : current?.selected ?? 0;
}

// --- One arrangement and its edits -----------------------------------------------------------

let updateArrangement = null;

function showArrangement(index) {
  const file = current;
  file.selected = index;
  updateArrangement = null;
  inLibrary(file);
  const menu = menuButton();
  if (index >= file.count) {
    renderUnreadable(arrangementSection, file.count <= 0 ? 'No arrangements' : 'End of the file',
      file.count <= 0 ? 'The file holds no arrangements yet: paste or drop arrangements here.'
        : 'Paste or drop arrangements here to add them behind the last one.', menu);
    return;
  }
  const record = lib.record(index);
  const label = lib.slotLabel(index);
  if (!record) {
    // In memory a record fails for one of two reasons only.
    renderUnreadable(arrangementSection, label, file.names !== false
      ? 'This arrangement cannot be read: the file ends before it.'
      : 'This arrangement cannot be read: the file\'s name table, which it follows, cannot be reached.', menu);
    return;
  }
  updateArrangement = renderArrangement(arrangementSection, record,
    file.names !== false ? lib.name(index) : null, {
      check: (field, text) => lib.typed(field.member, text),
      onCommit: commit,
      noteText: (note) => lib.noteText(note),
      menu,
    });
}

function menuButton() {
  return h('button', {
    type: 'button', class: 'slot-menu-button', 'aria-haspopup': 'menu',
    onclick: (event) => slotMenu.open(event.currentTarget, current.selected),
  }, 'Slot actions…');
}

// A field's new text (the instrument's own, from the library's typed) set through entry.cpp.
function commit(field, track, text) {
  const file = current;
  const index = file.selected;
  inLibrary(file);
  if (field.member === 'name' && ops.available) {
    apply([{ file, bytes: ops.rename(file.bytes, index, text, file.name) }], `${lib.slotLabel(index)} renamed to ${text}`, index);
    return;
  }
  const result = lib.set(index, field.id, track, text);
  if (result !== 0) {
    say(result === -2 ? 'This arrangement cannot be changed.' : `“${text}” is not a ${field.word}.`);
    return;
  }
  const record = lib.record(index);
  const where = field.track ? `${R.tracks(record)[track].part} ` : '';
  apply([{ file, bytes: lib.fileBytes() }],
    `${R.label(record)}: ${where}${field.word} set to ${fieldText(record, field, track)}`, index);
}

// Makes a change: each part gives a file's new bytes (or an {error}). One step of the history.
function apply(parts, what, index, { select = current } = {}) {
  const failed = parts.find((part) => !(part.bytes instanceof Uint8Array));
  if (failed) {
    say(failed.bytes?.error ?? 'The change could not be made.');
    return false;
  }
  const recorded = parts.map(({ file, bytes }) => {
    const done = { id: file.id, bytesBefore: file.bytes, bytesAfter: bytes, versionBefore: file.version };
    setBytes(file, bytes, history.nextVersion());
    done.versionAfter = file.version;
    return done;
  });
  history.push(what, { file: select?.id, index }, recorded);
  refreshAfterChange(select, index);
  say(`${what}. Save to keep the change.`);
  return true;
}

function setBytes(file, bytes, version) {
  file.bytes = bytes;
  file.version = version;
  file.rows = null;
  file.changedFor = null;
  file.count = Math.max(0, lib.count(bytes));
}

function refreshAfterChange(file, index) {
  if (file) file.anchor = null;
  libraryView.refresh();
  compareView.refresh();
  if (!file) {
    renderFiles();
    return;
  }
  if (current !== file) {
    showFile(file, { index });
    return;
  }
  summarize(file);
  renderSummary();
  setUpBanks();
  const selected = Math.min(index ?? file.selected, file.count);
  const bank = bankOf(file, selected);
  file.selected = selected;
  const focused = grid.contains(document.activeElement);
  showBank(bank, { keep: true });
  if (focused) grid.querySelector(`button[data-index="${selected}"]`)?.focus();
  const record = selected < file.count ? lib.record(selected) : null;
  if (updateArrangement && record && arrangementSection.dataset.shown === `${file.id}:${selected}`) {
    updateArrangement(record);
  } else {
    showArrangement(selected);
  }
  arrangementSection.dataset.shown = `${file.id}:${selected}`;
  renderFiles();
  scheduleDump();
}

// --- Undo and redo ---------------------------------------------------------------------------

function undoOrRedo(redo) {
  performance.clearMarks('undo-start');
  performance.mark('undo-start');
  const bytesOf = (id) => fileById(id).bytes;
  const done = redo ? history.redo(bytesOf) : history.undo(bytesOf);
  if (!done) {
    say(redo ? 'Nothing to redo.' : 'Nothing to undo.');
    return;
  }
  for (const { id, bytes, version } of done.files) setBytes(fileById(id), bytes, version);
  const { step } = done;
  const file = fileById(step.select.file) ?? fileById(step.parts[0].id);
  refreshAfterChange(file, step.select.index);
  say(`${redo ? 'Redone' : 'Undone'}: ${step.what}.`);
  requestAnimationFrame(() => setTimeout(() => performance.measure(redo ? 'redo' : 'undo', 'undo-start')));
}

function renderUndo() {
  const undo = $('undo'), redo = $('redo');
  undo.disabled = !history.canUndo();
  redo.disabled = !history.canRedo();
  undo.title = history.canUndo() ? `Undo: ${history.undoWhat()} (Ctrl+Z)` : 'Nothing to undo';
  redo.title = history.canRedo() ? `Redo: ${history.redoWhat()} (Ctrl+Shift+Z or Ctrl+Y)` : 'Nothing to redo';
}

$('undo').addEventListener('click', () => undoOrRedo(false));
$('redo').addEventListener('click', () => undoOrRedo(true));

// In a text field the browser's own undo works on the text being typed; elsewhere the keys
// undo the page's changes.
const typing = (target) => target.matches?.('input[type="text"], input[type="search"], textarea');
document.addEventListener('keydown', (event) => {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || typing(event.target)) return;
  const key = event.key.toLowerCase();
  if (key === 'z' || key === 'y') {
    event.preventDefault();
    undoOrRedo(key === 'y' || event.shiftKey);
  }
});

// --- The librarian's operations --------------------------------------------------------------

const ops = lib.ops;

// The labels of slots: "A11 to A18" for a run, else each.
function labelsOf(indices) {
  const run = indices.every((index, i) => i === 0 || index === indices[i - 1] + 1);
  if (run && indices.length > 2) return `${lib.slotLabel(indices[0])} to ${lib.slotLabel(indices.at(-1))}`;
  return indices.map((index) => lib.slotLabel(index)).join(', ');
}

// What Copy or Cut took: the file's bytes at that moment and the slots.
let clipboard = null;

function copySlots(file, indices, cut) {
  clipboard = { file, bytes: file.bytes, indices, cut };
  const labels = labelsOf(indices);
  say(`${cut ? 'Cut' : 'Copied'} ${labels} of ${file.name}: paste with Ctrl+V on a slot (it is replaced) or on End (added).`);
  if (cut) showBank(file.bank, { keep: true });
}

// Puts the clipboard's slots at index of file: replacing from there on, or added behind the
// last one when index is the end. A cut moves them.
function paste(file, index) {
  if (!clipboard) {
    say('Nothing to paste: copy or cut a slot first (Ctrl+C, Ctrl+X).');
    return;
  }
  performance.mark('paste-start');
  const { file: from, bytes: source, indices, cut } = clipboard;
  const n = indices.length;
  const at = index >= file.count ? null : index;
  const labels = labelsOf(indices);
  if (cut && from === file) {
    if (from.bytes !== source) {
      say(`${from.name} changed since the cut: cut again.`);
      return;
    }
    const to = at ?? file.count - n;
    if (apply([{ file, bytes: ops.move(file.bytes, indices, to, file.name) }], `${labels} moved to ${lib.slotLabel(to)}`, to)) {
      clipboard = null;
    }
  } else {
    const parts = [{ file, bytes: ops.copy(source, indices, file.bytes, at, { name: file.name }) }];
    if (cut) {
      if (from.bytes !== source) {
        say(`${from.name} changed since the cut: cut again.`);
        return;
      }
      parts.push({ file: from, bytes: ops.remove(from.bytes, indices, from.name) });
    }
    const where = at === null ? 'added at the end' : `put at ${lib.slotLabel(at)}`;
    // Pasted behind the last, the end stays chosen, so that the next paste goes behind it.
    const ok = apply(parts, `${labels} of ${from.name} ${cut ? 'moved' : 'copied'} to ${file.name}, ${where}`,
      at ?? file.count + n, { select: file });
    if (ok && cut) clipboard = null;
  }
  requestAnimationFrame(() => setTimeout(() => performance.measure('paste', 'paste-start')));
  return n;
}

function removeSlots(file, indices) {
  const labels = labelsOf(indices);
  apply([{ file, bytes: ops.remove(file.bytes, indices, file.name) }], `${labels} deleted from ${file.name}`,
    Math.min(indices[0], file.count - indices.length));
}

function moveSlot(file, index, to) {
  if (to < 0 || to >= file.count || to === index) return;
  apply([{ file, bytes: ops.move(file.bytes, [index], to, file.name) }], `${lib.slotLabel(index)} moved to ${lib.slotLabel(to)}`, to);
}

function newFile() {
  let n = 1;
  while (files.some((file) => file.name === `new-${n}.arr`)) ++n;
  const name = `new-${n}.arr`;
  const file = addFile(name, ops.newFile(), null, { isNew: true });
  renderFiles();
  libraryView.refresh();
  showFile(file);
  say(`${name} is a new file with no arrangements: copy slots into it, then Save.`);
}

$('new-file').addEventListener('click', newFile);

// Keys on a slot: Ctrl+C, Ctrl+X, Ctrl+V, Delete, F2 to rename, Alt+arrows to move it, the
// menu key or Shift+F10 for its menu.
function slotKeys(event) {
  if (!current || event.defaultPrevented) return;
  const index = focusedSlot();
  const onArrangement = index < current.count;
  const key = event.key.toLowerCase();
  const ctrl = event.ctrlKey || event.metaKey;
  let handled = true;
  const taken = index === current.selected ? picked(current) : [index];
  if (ctrl && key === 'c' && onArrangement) copySlots(current, taken, false);
  else if (ctrl && key === 'x' && onArrangement) copySlots(current, taken, true);
  else if (ctrl && key === 'v') paste(current, index);
  else if ((key === 'delete' || key === 'backspace') && onArrangement) removeSlots(current, taken);
  else if (key === 'f2' && onArrangement) arrangementSection.querySelector('[data-field="name"]')?.focus();
  else if (event.altKey && (key === 'arrowup' || key === 'arrowleft') && onArrangement) moveSlot(current, index, index - 1);
  else if (event.altKey && (key === 'arrowdown' || key === 'arrowright') && onArrangement) moveSlot(current, index, index + 1);
  else if (key === 'contextmenu' || (event.shiftKey && key === 'f10')) slotMenu.open(document.activeElement, index);
  else handled = false;
  if (handled) event.preventDefault();
}

const slotMenu = new SlotMenu({
  items(index) {
    const file = current;
    const on = index < file.count;
    const others = files.filter((other) => other !== file);
    const taken = index === file.selected ? picked(file) : [index];
    const these = taken.length > 1 ? ` ${lib.slotLabel(taken[0])} to ${lib.slotLabel(taken.at(-1))}` : '';
    return [
      on && { label: `Copy${these}`, keys: 'Ctrl+C', run: () => copySlots(file, taken, false) },
      on && { label: `Cut${these}`, keys: 'Ctrl+X', run: () => copySlots(file, taken, true) },
      { label: on ? 'Paste here (replaces it)' : 'Paste here', keys: 'Ctrl+V', run: () => paste(file, index), disabled: !clipboard },
      on && { label: 'Paste behind the last', run: () => paste(file, file.count), disabled: !clipboard },
      on && { label: 'Move up', keys: 'Alt+↑', run: () => moveSlot(file, index, index - 1), disabled: index === 0 },
      on && { label: 'Move down', keys: 'Alt+↓', run: () => moveSlot(file, index, index + 1), disabled: index >= file.count - 1 },
      on && { label: 'Rename', keys: 'F2', run: () => arrangementSection.querySelector('[data-field="name"]')?.focus() },
      on && { label: 'Compare with…', run: () => { compareView.start(file, index); showTab('compare'); } },
      ...(on ? others.map((other) => ({
        label: `Copy to ${other.name} (behind its last)`,
        run: () => apply([{ file: other, bytes: ops.copy(file.bytes, taken, other.bytes, null, { name: other.name }) }],
          `${labelsOf(taken)} of ${file.name} copied to ${other.name}, added at the end`,
          file.selected, { select: file }),
      })) : []),
      on && { label: `Delete${these}`, keys: 'Delete', run: () => removeSlots(file, taken) },
    ].filter(Boolean);
  },
});

// --- Dragging slots --------------------------------------------------------------------------


grid.addEventListener('dragstart', (event) => {
  const button = event.target.closest?.('button.slot');
  if (!button || button.classList.contains('end')) return;
  dragged = { file: current, bytes: current.bytes, index: Number(button.dataset.index) };
  event.dataTransfer.effectAllowed = 'copyMove';
  event.dataTransfer.setData('text/plain', `${current.name} ${lib.slotLabel(dragged.index)}`);
});
grid.addEventListener('dragend', () => {
  dragged = null;
  document.querySelectorAll('.drop-here').forEach((element) => element.classList.remove('drop-here'));
});
grid.addEventListener('dragover', (event) => {
  const button = event.target.closest?.('button.slot');
  if (button) dropTarget(event, current, button);
});
grid.addEventListener('dragleave', (event) => event.target.closest?.('button.slot')?.classList.remove('drop-here'));
grid.addEventListener('drop', (event) => {
  const button = event.target.closest?.('button.slot');
  if (button) dropOnFile(event, current, Number(button.dataset.index));
});

function dropTarget(event, file, element = event.currentTarget) {
  if (!dragged) return;
  event.preventDefault();
  // Within a file a slot moves (Ctrl: copies); into another file it is copied (Shift: moved).
  event.dataTransfer.dropEffect = (dragged.file === file) !== event.ctrlKey && !event.shiftKey ? 'move' : 'copy';
  element.classList.add('drop-here');
}

// A slot dropped at index of file: within the file moved there; onto another file copied,
// replacing the slot it lands on, or behind the last when dropped on the end or the file.
function dropOnFile(event, file, index) {
  if (!dragged) return;
  event.preventDefault();
  event.stopPropagation();
  const { file: from, bytes, index: source } = dragged;
  dragged = null;
  document.querySelectorAll('.drop-here').forEach((element) => element.classList.remove('drop-here'));
  if (from.bytes !== bytes) return;
  const label = lib.slotLabel(source);
  const at = index >= file.count ? null : index;
  if (from === file && !event.ctrlKey) {
    const to = at ?? file.count - 1;
    if (to !== source) apply([{ file, bytes: ops.move(file.bytes, [source], to, file.name) }], `${label} moved to ${lib.slotLabel(to)}`, to);
    return;
  }
  const parts = [{ file, bytes: ops.copy(bytes, [source], file.bytes, at, { name: file.name }) }];
  const moving = from !== file && event.shiftKey;
  if (moving) parts.push({ file: from, bytes: ops.remove(from.bytes, [source], from.name) });
  // The file shown stays shown: a drop onto another file in the list leaves the slots one
  // drags from in view.
  const shown = current === file ? at ?? file.count + 1 : current.selected;
  apply(parts, `${label} of ${from.name} ${moving ? 'moved' : 'copied'} to ${file.name}, ${at === null ? 'added at the end' : `put at ${lib.slotLabel(at)}`}`,
    shown, { select: current });
}

// --- Saving and downloads --------------------------------------------------------------------

function download(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = h('a', { href: url, download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

// A field that shows a text it refused: what it is and what it shows, or null.
function refusedField() {
  const input = document.querySelector('#arrangement input[aria-invalid="true"]');
  if (!input) return null;
  const strip = input.closest('.strip')?.querySelector('legend')?.textContent;
  const label = `${strip ? `${strip} ` : ''}${input.dataset.label}`;
  return { input, text: `the ${label} field of ${lib.slotLabel(current.selected)} shows “${input.value}”, which it cannot take` };
}

async function writeTo(handle, bytes) {
  if ((await handle.queryPermission?.({ mode: 'readwrite' })) !== 'granted' &&
      (await handle.requestPermission?.({ mode: 'readwrite' })) !== 'granted' && handle.requestPermission) {
    throw new Error('the browser was not allowed to write it');
  }
  const writable = await handle.createWritable();
  await writable.write(bytes);
  await writable.close();
}

async function save(file, { as = false } = {}) {
  const refused = file === current ? refusedField() : null;
  if (refused) {
    say(`Not saved: ${refused.text}. Correct it, or press Escape in it to bring back its value.`);
    refused.input.focus();
    return false;
  }
  const bytes = file.bytes;
  const version = file.version;
  try {
    if (as && 'showSaveFilePicker' in window) {
      const handle = await window.showSaveFilePicker({
        suggestedName: file.name,
        types: [{ description: 'Arrangement file', accept: { 'application/octet-stream': ['.arr'] } }],
      });
      await writeTo(handle, bytes);
      file.handle = handle;
      file.name = handle.name;
      say(`Saved as ${handle.name}${changed(file) ? ' with the changes' : ''}; Save now writes to it.`);
    } else if (file.handle && !as) {
      await writeTo(file.handle, bytes);
      say(`Saved ${file.name}${changed(file) ? ' with the changes' : ', unchanged'}, in place.`);
    } else {
      download(bytes, file.name, 'application/octet-stream');
      say(`Downloaded as “${file.name}”${changed(file) ? ' with the changes' : ''} into the browser's downloads ` +
        '(where a file of that name is there already, the browser may add a number to it). The file you opened is not changed.');
    }
  } catch (error) {
    if (error.name === 'AbortError') return false;
    say(`Not saved: ${file.name} could not be written (${error.message}).`);
    return false;
  }
  file.saved = bytes;
  file.savedVersion = version;
  file.changedFor = null;
  if (file === current) {
    renderSummary();
    showBank(file.bank, { keep: true });
    if (body.dataset.file !== file.name) {
      // Saved under another name: the dump's header line names it.
      body.dataset.file = file.name;
      dumpElement.dataset.file = file.name;
      $('file-title').textContent = file.name;
      startDump(file);
    }
  }
  renderFiles();
  libraryView.refresh();
  return true;
}

$('save').addEventListener('click', () => current && save(current));
$('save-as').addEventListener('click', () => current && save(current, { as: true }));
$('save-all').addEventListener('click', async () => {
  for (const file of files.filter((f) => changed(f) && f.handle)) await save(file);
});
document.addEventListener('keydown', (event) => {
  if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 's' && current) {
    event.preventDefault();
    save(current, { as: event.shiftKey });
  }
});

window.addEventListener('beforeunload', (event) => {
  if (files.some(changed)) {
    event.preventDefault();
    event.returnValue = '';
  }
});

// arr2json's document, named as the file with .json for .arr. The worker writes it, as it
// takes as long as the dump for a large file.
let jsonRun = 0;
$('download-json').addEventListener('click', () => {
  const run = ++jsonRun;
  const file = current;
  const name = `${file.name.replace(/\.arr$/i, '')}.json`;
  const bytes = file.bytes.slice();
  say(`Writing ${name}…`);
  worker.postMessage({ type: 'json', gen: run, bytes, path: new TextEncoder().encode(file.name) }, [bytes.buffer]);
  const received = ({ data }) => {
    if (data.type !== 'json' || data.gen !== run) return;
    worker.removeEventListener('message', received);
    download(data.json, name, 'application/json');
    say(`Downloaded ${name}.`);
  };
  worker.addEventListener('message', received);
});

$('download-dump').addEventListener('click', async () => {
  const file = current;
  download(await dumpPane.wholeDump(file), `${file.name}.txt`, 'text/plain');
});

$('copy-dump').addEventListener('click', async () => {
  try {
    await navigator.clipboard.writeText(bytesToText(await dumpPane.wholeDump(current)));
    say('The dump is on the clipboard.');
  } catch {
    say('The browser did not allow copying; select the text in the pane instead.');
  }
});

// --- Opening through the File System Access API ----------------------------------------------

const pickerTypes = [{ description: 'Arrangement files', accept: { 'application/octet-stream': ['.arr'] } }];
$('open-files').addEventListener('click', async () => {
  if (!('showOpenFilePicker' in window)) {
    fileInput.click();
    return;
  }
  try {
    openChosen(await fromHandles(await window.showOpenFilePicker({ multiple: true, types: pickerTypes })));
  } catch (error) {
    if (error.name !== 'AbortError') say(`No file opened: ${error.message}`);
  }
});
const folderButton = $('open-folder');
folderButton.hidden = !('showDirectoryPicker' in window);
folderButton.addEventListener('click', async () => {
  try {
    const found = await walk(await window.showDirectoryPicker({ mode: 'readwrite' }));
    if (found.length === 0) say('The folder holds no .arr file.');
    else openChosen(found);
  } catch (error) {
    if (error.name !== 'AbortError') say(`No folder opened: ${error.message}`);
  }
});

// --- Views: the file, the library, the comparison --------------------------------------------

const tabs = [...document.querySelectorAll('[role="tab"]')];
function showTab(name) {
  for (const tab of tabs) {
    const chosen = tab.dataset.tab === name;
    tab.setAttribute('aria-selected', chosen ? 'true' : 'false');
    tab.tabIndex = chosen ? 0 : -1;
    $(tab.getAttribute('aria-controls')).hidden = !chosen;
  }
  body.dataset.view = name;
  if (name === 'library') libraryView.show();
  if (name === 'compare') compareView.show();
}
for (const tab of tabs) {
  tab.addEventListener('click', () => showTab(tab.dataset.tab));
  tab.addEventListener('keydown', (event) => {
    const at = tabs.indexOf(tab);
    const to = event.key === 'ArrowRight' ? (at + 1) % tabs.length : event.key === 'ArrowLeft' ? (at + tabs.length - 1) % tabs.length : -1;
    if (to < 0) return;
    event.preventDefault();
    tabs[to].focus();
    showTab(tabs[to].dataset.tab);
  });
}

const libraryView = new LibraryView($('library-panel'), {
  files: () => files,
  rows: rowsOf,
  changed: (file) => changedSlots(file),
  open(file, index) {
    showTab('file');
    showFile(file, { index });
    grid.querySelector(`button[data-index="${index}"]`)?.focus();
  },
  download: (bytes, name) => download(bytes, name, 'text/csv'),
  say,
});

const compareView = new CompareView($('compare-panel'), {
  lib,
  files: () => files,
  current: () => current,
  rows: rowsOf,
  take(file, index, bytes, what) {
    apply([{ file, bytes }], what, index, { select: file });
  },
});

window.addEventListener('beforeprint', () => {
  if (current) printListing($('print-listing'), current, lib.list(current.bytes, true));
});
$('print').addEventListener('click', () => {
  printListing($('print-listing'), current, lib.list(current.bytes, true));
  window.print();
});

// --- Ready -----------------------------------------------------------------------------------

openChosen = (chosen) => {
  queue = queue.then(() => openMany(chosen));
  return queue;
};
let queue = Promise.resolve();
setState('idle');
// Whatever was chosen while the page loaded: the input may hold files whose change event came
// before the module ran.
if (waiting.length === 0 && fileInput.files.length > 0) waiting.push(...[...fileInput.files].map((file) => ({ file })));
if (waiting.length > 0) openChosen(waiting.splice(0));
renderFiles();

if ('serviceWorker' in navigator && location.protocol !== 'file:') {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}

// For tests and tools: the open files' bytes, and a way to open handles.
window.arrPage = {
  files: () => files.map((file) => ({ name: file.name, bytes: file.bytes, changed: changed(file), handle: !!file.handle })),
  openHandles: async (handles) => openChosen(await fromHandles(handles)),
  steps: () => history.at,
  dumpStarts: () => dumpPane.starts(),
};
