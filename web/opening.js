// Opening and saving: the file input, drops, the system's file handlers and the browser's
// pickers bring files with their place (a handle, a path within the folder or drop); Save
// writes back through the handle after checking that nobody else changed the file meanwhile,
// or downloads it.
import { bytesToText } from './lib.js';
import { h } from './view.js';
import { askAboutTheirs, changedSince, leftTheirs, mayWrite, stampOf } from './model.js';

// The page holds a file in WebAssembly's memory, of which it has 2 GiB: a file must leave room
// for its dump's first pieces and for a copy while it is changed.
export const LARGEST_FILE = 2 ** 31 - 2 ** 27;

const megabytes = (size) => `${(size / 2 ** 20).toFixed(0)} MB`;
export { stampOf };
const pickerTypes = [{ description: 'Arrangement files', accept: { 'application/octet-stream': ['.arr', '.img', '.ima', '.hfe'] } }];

// --- Where files come from: each {file, handle?, path} ----------------------------------------

// Handles where the browser gives them, so that Save writes back to the file; folders walked.
async function droppedFiles(transfer) {
  // Everything is taken before the first await: the lists are emptied once the event is over.
  const files = [...transfer.files].map((file) => ({ file, path: file.name }));
  const items = [...transfer.items].filter((item) => item.kind === 'file');
  if (items.length > 0 && 'getAsFileSystemHandle' in DataTransferItem.prototype) {
    const handles = await Promise.all(items.map((item) => item.getAsFileSystemHandle()));
    if (handles.every(Boolean)) return fromHandles(handles);
  }
  return files;
}

export async function fromHandles(handles) {
  const chosen = [];
  for (const handle of handles) {
    if (handle.kind === 'directory') chosen.push(...await walk(handle, `${handle.name}/`));
    else chosen.push({ file: await handle.getFile(), handle, path: handle.name });
  }
  return chosen;
}

// The .arr files of a folder and its subfolders, each with its path from the folder on.
async function walk(folder, prefix = '') {
  const found = [];
  for await (const entry of folder.values()) {
    if (entry.kind === 'directory') found.push(...await walk(entry, `${prefix}${entry.name}/`));
    else if (/\.arr$/i.test(entry.name)) found.push({ file: await entry.getFile(), handle: entry, path: `${prefix}${entry.name}` });
  }
  return found.sort((a, b) => a.path.localeCompare(b.path));
}

// Calls open(chosen) for every file the person chooses, drops or the system hands over.
export function listenForFiles({ input, openButton, folderButton, isDragging, open, say }) {
  input.addEventListener('change', () => {
    const chosen = [...input.files].map((file) => ({ file, path: file.webkitRelativePath || file.name }));
    // Emptied, so that choosing the same file again opens it afresh.
    input.value = '';
    if (chosen.length > 0) open(chosen);
  });
  document.addEventListener('dragover', (event) => {
    if (isDragging()) return; // a slot being dragged, handled by the grid and the file list
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) document.body.classList.remove('dragging');
  });
  document.addEventListener('drop', async (event) => {
    if (isDragging()) return;
    event.preventDefault();
    document.body.classList.remove('dragging');
    open(await droppedFiles(event.dataTransfer));
  });
  if ('launchQueue' in window) {
    window.launchQueue.setConsumer(async ({ files }) => {
      if (files?.length) open(await fromHandles(files));
    });
  }
  openButton.addEventListener('click', async () => {
    if (!('showOpenFilePicker' in window)) {
      input.click();
      return;
    }
    try {
      open(await fromHandles(await window.showOpenFilePicker({ multiple: true, types: pickerTypes })));
    } catch (error) {
      if (error.name !== 'AbortError') say(`No file opened: ${error.message}`);
    }
  });
  folderButton.hidden = !('showDirectoryPicker' in window);
  folderButton.addEventListener('click', async () => {
    try {
      const folder = await window.showDirectoryPicker({ mode: 'readwrite' });
      const found = await walk(folder, `${folder.name}/`);
      if (found.length === 0) say('The folder holds no .arr file.');
      else open(found);
    } catch (error) {
      if (error.name !== 'AbortError') say(`No folder opened: ${error.message}`);
    }
  });
}

// --- Opening -------------------------------------------------------------------------------------

