// The page's wiring: the open files (model.js), opening and saving (opening.js), the File view
// (file-view.js), the list of files (file-list.js), the Library and Compare views, the dump
// worker and pane, undo, and the keys that work everywhere.
//
// <body data-state> (and #dump's) tells a test, or an impatient reader, where the page stands:
//   loading  the library is being loaded (files chosen meanwhile are opened once it is)
//   idle     ready, no file open
//   busy     a file is being opened, or the dump is being made anew after an edit
//   ready    #dump and the alert hold their final content for the file named in data-file
// Timings, as performance measures: "first-arrangement" from choosing a file to its first
// arrangement on screen, "dump-ready" from choosing it to the dump pane current,
// "files-listed" from choosing files to all of them in the list and the library view.
import { loadLibrary } from './lib.js';
import { DumpPane, ask as askWorker } from './dump-pane.js';
import { useFields } from './fields.js';
import { OpenFiles } from './model.js';
import { ask, askName, download, fromHandles, listenForFiles, listenForSaving, openChosen } from './opening.js';
import { FileView } from './file-view.js';
import { FileList } from './file-list.js';
import { LibraryView } from './library-view.js';
import { CompareView } from './compare-view.js';
import { Disks } from './disks.js';
import { listenForPrint } from './print.js';
import { StageView } from './stage-view.js';
import { measure, tabs } from './view.js';
import { StatusLine } from './status.js';

const $ = (id) => document.getElementById(id);
const body = document.body;
let fileList = null; // made once the library is loaded
// The Steps list shows every line said, beside the steps.
const status = new StatusLine($('status-bar'), { said: () => fileList?.renderUndo() });

// Files chosen before the library is ready wait here.
const waiting = [];
let open = (chosen) => waiting.push(...chosen);
let dragging = () => false; // a slot being dragged, which is no file dropped
listenForFiles({
  input: $('file'), openButton: $('open-files'), folderButton: $('open-folder'),
  isDragging: () => dragging(), open: (chosen) => open(chosen), say,
});

const lib = await loadLibrary();
useFields(lib.fields);
const model = new OpenFiles(lib);
let current = null; // the file shown
let extraAlert = ''; // the messages of files that could not be opened, above the dump's own

function setState(state) {
  body.dataset.state = state;
  dumpElement.dataset.state = state;
}

function say(text) {
  status.say(text);
}

function showAlert(message) {
  $('alert').textContent = message;
  $('alert').hidden = message === '';
}

// --- The dump, made by the worker (dump-worker.js) and shown by the pane (dump-pane.js) -------

const worker = new Worker(new URL('./dump-worker.js', import.meta.url), { type: 'module' });
await new Promise((resolve) => {
  worker.addEventListener('message', ({ data }) => data.type === 'ready' && resolve(), { once: true });
});
const dumpElement = $('dump');
const dumpPane = new DumpPane(dumpElement, { lib, worker, hold: (file) => model.load(file) });
let dumpRun = 0; // counts dumps, so that a late answer for an earlier one is dropped

// The dump pane made afresh for the file, or after a change only the changed arrangements'
// parts of it.
async function startDump(file, { changed = false } = {}) {
  const run = ++dumpRun;
  setState('busy');
  const done = await dumpPane.show(file, { changed });
  if (!done || run !== dumpRun) return;
  // The message without its line break: the alert is one line.
  showAlert([extraAlert, done.err.replace(/\n$/, '')].filter(Boolean).join(' '));
  if (!changed) measure('dump-ready', 'file-chosen');
  // A small file's dump is ready before its first frame, which its mixer waits for all the same.
  await fileView.drawn;
  if (run !== dumpRun) return;
  fileView.built();
  setState('ready');
  warmUp(file);
}

// Once in a session, while the page waits: a copy within the file shown, thrown away, so that
// the browser has compiled the librarian's code for speed before the first paste (WebAssembly
// runs first as the browser's quick compile, about half as fast on the largest file).
let warmed = false;
function warmUp(file) {
  if (warmed || file.count === 0 || !model.whole(file)) return;
  warmed = true;
  const idle = window.requestIdleCallback ?? ((run) => setTimeout(run, 200));
  idle(() => {
    lib.ops.copy(file.bytes, [0], file.bytes, 0, { name: file.name });
    // The file back where the copy left its answer, so that the first paste finds it there.
    lib.putBuffer(0, file.bytes);
  });
}

// Asked once the change is on screen: the pane follows within a few frames.
function scheduleDump() {
  const file = current;
  const run = ++dumpRun;
  setState('busy');
  requestAnimationFrame(() => setTimeout(() => run === dumpRun && startDump(file, { changed: true })));
}

