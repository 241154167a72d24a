// The open files, with no document in sight (tests/model.test.mjs runs it under Node): each
// file by its place (the browser's handle, or its path within a folder or a drop), the
// librarian's operations as steps of one history across files, the clipboard, and the facts
// the views ask for (the slots that changed since the file was saved, its rows).
//
// A file: {id, name, path, handle, label, bytes, saved, stamp, version, savedVersion, count,
// names, rows, bank, selected, anchor}. bytes is never changed in place: a change makes new bytes,
// so a reference to them is a snapshot.
import { History } from './history.js';

export const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
// What tells whether another program changed a file since: its size and time of change.
export const stampOf = (file) => ({ size: file.size, lastModified: file.lastModified });
export const changedSince = (stamp, now) => !!stamp && (now.size !== stamp.size || now.lastModified !== stamp.lastModified);

// The one question that files and disks ask before writing over another program's change:
// 'theirs' (open it again), 'as' (save mine as another file), 'overwrite', or null (dismissed).
export function askAboutTheirs(ask, label, now, saved) {
  return ask(`${label} was changed on the disk after the page opened it${saved ? ' or last saved it' : ''} ` +
    `(now ${now.size} bytes, changed ${new Date(now.lastModified).toLocaleString()}). Saving here would write over that change.`, [
    { label: 'Keep theirs (open it again)', value: 'theirs' },
    { label: 'Save mine as another file…', value: 'as' },
    { label: 'Overwrite theirs', value: 'overwrite' },
  ]);
}
// Whether the page may write through handle, asking the person where the browser wants that.
export async function mayWrite(handle) {
  if ((await handle.queryPermission?.({ mode: 'readwrite' })) !== 'granted' &&
      (await handle.requestPermission?.({ mode: 'readwrite' })) !== 'granted' && handle.requestPermission) {
    throw new Error('the browser was not allowed to write it');
  }
}
export const leftTheirs = (label) => `Not saved: ${label} was changed on the disk, and you chose to leave it.`;

// The shortest ends of the paths that tell files of one name apart: "stick2/dance.arr" beside
// "dance.arr"; a file with nothing to tell it apart by gets its order ("dance.arr (2)").
export function labels(paths) {
  const parts = paths.map((path) => path.split('/').filter(Boolean));
  // Only files of one name are rivals: grouped once, so that many files cost no more than a look
  // at those of their name.
  const named = new Map();
  parts.forEach((mine, i) => named.set(mine.at(-1), [...named.get(mine.at(-1)) ?? [], i]));
  return parts.map((mine, i) => {
    const rivals = named.get(mine.at(-1)).filter((j) => j !== i).map((j) => parts[j]);
    if (rivals.length === 0) return mine.at(-1);
    for (let n = 2; n <= mine.length; ++n) {
      const end = mine.slice(-n).join('/');
      if (rivals.every((other) => other.slice(-n).join('/') !== end)) return end;
    }
    const same = named.get(mine.at(-1)).filter((j) => j < i && parts[j].join('/') === mine.join('/')).length;
    return same === 0 ? mine.join('/') : `${mine.join('/')} (${same + 1})`;
  });
}

export class OpenFiles {
  constructor(lib) {
    this.lib = lib;
    this.files = [];
    this.history = new History();
    this.nextId = 1;
    this.clipboard = null; // {file, bytes, indices, cut}
    this.disks = []; // disks.js's: images, and the floppies of sticks
    this.listeners = new Set();
    this.pending = null;
    this.holding = 0;
  }

