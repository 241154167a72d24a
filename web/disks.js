// Disks in the model (no document: tests/model.test.mjs runs this under Node): an image, or each
// floppy of a stick, as the library's probe tells them. A file is a device of the library that
// the page fills as the library asks (web/disk.hpp), so a stick of 1,000 floppies is listed from
// a few megabytes; Save writes only the sectors that the library's edit changed (of an HFE disk,
// the tracks that hold them).
import { askAboutTheirs, changedSince, leftTheirs, mayWrite, plural, stampOf } from './model.js';

const encoder = new TextEncoder();
const decoder = new TextDecoder();
// The name that the library's messages give an image (web/disk.hpp), for the disk's own.
const LIBRARY_NAME = 'disk.img';
const SECTOR = 512;
// A disk image opens up to this size; a stick's floppies are read one by one.
export const LARGEST_IMAGE = 2 ** 28;
// Larger than the largest arrangement file (4.6 MB): a file this small is read whole at once.
const SMALL = 2 ** 23;

// length bytes of blob from offset (fewer at its end).
export async function readAt(blob, offset, length) {
  if (length <= 0) return new Uint8Array(0);
  return new Uint8Array(await blob.slice(offset, offset + length).arrayBuffer());
}

// A call that makes room may grow the memory, which replaces the heap: the view is taken after.
function diskCalls(m) {
  const heap = () => m.HEAPU8;
  const text = (length) => {
    const at = m._web_disk_answer();
    const end = length >= 0 ? at + length : heap().indexOf(0, at);
    return decoder.decode(heap().subarray(at, end));
  };
  const answer = (length) => (length < 0 ? { error: text(-1) } : JSON.parse(text(length)));
  const putPath = (path) => {
    const bytes = encoder.encode(path);
    const at = m._web_disk_path(bytes.length);
    heap().set(bytes, at);
  };
  const putBytes = (bytes) => {
    const at = m._web_disk_bytes(bytes.length);
    heap().set(bytes, at);
  };
  const bytes = (from, length) => {
    const at = m._web_disk_bytes_data() + from;
    return heap().slice(at, at + length);
  };
  return {
    device: (size) => m._web_device(size),
    put(device, offset, read) {
      putBytes(read);
      m._web_device_put(device, offset);
    },
    // Bytes all read (or written) before.
    get(device, offset, length) {
      m._web_device_get(device, offset, length);
      return bytes(0, m._web_disk_bytes_size());
    },
    drop: (device) => m._web_device_drop(device),
    size: (device) => m._web_device_size(device),
    kind: (device) => answer(m._web_disk_kind(device)),
    summaries: (device) => answer(m._web_disk_summaries(device)),
    // The listing, each sound file with its bytes.
    files(device, offset, length) {
      const listing = answer(m._web_disk_files(device, offset, length));
      for (const file of listing.files ?? []) if (file.at >= 0) file.bytes = bytes(file.at, file.size);
      return listing;
    },
    name(device, offset, length, path) {
      putPath(path);
      return answer(m._web_disk_name(device, offset, length));
    },
    // [{inside, bytes}] written: {changes: [{offset, bytes}], tracks (of an HFE disk)}, {missing} or
    // {error}.
    save(device, offset, length, files) {
      putPath(files.map((file) => file.inside).join('\n'));
      const all = new Uint8Array(files.reduce((n, file) => n + file.bytes.length, 0));
      files.reduce((at, file) => (all.set(file.bytes, at), at + file.bytes.length), 0);
      putBytes(all);
      const room = m._web_disk_lengths(files.length) / 4;
      files.forEach((file, i) => { m.HEAPU32[room + i] = file.bytes.length; });
      const saved = answer(m._web_disk_save(device, offset, length, files.length));
      if (!saved.changes) return saved;
      let from = 0;
      return { ...saved, changes: saved.changes.map(([at, size]) => ({ offset: at, bytes: bytes((from += size) - size, size) })) };
    },
    commit: (device) => m._web_disk_commit(device),
    make(kilobytes) {
      putPath('');
      const device = m._web_disk_make(kilobytes);
      return device < 0 ? { error: text(-1) } : { device };
    },
  };
}

// Writes the changes ({offset, bytes}) into the file behind handle, the rest kept.
async function writeChanges(handle, changes) {
  await mayWrite(handle);
  const writable = await handle.createWritable({ keepExistingData: true });
  try {
    for (const { offset, bytes } of changes) await writable.write({ type: 'write', position: offset, data: bytes });
  } catch (error) {
    await writable.abort();
    throw error;
  }
  await writable.close();
}

