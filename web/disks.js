// Disks in the model: an image, or each floppy of an emulator's stick, told by the library from
// the boot sectors (not by the name). Their arrangement files are open files of the model, with
// file.disk and file.inside. No document here: tests/model.test.mjs runs it under Node.
//
// A file is read as the library asks (File.slice): the first sector, a stick's boot sectors at
// every slot, a disk's metadata when listed, and up to its last cluster in use when opened: a
// stick of 1,000 floppies is listed from a few megabytes. Save writes the changed files through
// the library's FAT code (arrtool's) and then only the sectors that changed, in place through
// the handle; else the disk (a stick's floppy alone) is downloaded.
import { askAboutTheirs, changedSince, leftTheirs, mayWrite, plural, stampOf } from './model.js';

const encoder = new TextEncoder();
const decoder = new TextDecoder();
// The name that the library's messages give an image (web/disk.hpp), for the disk's own.
const LIBRARY_NAME = 'disk.img';
const SECTOR = 512;
// A disk image is read into the page's memory as far as it is used: at most this much.
export const LARGEST_IMAGE = 2 ** 28;
// Larger than the largest arrangement file (4.6 MB).
const SMALL = 2 ** 23;

// length bytes of blob from offset (fewer at its end).
export async function readAt(blob, offset, length) {
  if (length <= 0) return new Uint8Array(0);
  return new Uint8Array(await blob.slice(offset, offset + length).arrayBuffer());
}

// Reads at many offsets, a few dozen side by side: one read after another costs a round trip
// to the file each.
async function readEach(blob, offsets, length) {
  const read = [];
  for (let i = 0; i < offsets.length; i += 64) {
    read.push(...await Promise.all(offsets.slice(i, i + 64).map((offset) => readAt(blob, offset, length))));
  }
  return read;
}

// The library's calls over the one volume it holds (web/disk.hpp). A call that makes room may
// grow the memory, which replaces the heap: the view is taken after it.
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
  return {
    // A volume of size bytes, the first read.length known (the rest is free space, unread).
    load(size, read) {
      const at = m._web_disk(size);
      heap().set(read.length > size ? read.subarray(0, size) : read, at);
    },
    kind(first, fileSize) {
      putBytes(first);
      return answer(m._web_disk_kind(fileSize));
    },
    layout(sectors, fileSize) {
      const all = new Uint8Array(sectors.length * SECTOR);
      sectors.forEach((sector, i) => all.set(sector.subarray(0, SECTOR), i * SECTOR));
      putBytes(all);
      return answer(m._web_stick_layout(fileSize));
    },
    used: () => m._web_disk_used(),
    summary: () => answer(m._web_disk_summary()),
    list: () => answer(m._web_disk_list()),
    name(path) {
      putPath(path);
      return answer(m._web_disk_name());
    },
    read(path) {
      putPath(path);
      const length = m._web_disk_read();
      if (length < 0) return { error: text(-1) };
      const at = m._web_disk_bytes_data();
      return heap().slice(at, at + length);
    },
    // The reason why not, or null.
    write(path, bytes) {
      putPath(path);
      putBytes(bytes);
      return m._web_disk_write() === 0 ? null : text(-1);
    },
    make(kilobytes) {
      putPath('');
      return m._web_disk_make(kilobytes) < 0 ? { error: text(-1) } : this.bytes(m._web_disk_size());
    },
    // The first length bytes of the volume loaded last.
    bytes(length) {
      const at = m._web_disk_data();
      return heap().slice(at, at + Math.min(length, m._web_disk_size()));
    },
  };
}

// The sectors where after differs from before (after may be longer): [{offset, bytes}], runs
// of neighbouring sectors joined.
export function changedSectors(before, after) {
  const runs = [];
  for (let at = 0; at < after.length; at += SECTOR) {
    const end = Math.min(at + SECTOR, after.length);
    let differs = end > before.length;
    for (let i = at; !differs && i < end; ++i) differs = before[i] !== after[i];
    if (!differs) continue;
    const last = runs.at(-1);
    if (last && last.end === at) last.end = end;
    else runs.push({ start: at, end });
  }
  return runs.map(({ start, end }) => ({ offset: start, bytes: after.subarray(start, end) }));
}

// Writes only the runs into the file behind handle, at base on.
async function writeRuns(handle, base, runs) {
  await mayWrite(handle);
  const writable = await handle.createWritable({ keepExistingData: true });
  try {
    for (const { offset, bytes } of runs) await writable.write({ type: 'write', position: base + offset, data: bytes });
  } catch (error) {
    await writable.abort();
    throw error;
  }
  await writable.close();
}