// A file's rows for the library and compare views come from the worker, behind the dump's
// outline; the model makes them itself when they are needed before the worker answers. The
// views are made anew once a frame, however many files answered in it.
let rowsArrived = 0;
model.rowsFromWorker = (file) => {
  const bytes = file.bytes;
  askWorker(worker, { type: 'rows', bytes }).then(({ text }) => {
    if (file.bytes !== bytes || file.rows !== null || text === null) return;
    file.rowsText = { bytes, text };
    if (!model.files.includes(file) || rowsArrived) return;
    rowsArrived = requestAnimationFrame(() => {
      rowsArrived = 0;
      libraryView.refresh();
      compareView.refresh();
    });
  });
};

// --- Showing a file --------------------------------------------------------------------------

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
  $('file-view').hidden = false;
  $('dump-view').hidden = false;
  // Asked before the view's own work for after the frame (its mixer), which is none of this.
  requestAnimationFrame(() => setTimeout(() => measure('first-arrangement', 'file-chosen')));
  fileView.show(file, index);
  fileList.render(current);
  stageView.refresh();
  if (switched) startDump(file);
  else scheduleDump();
}

// Nothing shown: no file, or only the message of one that could not be opened.
function showNothing(name, message = '') {
  current = null;
  ++dumpRun;
  if (name) body.dataset.file = dumpElement.dataset.file = name;
  else delete body.dataset.file;
  dumpPane.clear();
  $('file-view').hidden = true;
  $('dump-view').hidden = true;
  showAlert(message);
  fileList.render(current);
  stageView.refresh();
  setState(name ? 'ready' : 'idle');
}

async function openMany(chosen) {
  performance.clearMarks('file-chosen');
  performance.mark('file-chosen');
  setState('busy');
  try {
    const { images, first: looseFirst, refused } = await model.together(async () => {
      const images = await disks.take(chosen);
      return { images, ...await openChosen(model, lib, images.loose) };
    });
    const first = images.first ?? looseFirst;
    refused.unshift(...images.refused);
    if (images.opened.length > 0) say(images.opened.join(' '));
    if (first) showFile(first, { alert: refused.join(' ') });
    else if (refused.length > 0) showNothing(chosen.at(-1).file.name, refused.join(' '));
    else settle();
  } catch (error) {
    // Whatever went wrong is said, and the page is never left busy.
    showAlert(`Not opened: ${error.message}`);
    settle();
  }
  requestAnimationFrame(() => setTimeout(() => measure('files-listed', 'file-chosen')));
}

// The state for what is shown now, once nothing is under way.
function settle() {
  setState(current ? 'ready' : 'idle');
}

function closeFile(file) {
  if (model.changed(file) && !confirm(`${file.label} has changes that are not saved. Close it and drop them?`)) return;
  model.close(file);
  if (current === file) {
    if (model.files.length > 0) showFile(model.files.at(-1));
    else showNothing(null);
  }
  say(`Closed ${file.label}.`);
}

// --- Changes, undo -----------------------------------------------------------------------------

// After a change ({error} or {what, select: {file, index}}), or a step undone: every view.
function done(result, { said = `${result.what}. Save to keep the change.` } = {}) {
  if (result.error) {
    say(result.error);
    return;
  }
  const { file, index } = result.select;
  if (result.what) say(said);
  if (!file) return;
  if (current !== file) showFile(file, { index });
  else {
    fileView.refresh(index);
    scheduleDump();
  }
}

function undoOrRedo(redo) {
  performance.clearMarks('undo-start');
  performance.mark('undo-start');
  const step = model.step(redo);
  if (!step) {
    say(redo ? 'Nothing to redo.' : 'Nothing to undo.');
    return;
  }
  done(step, { said: `${redo ? 'Redone' : 'Undone'}: ${step.what}.` });
  requestAnimationFrame(() => setTimeout(() => measure(redo ? 'redo' : 'undo', 'undo-start')));
}

// Back (or forward) to the state after the first at steps.
function goTo(at) {
  while (model.history.at > at) undoOrRedo(false);
  while (model.history.at < at) undoOrRedo(true);
  fileList.toggleSteps(false);
}

$('undo').addEventListener('click', () => undoOrRedo(false));
$('redo').addEventListener('click', () => undoOrRedo(true));
// In a text field the browser's own undo works on the text being typed.
const typing = (target) => target.matches?.('input[type="text"], input[type="search"], textarea');
document.addEventListener('keydown', (event) => {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
  const key = event.key.toLowerCase();
  if ((key === 'z' || key === 'y') && !typing(event.target)) {
    event.preventDefault();
    undoOrRedo(key === 'y' || event.shiftKey);
  }
});