// Reads the chosen files (each {file, handle, path}, and its bytes where they are read already)
// into the model: {first, refused}, first the first file opened (or gone to, when it was open
// already), refused the messages of those that could not be.
export async function openChosen(model, lib, chosen) {
  let first = null;
  const refused = [];
  for (const { file, handle = null, path = file.name, bytes: read = null } of chosen) {
    if (file.size >= LARGEST_FILE) {
      refused.push(`${file.name} cannot be opened: it is ${file.size >= 2 ** 30 ? `${(file.size / 2 ** 30).toFixed(1)} GB` : megabytes(file.size)}, and the page opens files of up to ${megabytes(LARGEST_FILE)} (an arrangement file is at most 5 MB).`);
      continue;
    }
    let bytes;
    try {
      bytes = read ?? new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      refused.push(`${file.name} cannot be read: ${error.message}`);
      continue;
    }
    const listed = model.listed(bytes);
    if (!listed) {
      // No arrangement file: its message, and nothing of it to list or change.
      lib.open(bytes);
      model.loaded = null;
      refused.push(lib.dump(new TextEncoder().encode(file.name)).err.replace(/\n$/, ''));
      continue;
    }
    const open = await model.find({ path, handle, bytes });
    if (open) {
      // The same file again: gone to; read anew when it changed on the disk, asking first
      // when that drops changes of the page.
      const differs = !same(open.bytes, bytes);
      if (differs && model.changed(open) &&
          !confirm(`${open.label} is open with changes that are not saved. Open it again and drop them?`)) {
        first ??= open;
        continue;
      }
      if (differs || model.changed(open)) model.reopen(open, { bytes, stamp: stampOf(file), listed });
      first ??= open;
      continue;
    }
    const added = model.add({ name: file.name, path, handle, bytes, stamp: stampOf(file), listed });
    first ??= added;
  }
  return { first, refused };
}

function same(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

// --- Questions -----------------------------------------------------------------------------------

// Asks with a few answers, as a modal dialog; the answer's value, or null when dismissed.
export function ask(question, answers) {
  const dialog = h('dialog', { id: 'question', 'aria-labelledby': 'question-text' },
    h('p', { id: 'question-text' }, question),
    h('form', { method: 'dialog', class: 'answers' },
      answers.map(({ label, value }) => h('button', { value }, label)),
      h('button', { value: '' }, 'Cancel')));
  document.body.append(dialog);
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(dialog.returnValue || null);
    });
    dialog.showModal();
  });
}

// Asks for a name, suggested filled in; the name typed, or null when dismissed.
export function askName(question, suggested) {
  const input = h('input', { id: 'question-name', type: 'text', value: suggested, required: true, spellcheck: 'false', autocomplete: 'off' });
  const dialog = h('dialog', { id: 'question', 'aria-labelledby': 'question-text' },
    h('form', { method: 'dialog', class: 'answers' },
      h('label', { id: 'question-text', for: 'question-name' }, question), input,
      h('button', { value: 'ok' }, 'Create'),
      h('button', { value: '', formnovalidate: true }, 'Cancel')));
  document.body.append(dialog);
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(dialog.returnValue === 'ok' && input.value.trim() ? input.value.trim() : null);
    });
    dialog.showModal();
    input.select();
  });
}

// --- Saving --------------------------------------------------------------------------------------