// A disk: {id, name, source ({name, handle, file, stamp}: the file, a stick's floppies share it;
// null for a new disk), base and size (where its volume lies in it), metadata, floppy (its
// number on a stick, else null), formatted, opened, image (the volume as far as read), label,
// free, writable, why, others, isNew}. ask and confirm put questions; download(bytes, name) and
// pickSave(name) (a handle, or null without a picker) give bytes away.
export class Disks {
  constructor({ model, lib, ask, confirm, download, pickSave }) {
    Object.assign(this, { model, lib, ask, confirm, download, pickSave });
    this.calls = diskCalls(lib.module);
    this.nextId = 1;
  }

  named(disk, message) {
    return message.replaceAll(LIBRARY_NAME, disk.name);
  }

  // What a chosen file holds, the library's answer from its first sectors: {kind: 'volume',
  // size, metadata}, {kind: 'stick', stride, floppies}, {kind: 'damaged', error} (a boot
  // sector that is no volume's), {kind: 'none'} or {error}.
  async identify(file, first) {
    if (file.size < SECTOR) return { kind: 'none' };
    const kind = this.calls.kind(first ?? await readAt(file, 0, SECTOR), file.size);
    if (kind.kind !== 'stick') return kind;
    const sectors = await readEach(file, kind.probes, SECTOR);
    const layout = this.calls.layout(sectors, file.size);
    return layout.error || layout.kind ? layout : { kind: 'stick', ...layout };
  }

  // The disks of the chosen files: {loose (the other files), first (a disk's first arrangement
  // file), refused (lines for the alert), opened (sentences for the status line)}.
  async take(chosen) {
    const loose = [], refused = [], opened = [];
    let first = null;
    for (const choice of chosen) {
      const { file, handle = null } = choice;
      // A file that may be an arrangement file is read whole at once: one read, not two.
      const bytes = file.size <= SMALL ? await file.arrayBuffer().then((read) => new Uint8Array(read), () => null) : null;
      // One that cannot be read is the opening's to say.
      const found = bytes || file.size > SMALL ? await this.identify(file, bytes?.subarray(0, SECTOR)) : { kind: 'none' };
      if (found.kind === 'none') {
        loose.push(bytes ? { ...choice, bytes } : choice);
        continue;
      }
      if (found.kind === 'damaged') {
        refused.push(`${found.error.replaceAll(LIBRARY_NAME, file.name)}.`);
        continue;
      }
      if (found.error) {
        refused.push(`${file.name} cannot be opened: ${found.error}.`);
        continue;
      }
      const again = await this.openAlready(file, handle);
      if (again) {
        first ??= this.model.members(again)[0] ?? null;
        opened.push(`${file.name} is open already.`);
        continue;
      }
      const source = { name: file.name, handle, file, stamp: stampOf(file) };
      if (found.kind === 'volume') {
        if (found.size > LARGEST_IMAGE) {
          refused.push(`${file.name} cannot be opened: its volume is ${Math.round(found.size / 2 ** 20)} MB, and the page opens disks of up to ${LARGEST_IMAGE / 2 ** 20} MB.`);
          continue;
        }
        const disk = this.add({ name: file.name, source, base: 0, size: found.size, metadata: found.metadata, floppy: null });
        const done = await this.open(disk);
        first ??= done.first;
        refused.push(...done.refused);
        if (!done.refused.length || disk.opened) opened.push(this.sentence(disk));
        continue;
      }
      // A stick: each floppy a disk, listed from its metadata and read when it is opened.
      const disks = found.floppies.map((floppy, n) => this.add({
        name: `${file.name}@${n}`, source, base: floppy.at, size: floppy.size, metadata: floppy.metadata ?? 0, floppy: n,
      }));
      await this.summarize(disks.filter((disk) => disk.formatted));
      const formatted = disks.filter((disk) => disk.formatted).length;
      const floppies = `${disks.length} ${disks.length === 1 ? 'floppy' : 'floppies'}`;
      opened.push(`${file.name}: a stick of ${floppies}${formatted < disks.length ? ` (${disks.length - formatted} not formatted)` : ''}` +
        `, one every ${found.stride / 1024} KiB; open a floppy to see its files.`);
    }
    return { loose, first, refused, opened };
  }

  // A disk open from this file already: by its handle, else by its name and size.
  async openAlready(file, handle) {
    for (const disk of this.model.disks) {
      const source = disk.source;
      if (source && (handle && source.handle ? await handle.isSameEntry(source.handle)
        : !handle && !source.handle && source.name === file.name && source.file.size === file.size)) return disk;
    }
    return null;
  }

