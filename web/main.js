// The page: opens a file, shows its slots, one arrangement and the dump, takes edits and saves.
//
// <body data-state> (and #dump's) tells a test, or an impatient reader, where the page stands:
//   loading  the library is being loaded
//   idle     ready, no file open
//   busy     a file is being opened, or the dump is being made anew after an edit
//   ready    #dump and the alert hold their final content for the file named in data-file
// Timings, as performance measures: "first-arrangement" from choosing a file to its first
// arrangement on screen, "dump-ready" from choosing it to the whole dump in the pane.
import { loadLibrary, Field } from './lib.js';
import { DumpPane } from './dump-pane.js';
import { COLUMNS, moveInGrid, renderArrangement, renderSlots, renderUnreadable, h } from './view.js';

const SLOTS_PER_BANK = COLUMNS * 8; // A11 to A88
const REDUMP_DELAY_MS = 250;

const $ = (id) => document.getElementById(id);
const body = document.body;
const alertLine = $('alert');
const fileView = $('file-view');
const dumpView = $('dump-view');
const grid = $('slots');
const bankSelect = $('bank');
const arrangementSection = $('arrangement');
const status = $('status');
const dumpElement = $('dump');
const dumpPane = new DumpPane(dumpElement);

const lib = await loadLibrary();
const worker = new Worker(new URL('./dump-worker.js', import.meta.url), { type: 'module' });
await new Promise((resolve) => {
  worker.addEventListener('message', ({ data }) => data.type === 'ready' && resolve(), { once: true });
});

// The open file.
let file = null; // {name, count, names, bank, selected, changed}
let opened = 0; // counts files opened, so that a late answer for an earlier one is dropped
let dumpRun = 0; // likewise for dumps
let dumpBytes = new Uint8Array();
let redumpTimer = 0;

// The state is on #dump as well, for a reader that looks only there.
function setState(state) {
  body.dataset.state = state;
  dumpElement.dataset.state = state;
}

function say(text) {
  status.textContent = text;
}

// --- Opening ---------------------------------------------------------------------------------

async function openFile(chosen) {
  const run = ++opened;
  performance.clearMarks('file-chosen');
  performance.mark('file-chosen');
  // Whatever dump is still coming is of the file before.
  ++dumpRun;
  clearTimeout(redumpTimer);
  setState('busy');
  body.dataset.file = chosen.name;
  dumpElement.dataset.file = chosen.name;
  const bytes = new Uint8Array(await chosen.arrayBuffer());
  if (run !== opened) return;
  lib.open(bytes);
  const summary = lib.summary();
  alertLine.hidden = true;
  alertLine.textContent = '';
  say('');
  dumpPane.clear();
  file = summary && { name: chosen.name, ...summary, bank: 0, selected: 0, changed: false };
  fileView.hidden = !file;
  dumpView.hidden = !file;
  if (file) {
    $('file-title').textContent = chosen.name;
    const count = Math.max(0, file.count);
    $('file-summary').textContent =
      `${count} arrangement${count === 1 ? '' : 's'}, ${bytes.length} bytes.`;
    setUpBanks();
    showBank(0);
    showArrangement(0);
    requestAnimationFrame(() => setTimeout(() => {
      if (run === opened) performance.measure('first-arrangement', 'file-chosen');
    }));
  }
  startDump(bytes);
}

function startDump(bytes) {
  const run = ++dumpRun;
  setState('busy');
  const path = new TextEncoder().encode(file?.name ?? body.dataset.file);
  worker.postMessage({ type: 'dump', gen: run, bytes, path }, [bytes.buffer]);
}

// The pane keeps the last dump until the first piece of the next one arrives.
let paneRun = 0;

worker.addEventListener('message', async ({ data }) => {
  if (data.type === 'json' || data.gen !== dumpRun) return;
  if (paneRun !== data.gen) {
    paneRun = data.gen;
    dumpPane.clear();
  }
  if (data.type === 'pieces') {
    dumpPane.add(data.pieces);
    return;
  }
  // done
  dumpBytes = data.out;
  await dumpPane.settled();
  if (data.gen !== dumpRun) return;
  // The message without its line break: the alert is one line.
  const message = data.err.replace(/\n$/, '');
  alertLine.textContent = message;
  alertLine.hidden = message === '';
  performance.measure('dump-ready', 'file-chosen');
  setState('ready');
});

// --- Slots -----------------------------------------------------------------------------------