// --- Saving and downloads (opening.js) -----------------------------------------------------------

function saved(file, { renamed }) {
  if (file === current && renamed) {
    // Saved under another name: the dump's header line names it.
    body.dataset.file = dumpElement.dataset.file = file.name;
    startDump(file);
  }
  if (file === current) fileView.refresh();
}

function reloaded(file) {
  if (file === current) {
    fileView.show(file);
    startDump(file);
  }
}

listenForSaving({
  model, lib, say, saved, reloaded, current: () => current, saveDisk: (disk, options) => saveDisk(disk, options),
  // The worker writes arr2json's document, as it takes as long as the dump for a large file.
  json: (file, run) => {
    const bytes = file.bytes.slice();
    worker.postMessage({ type: 'json', gen: run, bytes, path: new TextEncoder().encode(file.name) }, [bytes.buffer]);
    return new Promise((resolve) => {
      const received = ({ data }) => {
        if (data.type !== 'json' || data.gen !== run) return;
        worker.removeEventListener('message', received);
        resolve(data.json);
      };
      worker.addEventListener('message', received);
    });
  },
  wholeDump: (file) => dumpPane.wholeDump(file),
});

async function newFile() {
  const wanted = await askName('A name for the new file (a set for tonight, say):', model.freeName('new-1.arr'));
  if (!wanted) return;
  const plain = wanted.replace(/[\\/:*?"<>|]/g, '-');
  const name = model.freeName(/\.arr$/i.test(plain) ? plain : `${plain}.arr`);
  const file = model.newFile(name);
  showFile(file);
  say(`${name} is a new file with no arrangements: copy slots into it, then Save.`);
  return file;
}
$('new-file').addEventListener('click', newFile);

// --- Disks (disks.js, in the model): opened, saved and closed from the list of files -----------

const disks = new Disks({
  model, lib, ask, confirm: (question) => confirm(question),
  download: (bytes, name) => download(bytes, name, 'application/octet-stream'),
  pickSave: async (name) => ('showSaveFilePicker' in window ? window.showSaveFilePicker({ suggestedName: name }) : null),
});

// A disk's save said, its refusal in the alert (and the alert cleared once it is saved).
async function saveDisk(disk, options) {
  const result = await disks.save(disk, options);
  if (result.alert !== undefined) showAlert(result.alert);
  if (result.first) showFile(result.first);
  return result;
}

// Said in the status line and in the alert.
function refuse(message) {
  showAlert(message);
  say(message);
}

const diskActions = {
  async open(disk) {
    performance.clearMarks('file-chosen');
    performance.mark('file-chosen');
    setState('busy');
    try {
      const { first, refused } = await disks.open(disk);
      if (first) showFile(first, { alert: refused.join(' ') });
      else {
        if (refused.length > 0) refuse(refused.join(' '));
        else say(`${disk.name} holds no arrangement file.`);
        settle();
      }
    } catch (error) {
      showAlert(`${disk.name} cannot be read: ${error.message}`);
      settle();
    }
  },
  async newMember(disk) {
    const wanted = await askName(`A name for the new file on ${disk.name} (8 letters at most, as SET.ARR):`, 'SET.ARR');
    const made = wanted && await disks.newMember(disk, wanted);
    if (!made) return;
    if (made.error) return refuse(made.error);
    showFile(made.file);
    say(`${made.file.inside} is a new file on ${disk.name}: copy slots into it, then Save.`);
  },
  async save(disk) {
    const result = await saveDisk(disk);
    if (result.text) say(result.text);
    if (current?.disk === disk) saved(current, { renamed: false });
  },
  close(disk) {
    const what = disk.floppy === null ? `the disk ${disk.name}` : disk.opened ? `the floppy ${disk.name}` : `the stick ${disk.source.name}`;
    if (!disks.close(disk)) return;
    if (current && !model.files.includes(current)) {
      if (model.files.length > 0) showFile(model.files.at(-1));
      else showNothing(null);
    }
    say(`Closed ${what}.`);
  },
};

$('new-disk')?.addEventListener('click', async () => {
  const wanted = await askName('A name for the new disk (a blank 1.44 MB floppy):', disks.freeDiskName());
  const made = wanted && disks.newDisk(wanted);
  if (!made) return;
  if (made.error) return refuse(made.error);
  say(`${made.disk.name} is a new blank disk: add a file to it (New file on disk), copy slots into that, then Save.`);
});

// --- Views: the file, the library, the comparison ----------------------------------------------

const fileView = new FileView({
  model, lib, done, say,
  compare: (file, index) => { compareView.start(file, index); showTab('compare'); },
  others: (file) => model.files.filter((other) => other !== file),
});
dragging = () => fileView.dragged;
fileList = new FileList({
  model, show: (file) => showFile(file), close: closeFile, goTo, disks: diskActions, current: () => current,
  said: () => status.recent(),
  dropTarget: (event, file) => fileView.dropTarget(event, file),
  drop: (event, file, index) => fileView.dropOnFile(event, file, index),
});

const showTab = tabs((name) => {
  body.dataset.view = name;
  if (name === 'library') libraryView.show();
  if (name === 'compare') compareView.show();
  if (name === 'stage') stageView.show();
  else stageView.hide();
  if (name === 'catalogue') showCatalogue();
});

// The Catalogue view, with SQLite's WebAssembly, loaded when it is first shown.
let catalogueView = null;
async function showCatalogue() {
  catalogueView ??= import('./catalogue-view.js').then(({ CatalogueView }) => new CatalogueView($('catalogue-panel'), { model, say }));
  (await catalogueView).show();
}

const libraryView = new LibraryView($('library-panel'), {
  model, lib,
  open(file, index) {
    showTab('file');
    showFile(file, { index });
    fileView.focusSlot(index);
  },
  // Rows copied behind the last arrangement of the set being built.
  copy: (entries, target) => done(model.collect(entries, target, current && { file: current, index: current.selected })),
  change: (result) => done(result),
  keep: () => current && { file: current, index: current.selected },
  newSet: () => newFile(),
  download: (bytes, name) => download(bytes, name, 'text/csv'),
  say,
});

const compareView = new CompareView($('compare-panel'), {
  lib, files: () => model.files, current: () => current, rows: (file) => model.rows(file),
  take: (file, index, bytes, what) => {
    const error = model.apply([{ file, bytes }], what, { file, index });
    done(error ? { error } : { what, select: { file, index } });
  },
});

// The views of every open file follow the model, once after each task that changed it; the
// list of files and the stage view subscribe themselves.
model.subscribe((change) => {
  if (!change.files && !change.disks) return;
  libraryView.refresh();
  compareView.refresh();
});

listenForPrint({ lib, model, current: () => current, say });

const stageView = new StageView($('stage-panel'), { model, shown: () => current, show: (file) => showFile(file) });

// --- Ready ---------------------------------------------------------------------------------------

let queue = Promise.resolve();
open = (chosen) => {
  queue = queue.then(() => openMany(chosen));
  return queue;
};
// Drawn before the page says it is ready, so that the first file can find it done.
if (waiting.length === 0 && $('file').files.length === 0) warmView();
setState('idle');
// Whatever was chosen while the page loaded: the input may hold files whose change event came
// before the module ran.
if (waiting.length === 0 && $('file').files.length > 0) waiting.push(...[...$('file').files].map((file) => ({ file, path: file.name })));
if (waiting.length > 0) open(waiting.splice(0));
fileList.render(current);

// Once, before the first file: the File view and the dump pane's first lines drawn on a file of
// one new arrangement (a model of its own) and laid out, then hidden again in the same task, so
// that none of it is painted. The first file shown then finds the view's code and the library's
// probe compiled and the browser's styles and text measured, which took as long again as the
// rest of its first frame.
function warmView() {
  const scratch = new OpenFiles(lib);
  const file = scratch.add({ name: 'blank.arr', bytes: lib.ops.blankFile() });
  const views = [$('file-view'), $('dump-view')];
  disks.warm(file.bytes);
  fileView.model = scratch;
  for (const view of views) view.hidden = false;
  fileView.show(file);
  fileView.built();
  dumpPane.first(file, new TextEncoder().encode(file.name));
  void body.offsetHeight;
  for (const view of views) view.hidden = true;
  dumpPane.clear();
  fileView.model = model;
  fileView.file = null;
  model.loaded = null; // the library holds the blank file now
}

if ('serviceWorker' in navigator && location.protocol !== 'file:') {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}

// For tests and tools: the open files' bytes, a way to open handles, the steps done.
window.arrPage = {
  files: () => model.files.map((file) => ({
    name: file.name, label: file.label, path: file.path, bytes: file.bytes, changed: model.changed(file), handle: !!file.handle,
  })),
  openHandles: async (handles) => open(await fromHandles(handles)),
  steps: () => model.history.at,
  dumpStarts: () => dumpPane.starts(),
  // The bytes of the page's WebAssembly memory, which no JavaScript heap figure counts.
  memory: () => lib.module.HEAPU8.length,
  ask,
};