  // listener({files, disks, history}) hears once after each task that changed them.
  subscribe(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  notify(what) {
    if (this.pending) {
      Object.assign(this.pending, what);
      return;
    }
    this.pending = { ...what };
    if (!this.holding) queueMicrotask(() => this.tell());
  }

  tell() {
    const change = this.pending;
    if (!change || this.holding) return;
    this.pending = null;
    for (const listener of this.listeners) listener(change);
  }

  // Runs work, which may wait between its changes (files read one after another), with the
  // listeners told once when it is done rather than after each wait: the views are made once.
  async together(work) {
    ++this.holding;
    try {
      return await work();
    } finally {
      --this.holding;
      this.tell();
    }
  }

  // --- Disks: each holds some of the open files (file.disk, file.inside) ---

  addDisk(disk) {
    this.disks.push(disk);
    this.notify({ disks: true });
  }

  removeDisk(disk) {
    for (const file of this.members(disk)) this.close(file);
    this.disks.splice(this.disks.indexOf(disk), 1);
    this.notify({ disks: true, files: true });
  }

  changedDisks() {
    this.notify({ disks: true });
  }

  members(disk) {
    return this.files.filter((file) => file.disk === disk);
  }

  // Whether the disk holds a change that is not written: a new disk, or a file of it changed.
  diskChanged(disk) {
    return disk.isNew || this.members(disk).some((file) => this.changed(file));
  }

  byId(id) {
    return this.files.find((file) => file.id === id);
  }

  changed(file) {
    return file.version !== file.savedVersion;
  }

  anyChanged() {
    return this.files.some((file) => this.changed(file));
  }

  // The open file at this place: the same handle, or without one the same path and bytes as
  // saved (a file chosen again through the file input, which gives no handle).
  async find({ path, handle, bytes }) {
    for (const file of this.files) {
      if (handle && file.handle) {
        if (await handle.isSameEntry(file.handle)) return file;
      } else if (!handle && !file.handle && file.path === path && same(file.saved, bytes)) {
        return file;
      }
    }
    return null;
  }

  // The count of a file's arrangements and whether its names can be read, or null for no
  // arrangement file; the rows are made when asked for (rows).
  listed(bytes) {
    if (this.lib.count(bytes) < 0) return null;
    this.lib.open(bytes);
    this.loaded = bytes;
    const summary = this.lib.summary();
    return { count: Math.max(0, summary.count), names: summary.names, rows: null };
  }

  // Adds a file; listed is what listed(bytes) gives. A new file's saved bytes are its
  // bytes as made, so that it shows no change until it has one; it is marked changed all the
  // same, as nothing of it is on a disk yet.
  // A disk's file (disk, inside: its path there) goes behind the disk's others.
  add({ name, path = name, handle = null, bytes, stamp = null, isNew = false, listed = this.listed(bytes), disk = null, inside = null }) {
    const file = {
      id: this.nextId++, name, path, handle, bytes, saved: bytes, stamp, isNew,
      version: 0, savedVersion: isNew ? -1 : 0, disk, inside,
      count: listed.count, names: listed.names, rows: listed.rows, bank: 0, selected: 0, anchor: null,
    };
    const last = disk ? this.members(disk).at(-1) : null;
    if (last) this.files.splice(this.files.indexOf(last) + 1, 0, file);
    else this.files.push(file);
    this.relabel();
    this.notify({ files: true });
    // Asked behind the dump's outline, which the file's showing asks for first.
    if (file.rows === null) setTimeout(() => this.rowsFromWorker?.(file));
    return file;
  }

  // A file opened again in place of the one open: the same entry in the list, a fresh start.
  reopen(file, { bytes, stamp, listed = this.listed(bytes) }) {
    this.history.forget(file.id);
    Object.assign(file, {
      bytes, saved: bytes, stamp, version: 0, savedVersion: 0, isNew: false,
      count: listed.count, names: listed.names, rows: listed.rows, anchor: null,
    });
    file.selected = Math.min(file.selected, file.count);
    this.forgetCache(file);
    this.notify({ files: true, history: true });
  }

  close(file) {
    this.history.forget(file.id);
    this.files.splice(this.files.indexOf(file), 1);
    if (this.clipboard?.file === file) this.clipboard = null;
    this.relabel();
    this.notify({ files: true, history: true });
  }

  relabel() {
    const made = labels(this.files.map((file) => file.path));
    this.files.forEach((file, i) => { file.label = made[i]; });
  }

  // A name for a new file that no open file has.
  freeName(wanted) {
    const taken = new Set(this.files.map((file) => file.name.toLowerCase()));
    const base = wanted.replace(/\.arr$/i, '');
    if (!taken.has(`${base}.arr`.toLowerCase())) return `${base}.arr`;
    let n = 2;
    while (taken.has(`${base}-${n}.arr`.toLowerCase())) ++n;
    return `${base}-${n}.arr`;
  }

  newFile(name) {
    return this.add({ name, bytes: this.lib.ops.newFile(), isNew: true });
  }

  // Saved: bytes (the version of the file then) are what the disk now holds, under name.
  saved(file, { bytes, version, stamp, handle = file.handle, name = file.name }) {
    file.saved = bytes;
    file.savedVersion = version;
    file.stamp = stamp;
    file.isNew = false;
    if (handle !== file.handle || name !== file.name) {
      file.handle = handle;
      file.name = name;
      file.path = name;
      this.relabel();
    }
    file.changedFor = null;
    this.notify({ files: true });
  }

  // --- What the views ask for ---

  // Every row of the file (lib.list's), made anew only after a change: by the worker
  // (rowsFromWorker leaves its text in file.rowsText), or here when they are needed first.
  rows(file) {
    if (file.rows === null && file.rowsText?.bytes === file.bytes) {
      file.rows = JSON.parse(file.rowsText.text).rows;
      file.rowsText = null;
    }
    if (file.rows === null) {
      const listed = this.lib.list(file.bytes);
      file.count = listed?.count ?? 0;
      file.names = listed?.names ?? false;
      file.rows = listed?.rows ?? [];
    }
    return file.rows;
  }

  // What answers the library view's filter: {error} or {has(file, index)}; asked anew only of a
  // file whose bytes or path changed, or for another text.
  matching(text) {
    const found = new Map();
    for (const file of this.files) {
      if (file.queried?.bytes !== file.bytes || file.queried.text !== text || file.queried.path !== file.path) {
        file.queried = { bytes: file.bytes, text, path: file.path, answer: this.lib.query(file.bytes, file.path, text) };
      }
      const { answer } = file.queried;
      if (answer.error) return { error: answer.error };
      found.set(file, new Set(answer));
    }
    return { has: (file, index) => found.get(file)?.has(index) ?? false };
  }

  // Whether every record can be read and lies behind the header: the file the library's
  // operations take. A file is cut short at its end, so its last row tells.
  whole(file) {
    this.readable(file);
    return file.whole;
  }

  // Whether every record can be read (none missing): records lie in their order, so the last
  // one tells.
  readable(file) {
    if (file.wholeFor !== file.bytes) {
      const last = file.count > 0 ? this.record(file, file.count - 1) : null;
      file.readable = file.count === 0 || last !== null;
      file.whole = file.names !== false && (file.count === 0 || (last !== null && last.editable));
      file.wholeFor = file.bytes;
    }
    return file.readable;
  }

  // The slots from first on (count of them) that differ from the file as it was saved.
  changedSlots(file, first = 0, count = 2 ** 31 - 1) {
    if (!this.changed(file) || file.saved === file.bytes) return new Set();
    const key = `${first}:${count}`;
    if (file.changedFor !== file.bytes || file.changedKey !== key) {
      file.changedSlots = new Set(this.lib.changed(file.bytes, file.saved, first, first + count));
      file.changedFor = file.bytes;
      file.changedKey = key;
    }
    return file.changedSlots;
  }

  forgetCache(file) {
    file.rows = null;
    file.changedFor = null;
  }

  // The record at index as lib.record gives it, or null; the name in the table, or null.
  record(file, index) {
    this.load(file);
    return this.lib.record(index);
  }

  name(file, index) {
    if (file.names === false) return null;
    this.load(file);
    return this.lib.name(index);
  }

  // The library holds one file to read records from: loaded again only when its bytes changed.
  load(file) {
    if (this.loaded !== file.bytes) {
      this.lib.open(file.bytes);
      this.loaded = file.bytes;
    }
  }

  // --- Changes: each one step of the history ---

  // A field's text (the instrument's own, from lib.typed) set in the arrangement at index.
  set(file, index, field, track, text, what) {
    this.load(file);
    const { status, reason } = this.lib.set(index, field.id, track, text);
    if (status !== 0) return { error: status === -2 ? 'This arrangement cannot be changed.' : `Not set: ${reason}.` };
    const bytes = this.lib.fileBytes();
    this.loaded = bytes;
    const said = what(this.lib.record(index));
    const error = this.apply([{ file, bytes }], said, { file, index });
    return error ? { error } : { what: said, select: { file, index } };
  }

  // parts: [{file, bytes}], bytes a file's new bytes or {error}. select: {file, index}, the
  // slot to show once done (and when the step is undone or redone). The error, or null.
  apply(parts, what, select) {
    const failed = parts.find((part) => !(part.bytes instanceof Uint8Array));
    if (failed) return failed.bytes?.error ?? 'The change could not be made.';
    const recorded = parts.map(({ file, bytes }) => {
      const done = { id: file.id, bytesBefore: file.bytes, bytesAfter: bytes, versionBefore: file.version, countBefore: file.count };
      this.setBytes(file, bytes, this.history.nextVersion());
      done.versionAfter = file.version;
      done.countAfter = file.count;
      return done;
    });
    this.history.push(what, { file: select?.file?.id, index: select?.index }, recorded);
    this.notify({ files: true, history: true });
    return null;
  }

  // count: the bytes' count of arrangements where known (an undo knows it from the step),
  // which spares copying the file into the library to read it.
  setBytes(file, bytes, version, count = Math.max(0, this.lib.count(bytes))) {
    file.bytes = bytes;
    file.version = version;
    file.anchor = null;
    this.forgetCache(file);
    // Every change keeps whether the name table can be read: the operations take only whole
    // files, and a field is set only in a record that can be read.
    file.count = count;
  }

  // Undoes (or redoes) one step: {what, select: {file, index}} or null when there is none.
  step(redo) {
    const bytesOf = (id) => this.byId(id).bytes;
    const done = redo ? this.history.redo(bytesOf) : this.history.undo(bytesOf);
    if (!done) return null;
    for (const { id, bytes, version, count } of done.files) this.setBytes(this.byId(id), bytes, version, count);
    this.notify({ files: true, history: true });
    const { step } = done;
    return { what: step.what, select: { file: this.byId(step.select.file) ?? this.byId(step.parts[0].id), index: step.select.index } };
  }

  // The last steps, newest first: [{what, at}], at the number of steps done after going back
  // to it (the undo list); steps undone follow, marked.
  steps(limit = 12) {
    const list = this.history.steps.map((step, i) => ({ what: step.what, at: i + 1, done: i < this.history.at }));
    return list.slice(Math.max(0, this.history.at - limit), this.history.at + 3).reverse();
  }

  // Where the file lies: {disk, floppy, label}, the image's name, the floppy's number on a
  // stick and the volume's label, each null where it has none (a loose file has none).
  where(file) {
    const disk = file.disk ?? null;
    return { disk: disk?.name ?? null, floppy: disk?.floppy ?? null, label: disk?.label || null };
  }

  // --- The librarian's operations ---

  // The library's label of the place (position_label): a position where the label names several.
  slotLabel(index, file) {
    return this.lib.slotLabel(index, file.count);
  }

  // "A11 to A18" for a run, else each.
  labelsOf(indices, file) {
    const run = indices.every((index, i) => i === 0 || index === indices[i - 1] + 1);
    if (run && indices.length > 2) return `${this.slotLabel(indices[0], file)} to ${this.slotLabel(indices.at(-1), file)}`;
    return indices.map((index) => this.slotLabel(index, file)).join(', ');
  }

  copy(file, indices, cut) {
    this.clipboard = { file, bytes: file.bytes, indices, cut };
  }

  // The clipboard's slots put into file at index: in before the slot there, or over it and
  // those behind with replace; behind the last when index is the end. A cut moves them.
  // {error} or {what, select}.
  paste(file, index, { replace = false, clip = this.clipboard } = {}) {
    if (!clip) return { error: 'Nothing to paste: copy or cut a slot first (Ctrl+C, Ctrl+X).' };
    const { file: from, bytes: source, indices, cut } = clip;
    if (cut && from.bytes !== source) return { error: `${from.label} changed since the cut: cut again.` };
    const n = indices.length;
    const at = index >= file.count ? null : index;
    const labels = this.labelsOf(indices, from);
    const ops = this.lib.ops;
    if (cut && from === file) {
      // A move: the slots stand at index, or at the end.
      let to = at ?? file.count - n;
      if (at !== null && !replace) to = Math.max(0, at - indices.filter((i) => i < at).length);
      to = Math.min(to, file.count - n);
      const error = this.apply([{ file, bytes: ops.move(file.bytes, indices, to, file.label) }],
        `${labels} moved to ${this.slotLabel(to, file)}`, { file, index: to });
      if (error) return { error };
      if (clip === this.clipboard) this.clipboard = null;
      return { what: `${labels} moved to ${this.slotLabel(to, file)}`, select: { file, index: to } };
    }
    const parts = [{ file, bytes: ops.copy(source, indices, file.bytes, at, { name: file.label, replace }) }];
    if (cut) parts.push({ file: from, bytes: ops.remove(from.bytes, indices, from.label) });
    const where = at === null ? 'added at the end' : replace ? `put over ${this.slotLabel(at, file)}` : `put in before ${this.slotLabel(at, file)}`;
    const what = `${labels} of ${from.label} ${cut ? 'moved' : 'copied'} to ${file.label}, ${where}`;
    // Pasted behind the last, the end stays chosen, so that the next paste goes behind it.
    const select = { file, index: at === null ? file.count + n : at };
    const error = this.apply(parts, what, select);
    if (error) return { error };
    if (cut && clip === this.clipboard) this.clipboard = null;
    return { what, select };
  }

  // Copies of from's slots (indices) into file at index (null: behind its last), in before.
  copyInto(from, indices, file, index = null, { replace = false, select } = {}) {
    const at = index === null || index >= file.count ? null : index;
    const what = `${this.labelsOf(indices, from)} of ${from.label} copied to ${file.label}, ${at === null ? 'added at the end' : replace ? `put over ${this.slotLabel(at, file)}` : `put in before ${this.slotLabel(at, file)}`}`;
    const chosen = select ?? { file, index: at ?? file.count + indices.length };
    const error = this.apply([{ file, bytes: this.lib.ops.copy(from.bytes, indices, file.bytes, at, { name: file.label, replace }) }], what, chosen);
    return error ? { error } : { what, select: chosen };
  }

  // Copies of arrangements of any open files ([{file, index}]) behind target's last, in their
  // order: one step. select: the slot to show after, else target's end.
  collect(entries, target, select) {
    let bytes = target.bytes;
    for (const { file, index } of entries) {
      bytes = this.lib.ops.copy(file.bytes, [index], bytes, null, { name: target.label });
      if (!(bytes instanceof Uint8Array)) return { error: bytes.error };
    }
    const one = entries.length === 1 ? `${this.slotLabel(entries[0].index, entries[0].file)} of ${entries[0].file.label}` : plural(entries.length, 'arrangement');
    const what = `${one} copied to ${target.label}, added at the end`;
    const chosen = select ?? { file: target, index: target.count + entries.length };
    const error = this.apply([{ file: target, bytes }], what, chosen);
    return error ? { error } : { what, select: chosen };
  }

  // select: the slot to show once done, else the moved (or the next) slot of file.
  move(file, indices, to, { select } = {}) {
    const what = `${this.labelsOf(indices, file)} moved to ${this.slotLabel(to, file)}`;
    const chosen = select ?? { file, index: to };
    const error = this.apply([{ file, bytes: this.lib.ops.move(file.bytes, indices, to, file.label) }], what, chosen);
    return error ? { error } : { what, select: chosen };
  }

  remove(file, indices, { select } = {}) {
    const what = `${this.labelsOf(indices, file)} deleted from ${file.label}`;
    const index = Math.max(0, Math.min(indices[0], file.count - indices.length));
    const chosen = select ?? { file, index };
    const error = this.apply([{ file, bytes: this.lib.ops.remove(file.bytes, indices, file.label) }], what, chosen);
    return error ? { error } : { what, select: chosen };
  }

  rename(file, index, text) {
    const what = `${this.slotLabel(index, file)} renamed to ${text}`;
    const error = this.apply([{ file, bytes: this.lib.ops.rename(file.bytes, index, text, file.label) }], what, { file, index });
    return error ? { error } : { what, select: { file, index } };
  }
}

function same(a, b) {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}