// A disk: {id, name, source ({name, handle, file, stamp, device}, shared by a stick's floppies),
// base, size, floppy (its number on a stick, else null), formatted, opened, label, free,
// writable, why, others, isNew}. pickSave(name) gives a handle, or null without a picker.
export class Disks {
  constructor({ model, lib, ask, confirm, download, pickSave }) {
    Object.assign(this, { model, lib, ask, confirm, download, pickSave });
    this.calls = diskCalls(lib.module);
    this.nextId = 1;
  }

  named(disk, message) {
    return message.replaceAll(LIBRARY_NAME, disk.name);
  }

  // Calls call() until the library has read every sector it asked for: its answer. Bytes read
  // already (held: the file's start) are taken from there.
  async settle(source, call, held = null) {
    const from = (offset, length) => (held && offset + length <= held.length ? held.subarray(offset, offset + length)
      : readAt(source.file, offset, length));
    for (;;) {
      const answer = call();
      if (!answer.missing) return answer;
      for (let i = 0; i < answer.missing.length; i += 64) {
        const runs = answer.missing.slice(i, i + 64);
        const read = await Promise.all(runs.map(([offset, length]) => from(offset, length)));
        runs.forEach(([offset], j) => this.calls.put(source.device, offset, read[j]));
      }
    }
  }

  // Bytes probed as a chosen file's are, the answer thrown away: the browser compiles the
  // library's probe before the first file asks it.
  warm(bytes) {
    const device = this.calls.device(bytes.length);
    this.calls.put(device, 0, bytes);
    this.calls.kind(device);
    this.calls.drop(device);
  }

  // The disks of the chosen files: {loose (the others), first, refused (alert), opened (status)}.
  async take(chosen) {
    const loose = [], refused = [], opened = [];
    let first = null;
    // A file that may be an arrangement file is read once, all at once; one unreadable is the
    // opening's.
    const reads = chosen.map(({ file }) => (file.size <= SMALL ? file.arrayBuffer().then((read) => new Uint8Array(read), () => null) : null));
    for (const [n, choice] of chosen.entries()) {
      const { file, handle = null } = choice;
      const bytes = await reads[n];
      if (file.size < SECTOR || (file.size <= SMALL && !bytes)) {
        loose.push(choice);
        continue;
      }
      const source = { name: file.name, handle, file, stamp: stampOf(file), device: this.calls.device(file.size) };
      if (bytes) this.calls.put(source.device, 0, bytes.length <= 2 ** 21 ? bytes : bytes.subarray(0, SECTOR));
      const found = await this.settle(source, () => this.calls.kind(source.device), bytes);
      if (found.kind === 'none' || found.kind === 'damaged') {
        this.calls.drop(source.device);
        if (found.kind === 'none') loose.push(bytes ? { ...choice, bytes } : choice);
        else refused.push(`${found.error.replaceAll(LIBRARY_NAME, file.name)}.`);
        continue;
      }
      const again = await this.openAlready(file, handle);
      if (again) {
        this.calls.drop(source.device);
        first ??= this.model.members(again)[0] ?? null;
        opened.push(`${file.name} is open already.`);
        continue;
      }
      if (found.kind === 'volume') {
        const [volume] = found.floppies;
        if (volume.size > LARGEST_IMAGE) {
          this.calls.drop(source.device);
          refused.push(`${file.name} cannot be opened: it is ${Math.round(volume.size / 2 ** 20)} MB, and the page opens disks of up to ${LARGEST_IMAGE / 2 ** 20} MB.`);
          continue;
        }
        const disk = this.add({ name: file.name, source, base: 0, size: volume.size, floppy: null });
        const done = await this.open(disk);
        first ??= done.first;
        refused.push(...done.refused);
        if (disk.opened) opened.push(this.sentence(disk));
        continue;
      }
      // A stick: each floppy a disk, listed from its metadata and read when it is opened.
      const disks = found.floppies.map((floppy, n) => this.add({
        name: `${file.name}@${n}`, source, base: floppy.at, size: floppy.size, floppy: n, formatted: floppy.formatted,
      }));
      await this.summarize(source, disks.filter((disk) => disk.formatted));
      const formatted = disks.filter((disk) => disk.formatted).length;
      const floppies = `${disks.length} ${disks.length === 1 ? 'floppy' : 'floppies'}`;
      const every = found.stride ? `, one every ${found.stride / 1024} KiB` : '';
      opened.push(`${file.name}: a stick of ${floppies}${formatted < disks.length ? ` (${disks.length - formatted} not formatted)` : ''}` +
        `${every}; open a floppy to see its files.`);
    }
    return { loose, first, refused, opened };
  }

  // A disk open from this file already: by its handle, else by its name and size.
  async openAlready(file, handle) {
    for (const disk of this.model.disks) {
      const source = disk.source;
      if (source?.file && (handle && source.handle ? await handle.isSameEntry(source.handle)
        : !handle && !source.handle && source.name === file.name && source.file.size === file.size)) return disk;
    }
    return null;
  }