function setUpBanks() {
  const banks = Math.ceil(Math.max(0, file.count) / SLOTS_PER_BANK);
  bankSelect.closest('.bank-choice').hidden = banks <= 1;
  const options = [];
  for (let bank = 0; bank < banks; ++bank) {
    const first = bank * SLOTS_PER_BANK;
    const last = Math.min(first + SLOTS_PER_BANK, file.count) - 1;
    options.push(h('option', { value: bank },
      `${first + 1} to ${last + 1} (${lib.slotLabel(first)} to ${lib.slotLabel(last)})`));
  }
  bankSelect.replaceChildren(...options);
}

function showBank(bank) {
  file.bank = bank;
  bankSelect.value = String(bank);
  const first = bank * SLOTS_PER_BANK;
  const slots = [];
  for (let index = first; index < Math.min(first + SLOTS_PER_BANK, file.count); ++index) {
    slots.push({ index, label: lib.slotLabel(index), name: file.names ? lib.name(index) : null });
  }
  renderSlots(grid, slots, file.selected, choose);
}

function choose(index) {
  showArrangement(index);
  for (const button of grid.querySelectorAll('button.slot')) {
    const current = Number(button.dataset.index) === index;
    if (current) button.setAttribute('aria-current', 'true');
    else button.removeAttribute('aria-current');
    button.tabIndex = current ? 0 : -1;
  }
  arrangementSection.querySelector('#arrangement-title')?.scrollIntoView({ block: 'nearest' });
}

bankSelect.addEventListener('change', () => showBank(Number(bankSelect.value)));
grid.addEventListener('keydown', (event) => moveInGrid(grid, event));

// --- One arrangement and its edits -----------------------------------------------------------

let updateArrangement = null;

function showArrangement(index) {
  file.selected = index;
  updateArrangement = null;
  if (file.count <= 0) {
    renderUnreadable(arrangementSection, 'No arrangements', 'The file holds no arrangements.');
    return;
  }
  const record = lib.record(index);
  const label = lib.slotLabel(index);
  if (!record) {
    // In memory a record fails for one of two reasons only.
    renderUnreadable(arrangementSection, label, file.names
      ? 'This arrangement cannot be read: the file ends before it.'
      : 'This arrangement cannot be read: the file\'s name table, which it follows, cannot be reached.');
    return;
  }
  updateArrangement = renderArrangement(arrangementSection, record,
    file.names ? lib.name(index) : null,
    { fields: lib.fields, check: (field, text) => lib.check(field, text), onCommit: commit });
}

const fieldWord = (field) => lib.fields[field].label.toLowerCase();

function commit(field, track, text) {
  const index = file.selected;
  const result = lib.set(index, field, track, text);
  if (result !== 0) {
    say(result === -2 ? 'This arrangement cannot be changed.' : `“${text}” is not a ${fieldWord(field)}.`);
    return;
  }
  file.changed = true;
  const record = lib.record(index);
  const where = lib.fields[field].track ? `${record.tracks[track].part} ` : '';
  say(`${record.label}: ${where}${fieldWord(field)} set to ${text}. Save to keep the change.`);
  updateArrangement?.(record);
  if (field === Field.name) showBank(file.bank);
  // A dump still being made is of the file before this change.
  ++dumpRun;
  clearTimeout(redumpTimer);
  setState('busy');
  redumpTimer = setTimeout(() => startDump(lib.fileBytes()), REDUMP_DELAY_MS);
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

$('save').addEventListener('click', () => {
  download(lib.fileBytes(), file.name, 'application/octet-stream');
  say(file.changed ? `Saved ${file.name} with the changes.` : `Saved ${file.name}, unchanged.`);
});

// arr2json's document, named as the file with .json for .arr. The worker writes it, as it
// takes as long as the dump for a large file.
let jsonRun = 0;
$('download-json').addEventListener('click', () => {
  const run = ++jsonRun;
  const name = `${file.name.replace(/\.arr$/i, '')}.json`;
  const bytes = lib.fileBytes();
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

$('download-dump').addEventListener('click', () => download(dumpBytes, `${file.name}.txt`, 'text/plain'));

$('copy-dump').addEventListener('click', async () => {
  try {
    await navigator.clipboard.writeText($('dump').textContent);
    say('The dump is on the clipboard.');
  } catch {
    say('The browser did not allow copying; select the text in the pane instead.');
  }
});

// --- Choosing a file -------------------------------------------------------------------------

$('file').addEventListener('change', (event) => {
  const [chosen] = event.target.files;
  // Emptied, so that choosing the same file again opens it afresh.
  event.target.value = '';
  if (chosen) openFile(chosen);
});

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  body.classList.add('dragging');
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) body.classList.remove('dragging');
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  body.classList.remove('dragging');
  const [dropped] = event.dataTransfer.files;
  if (dropped) openFile(dropped);
});

setState('idle');