export function download(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = h('a', { href: url, download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export async function writeTo(handle, bytes) {
  await mayWrite(handle);
  const writable = await handle.createWritable();
  await writable.write(bytes);
  await writable.close();
  return stampOf(await handle.getFile());
}

// Saves file: back to its handle, to a new one (as), or as a download. reload(file, bytes,
// stamp) takes the disk's version when the person keeps it. The sentence that says what
// happened, and whether the file is saved.
export async function saveFile(model, file, { as = false, reload, saveDisk }) {
  const bytes = file.bytes;
  const version = file.version;
  const changed = model.changed(file);
  const withChanges = changed ? ' with the changes' : '';
  if (file.disk) return saveDisk(file.disk, { as });
  try {
    if (as && 'showSaveFilePicker' in window) {
      const handle = await window.showSaveFilePicker({ suggestedName: file.name, types: pickerTypes });
      const stamp = await writeTo(handle, bytes);
      model.saved(file, { bytes, version, stamp, handle, name: handle.name });
      return { saved: true, text: `Saved as ${handle.name}${withChanges}; Save now writes to it.` };
    }
    if (file.handle && !as) {
      const now = await file.handle.getFile();
      if (changedSince(file.stamp, now)) {
        const answer = await askAboutTheirs(ask, file.label, now, file.savedVersion > 0);
        if (answer === 'theirs') {
          reload(file, new Uint8Array(await now.arrayBuffer()), stampOf(now));
          return { saved: false, text: `${file.label} opened again as the disk holds it; your changes are dropped (Undo cannot bring them back).` };
        }
        if (answer === 'as') return saveFile(model, file, { as: true, reload });
        if (answer !== 'overwrite') return { saved: false, text: leftTheirs(file.label) };
      }
      const stamp = await writeTo(file.handle, bytes);
      model.saved(file, { bytes, version, stamp });
      return { saved: true, text: `Saved ${file.label}${changed ? ' with the changes' : ', unchanged'}, in place.` };
    }
    download(bytes, file.name, 'application/octet-stream');
    model.saved(file, { bytes, version, stamp: file.stamp });
    return {
      saved: true,
      text: `Downloaded as “${file.name}”${withChanges} into the browser's downloads ` +
        '(where a file of that name is there already, the browser may add a number to it). The file you opened is not changed.',
    };
  } catch (error) {
    if (error.name === 'AbortError') return { saved: false, text: '' };
    return { saved: false, text: `Not saved: ${file.label} could not be written (${error.message}).` };
  }
}

// A field that shows a text it refused: what it is and what it shows, or null.
function refusedField(lib, file) {
  const input = document.querySelector('#arrangement input[aria-invalid="true"]');
  if (!input) return null;
  const strip = input.closest('.strip')?.querySelector('legend')?.textContent;
  return { input, text: `the ${strip ? `${strip} ` : ''}${input.dataset.label} field of ${lib.slotLabel(file.selected, file.count)} shows “${input.value}”, which it cannot take` };
}

// Save, Save As, Save all, Ctrl+S, the question before leaving with changes, and the downloads
// of the JSON document and the dump. saved(file, {renamed}) and reloaded(file) hear of each
// save and of a file opened again as the disk holds it; json(file, run) and wholeDump(file)
// give those documents' bytes.
export function listenForSaving({ model, lib, say, saved, reloaded, current, json, wholeDump, saveDisk }) {
  const $ = (id) => document.getElementById(id);
  const save = async (file, { as = false } = {}) => {
    const refused = file === current() ? refusedField(lib, file) : null;
    if (refused) {
      say(`Not saved: ${refused.text}. Correct it, or press Escape in it to bring back its value.`);
      refused.input.focus();
      return;
    }
    const name = file.name;
    const reload = (reopened, bytes, stamp) => {
      model.reopen(reopened, { bytes, stamp });
      reloaded(reopened);
    };
    const result = await saveFile(model, file, { as, reload, saveDisk });
    if (result.text) say(result.text);
    saved(file, { renamed: file.name !== name });
  };
  $('save').addEventListener('click', () => current() && save(current()));
  $('save-as').addEventListener('click', () => current() && save(current(), { as: true }));
  $('save-all').addEventListener('click', async () => {
    for (const file of model.files.filter((f) => model.changed(f) && f.handle)) await save(file);
  });
  document.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 's' && current()) {
      event.preventDefault();
      save(current(), { as: event.shiftKey });
    }
  });
  window.addEventListener('beforeunload', (event) => {
    if (model.anyChanged()) {
      event.preventDefault();
      event.returnValue = '';
    }
  });
  // arr2json's document, named as the file with .json for .arr.
  let jsonRun = 0;
  $('download-json').addEventListener('click', async () => {
    const file = current();
    if (!file) return;
    const name = `${file.name.replace(/\.arr$/i, '')}.json`;
    say(`Writing ${name}…`);
    download(await json(file, ++jsonRun), name, 'application/json');
    say(`Downloaded ${name}.`);
  });
  $('download-dump').addEventListener('click', async () => {
    const file = current();
    if (!file) return;
    download(await wholeDump(file), `${file.name}.txt`, 'text/plain');
  });
  $('copy-dump').addEventListener('click', async () => {
    if (!current()) return;
    try {
      await navigator.clipboard.writeText(bytesToText(await wholeDump(current())));
      say('The dump is on the clipboard.');
    } catch {
      say('The browser did not allow copying; select the text in the pane instead.');
    }
  });
}