  add(fields) {
    const disk = {
      id: this.nextId++, formatted: true, opened: false, label: '', free: undefined,
      writable: true, why: '', others: 0, isNew: false, ...fields,
    };
    this.model.addDisk(disk);
    return disk;
  }

  // Each floppy's label and free room, from its boot sector, FATs and root folder alone.
  async summarize(source, disks) {
    const { floppies } = await this.settle(source, () => this.calls.summaries(source.device));
    disks.forEach((disk, i) => {
      const summary = floppies[i];
      if (summary.error) Object.assign(disk, { writable: false, why: this.named(disk, summary.error) });
      else Object.assign(disk, { label: summary.label.trim(), free: summary.free });
    });
    this.model.changedDisks();
  }

  // Reads the disk's files and opens its arrangement files: {first, refused}.
  async open(disk) {
    if (disk.opened) return { first: this.model.members(disk)[0] ?? null, refused: [] };
    if (!disk.formatted) return { first: null, refused: [`${disk.name} is not formatted.`] };
    const { source } = disk;
    const listing = await this.settle(source, () => this.calls.files(source.device, disk.base, disk.size));
    if (listing.error) {
      if (disk.floppy === null) {
        this.calls.drop(source.device);
        this.model.removeDisk(disk);
      }
      return { first: null, refused: [`${this.named(disk, listing.error)}.`] };
    }
    disk.opened = true;
    this.took(disk, listing);
    for (const entry of listing.files) {
      if (!entry.bytes || !this.addMember(disk, entry.path, entry.bytes)) disk.others += 1;
    }
    this.model.changedDisks();
    return { first: this.model.members(disk)[0] ?? null, refused: listing.damage.map((line) => `${this.named(disk, line)}.`) };
  }

  sentence(disk) {
    const count = this.model.members(disk).length;
    return `${disk.name}: a disk with ${plural(count, 'arrangement file')}${disk.others ? ` and ${plural(disk.others, 'other file')}` : ''}.`;
  }

  // What the disk's listing tells: its label, free room and whether it can be written.
  took(disk, listing) {
    Object.assign(disk, { label: listing.label.trim(), free: listing.free, writable: listing.writable, why: this.named(disk, listing.why) });
  }

  // An arrangement file of the disk as an open file, behind the disk's others.
  addMember(disk, inside, bytes, { isNew = false } = {}) {
    const listed = this.model.listed(bytes);
    if (!listed) return null;
    return this.model.add({ name: inside.split('/').at(-1), path: `${disk.name}/${inside}`, bytes, isNew, listed, disk, inside });
  }

  // The changed files written, in place, to another file (as) or downloaded: {saved, text,
  // alert ('' clears it)}; a refusal writes nothing.
  async save(disk, { as = false } = {}) {
    const refuse = (text) => ({ saved: false, text, alert: text });
    if (!disk.opened) return { saved: false, text: `${disk.name} is not open: nothing to save.` };
    const { source } = disk;
    const files = this.model.members(disk).map((file) => ({ file, bytes: file.bytes, version: file.version, inside: file.inside }));
    const writes = files.filter(({ file }) => this.model.changed(file));
    const saved = await this.settle(source, () => this.calls.save(source.device, disk.base, disk.size, writes));
    if (saved.error) {
      const listing = await this.settle(source, () => this.calls.files(source.device, disk.base, disk.size));
      if (!listing.error) this.took(disk, listing);
      return refuse(`Not saved: ${this.named(disk, saved.error)}. Nothing was written.`);
    }
    let where;
    try {
      if (!as && source.handle) {
        const now = await source.handle.getFile();
        if (changedSince(source.stamp, now)) {
          const answer = await askAboutTheirs(this.ask, source.name, now, source.saved);
          if (answer === 'theirs') return this.reread(disk, now);
          if (answer === 'as') return this.save(disk, { as: true });
          if (answer !== 'overwrite') return { saved: false, text: leftTheirs(source.name) };
        }
        await writeChanges(source.handle, saved.changes);
        this.calls.commit(source.device);
        source.file = await source.handle.getFile();
        source.stamp = stampOf(source.file);
        source.saved = true;
        const written = saved.tracks ?? saved.changes.reduce((n, change) => n + change.bytes.length / SECTOR, 0);
        where = `saved in place (${plural(written, saved.tracks === undefined ? 'sector' : 'track')} written)`;
      } else {
        this.calls.commit(source.device);
        const whole = await this.whole(disk);
        const name = this.downloadName(disk);
        const handle = as ? await this.pickSave(name) : null;
        if (handle) {
          const writable = await handle.createWritable();
          await writable.write(whole);
          await writable.close();
          where = `saved as ${handle.name}`;
        } else {
          this.download(whole, name);
          where = disk.floppy === null
            ? `downloaded whole as “${name}” into the browser's downloads (the browser may add a number to the name); the disk you opened is not changed`
            : `downloaded alone as “${name}” into the browser's downloads; the stick you opened is not changed`;
        }
      }
    } catch (error) {
      if (error.name === 'AbortError') return { saved: false, text: '' };
      return refuse(`Not saved: ${disk.name} could not be written (${error.message}).`);
    }
    disk.isNew = false;
    const listing = await this.settle(source, () => this.calls.files(source.device, disk.base, disk.size));
    if (!listing.error) this.took(disk, listing);
    for (const { file, bytes, version } of files) this.model.saved(file, { bytes, version, stamp: null });
    this.model.changedDisks();
    const what = writes.length === 0 ? 'no file changed' : writes.map(({ file }) => file.inside).join(', ');
    return { saved: true, text: `Disk ${disk.name} ${where} (${what}).`, alert: '' };
  }