  add(fields) {
    const disk = {
      id: this.nextId++, formatted: fields.size > 0, opened: false, image: null, label: '', free: undefined,
      writable: true, why: '', others: 0, isNew: false, ...fields,
    };
    this.model.addDisk(disk);
    return disk;
  }

  // Each disk's label and free room, from its metadata alone.
  async summarize(disks) {
    for (let i = 0; i < disks.length; i += 64) {
      const some = disks.slice(i, i + 64);
      const metadata = await Promise.all(some.map((disk) => readAt(disk.source.file, disk.base, disk.metadata)));
      some.forEach((disk, j) => {
        this.calls.load(disk.size, metadata[j]);
        const summary = this.calls.summary();
        if (summary.error) {
          disk.writable = false;
          disk.why = this.named(disk, summary.error);
        } else {
          disk.label = summary.label.trim();
          disk.free = summary.free;
        }
      });
    }
    this.model.changedDisks();
  }

  // Reads the disk up to its last cluster in use and opens its arrangement files:
  // {first, refused}.
  async open(disk) {
    const refused = [];
    if (disk.opened) return { first: this.model.members(disk)[0] ?? null, refused };
    if (!disk.formatted) return { first: null, refused: [`${disk.name} is not formatted.`] };
    const file = disk.source.file;
    // A volume that the file cuts short is read as far as the file goes, and the library says so.
    const room = Math.min(disk.size, file.size - disk.base);
    const metadata = await readAt(file, disk.base, Math.min(disk.metadata, room));
    this.calls.load(room, metadata);
    const used = Math.min(this.calls.used(), room);
    let image = metadata;
    if (used > metadata.length) {
      image = new Uint8Array(used);
      image.set(metadata);
      image.set(await readAt(file, disk.base + metadata.length, used - metadata.length), metadata.length);
      this.calls.load(room, image);
    }
    const listing = this.calls.list();
    if (listing.error) {
      refused.push(`${this.named(disk, listing.error)}.`);
      this.model.removeDisk(disk);
      return { first: null, refused };
    }
    disk.image = image;
    disk.opened = true;
    this.took(disk, listing);
    for (const entry of listing.files) {
      const bytes = entry.damage ? null : this.calls.read(entry.path);
      // Reading one file leaves the volume in the library: the listing holds for the next.
      if (!(bytes instanceof Uint8Array) || !this.addMember(disk, entry.path, bytes)) disk.others += 1;
    }
    if (listing.damage.length > 0) refused.push(...listing.damage.map((line) => `${this.named(disk, line)}.`));
    this.model.changedDisks();
    return { first: this.model.members(disk)[0] ?? null, refused };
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

  // The volume in the library as the page holds it: its bytes read so far, its size.
  load(disk) {
    this.calls.load(disk.source ? Math.min(disk.size, disk.source.file.size - disk.base) : disk.image.length, disk.image);
  }

  // The changed files put into the volume, and what changed written: in place, to another file
  // (as) or downloaded. {saved, text, alert ('' clears it)}; a refusal writes nothing.
  async save(disk, { as = false } = {}) {
    const refuse = (text) => ({ saved: false, text, alert: text });
    if (!disk.opened && !disk.isNew) return { saved: false, text: `${disk.name} is not open: nothing to save.` };
    this.load(disk);
    const listing = this.calls.list();
    if (listing.error) return refuse(`Not saved: ${this.named(disk, listing.error)}.`);
    this.took(disk, listing);
    if (!disk.writable) return refuse(`Not saved: ${disk.why}. Nothing was written.`);
    const files = this.model.members(disk).map((file) => ({ file, bytes: file.bytes, version: file.version }));
    const writes = files.filter(({ file }) => this.model.changed(file));
    for (const { file, bytes } of writes) {
      const why = this.calls.write(file.inside, bytes);
      if (why) return refuse(`Not saved: ${this.named(disk, why)}. Nothing was written.`);
    }
    const image = this.calls.bytes(Math.max(disk.image.length, this.calls.used()));
    const runs = changedSectors(disk.image, image);
    let where;
    try {
      const source = disk.source;
      if (!as && source?.handle) {
        const now = await source.handle.getFile();
        if (changedSince(source.stamp, now)) {
          const answer = await askAboutTheirs(this.ask, source.name, now, source.saved);
          if (answer === 'theirs') return this.reread(disk, now);
          if (answer === 'as') return this.save(disk, { as: true });
          if (answer !== 'overwrite') return { saved: false, text: leftTheirs(source.name) };
        }
        await writeRuns(source.handle, disk.base, runs);
        source.file = await source.handle.getFile();
        source.stamp = stampOf(source.file);
        source.saved = true;
        where = `saved in place (${plural(runs.reduce((n, run) => n + run.bytes.length / SECTOR, 0), 'sector')} written)`;
      } else {
        const whole = await this.whole(disk, image);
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
    disk.image = image;
    disk.isNew = false;
    this.load(disk);
    this.took(disk, this.calls.list());
    for (const { file, bytes, version } of files) this.model.saved(file, { bytes, version, stamp: null });
    this.model.changedDisks();
    const what = writes.length === 0 ? 'no file changed' : writes.map(({ file }) => file.inside).join(', ');
    return { saved: true, text: `Disk ${disk.name} ${where} (${what}).`, alert: '' };
  }

  // The disk's whole volume (an image of its own: the whole file) with the page's bytes over it.
  async whole(disk, image) {
    if (disk.isNew || !disk.source) return image;
    const file = disk.source.file;
    const length = disk.floppy === null ? file.size : Math.min(disk.size, file.size - disk.base);
    const whole = await readAt(file, disk.base, length);
    whole.set(image.subarray(0, Math.min(image.length, whole.length)));
    return whole;
  }

  downloadName(disk) {
    if (disk.floppy === null) return disk.name;
    return `${disk.source.name.replace(/\.(img|ima|bin)$/i, '')}@${disk.floppy}.img`;
  }

  // The disk read again as its file now holds it, its files' changes dropped.
  async reread(disk, now) {
    for (const file of this.model.members(disk)) this.model.close(file);
    disk.source.file = now;
    disk.source.stamp = stampOf(now);
    Object.assign(disk, { opened: false, image: null, others: 0 });
    this.model.changedDisks();
    const done = await this.open(disk);
    return { saved: false, text: `${disk.name} opened again as the computer holds it; your changes are dropped (Undo cannot bring them back).`, first: done.first };
  }

  // A blank 1.44 MB disk named wanted (.img added where it has no image's ending).
  newDisk(wanted) {
    const plain = wanted.replace(/[\\/:*?"<>|]/g, '-');
    const image = this.calls.make(1440);
    if (image.error) return { error: image.error };
    const disk = this.add({ name: /\.(img|ima)$/i.test(plain) ? plain : `${plain}.img`, source: null, base: 0, size: image.length, metadata: 0, floppy: null });
    Object.assign(disk, { image, isNew: true, opened: true });
    this.load(disk);
    this.took(disk, this.calls.list());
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

  // A new, empty arrangement file on the disk: {file} or {error}. The name is the volume's to
  // judge: stored as DOS stores it, refused where a file already answers to it in any case.
  newMember(disk, wanted) {
    this.load(disk);
    const name = this.calls.name(wanted);
    if (name.error) return { error: `No file made: ${this.named(disk, name.error)}.` };
    const clash = this.model.members(disk).find((file) => this.calls.name(file.inside).stored === name.stored);
    if (name.exists || clash) return { error: `No file made: ${disk.name} holds ${clash?.inside ?? name.stored} already.` };
    if (name.problem) return { error: `No file made: ${name.stored} ${name.problem}.` };
    const bytes = this.lib.ops.newFile();
    const why = this.calls.write(name.stored, bytes);
    if (why) return { error: `No file made: ${this.named(disk, why)}.` };
    return { file: this.addMember(disk, name.stored, bytes, { isNew: true }) };
  }

  // Closes the disk and its files; false where the person keeps it. A stick's floppy that is
  // open goes back to being listed only; one that is not closes the whole stick.
  close(disk) {
    const floppy = disk.floppy !== null && disk.opened;
    const gone = floppy ? [disk] : this.model.disks.filter((other) => other === disk || (disk.source && other.source === disk.source));
    const what = floppy || gone.length === 1 ? `${disk.name} has` : `The stick ${disk.source.name} has floppies with`;
    if (gone.some((other) => this.model.diskChanged(other)) && !this.confirm(`${what} changes that are not saved. Close and drop them?`)) return false;
    if (!floppy) {
      for (const other of gone) this.model.removeDisk(other);
      return true;
    }
    for (const file of this.model.members(disk)) this.model.close(file);
    Object.assign(disk, { opened: false, image: null, others: 0 });
    this.model.changedDisks();
    return true;
  }
}