  // The disk's whole volume as the page holds it (an image or HFE disk of its own: the whole file,
  // which a save may have grown).
  async whole(disk) {
    const { source } = disk;
    const [from, length] = disk.floppy === null ? [0, this.calls.size(source.device)] : [disk.base, disk.size];
    if (source.file) this.calls.put(source.device, from, await readAt(source.file, from, length));
    return this.calls.get(source.device, from, length);
  }

  downloadName(disk) {
    if (disk.floppy === null) return disk.name;
    return `${disk.source.name.replace(/\.(img|ima|bin)$/i, '')}@${disk.floppy}.img`;
  }

  // The disk read again as its file now holds it, its files' changes dropped.
  async reread(disk, now) {
    const { source } = disk;
    for (const file of this.model.members(disk)) this.model.close(file);
    this.calls.drop(source.device);
    Object.assign(source, { file: now, stamp: stampOf(now), device: this.calls.device(now.size) });
    Object.assign(disk, { opened: false, others: 0 });
    this.model.changedDisks();
    const done = await this.open(disk);
    return { saved: false, text: `${disk.name} opened again as the computer holds it; your changes are dropped (Undo cannot bring them back).`, first: done.first };
  }

  // A blank 1.44 MB disk named wanted (.img added where it has no image's ending).
  newDisk(wanted) {
    const plain = wanted.replace(/[\\/:*?"<>|]/g, '-');
    const made = this.calls.make(1440);
    if (made.error) return { error: made.error };
    const name = /\.(img|ima)$/i.test(plain) ? plain : `${plain}.img`;
    const size = 1440 * 1024;
    const disk = this.add({ name, source: { name, handle: null, file: null, stamp: null, device: made.device }, base: 0, size, floppy: null });
    Object.assign(disk, { isNew: true, opened: true });
    const listing = this.calls.files(made.device, 0, size);
    this.took(disk, listing);
    this.model.changedDisks();
    return { disk };
  }

  // A name for the next new disk that no open disk has.
  freeDiskName() {
    const taken = new Set(this.model.disks.map((disk) => disk.name.toLowerCase()));
    let n = 1;
    while (taken.has(`disk-${n}.img`)) ++n;
    return `disk-${n}.img`;
  }

  // A new, empty file on the disk, its name the volume's to judge (any case): {file} or {error}.
  async newMember(disk, wanted) {
    const { source } = disk;
    const ask = (path) => this.settle(source, () => this.calls.name(source.device, disk.base, disk.size, path));
    const name = await ask(wanted);
    if (name.error) return { error: `No file made: ${this.named(disk, name.error)}.` };
    let clash = null;
    for (const file of this.model.members(disk)) if ((await ask(file.inside)).stored === name.stored) clash = file;
    if (name.exists || clash) return { error: `No file made: ${disk.name} holds ${clash?.inside ?? name.stored} already.` };
    if (name.problem) return { error: `No file made: ${name.stored} ${name.problem}.` };
    return { file: this.addMember(disk, name.stored, this.lib.ops.newFile(), { isNew: true }) };
  }

  // Closes the disk (an open floppy goes back unread; an unread one takes its stick); false where
  // the person keeps it.
  close(disk) {
    const floppy = disk.floppy !== null && disk.opened;
    const gone = floppy ? [disk] : this.model.disks.filter((other) => other.source === disk.source);
    const what = floppy || gone.length === 1 ? `${disk.name} has` : `The stick ${disk.source.name} has floppies with`;
    if (gone.some((other) => this.model.diskChanged(other)) && !this.confirm(`${what} changes that are not saved. Close and drop them?`)) return false;
    for (const file of gone.flatMap((other) => this.model.members(other))) this.model.close(file);
    if (floppy) {
      Object.assign(disk, { opened: false, others: 0 });
      this.model.changedDisks();
    } else {
      this.calls.drop(disk.source.device);
      for (const other of gone) this.model.removeDisk(other);
    }
    return true;
  }
}
