// Disk images: an image opened or dropped (told by its boot sector, not its name) shows in the
// list of files as a disk with its arrangement files under it. Each of them is an open file of
// the model like a loose one (shown, edited, copied and moved across, undone), marked with its
// disk and its path inside; Save puts every changed file of the disk into the image, through the
// library's FAT volume (web/disk.cpp), and writes the image back in place where the page holds
// its handle, else downloads it whole under its name. New disk makes a blank 1.44 MB image.
import { h } from './view.js';
import { plural } from './model.js';
import { stampOf, writeTo } from './opening.js';

const encoder = new TextEncoder();
const decoder = new TextDecoder();
// The name that the library's messages give an image (web/disk.hpp), for the disk's own.
const LIBRARY_NAME = 'disk.img';
const SECTOR = 512;

// The library's calls over the one image it holds.
function diskCalls(m) {
  const heap = () => m.HEAPU8;
  const text = (length) => {
    const at = m._web_disk_answer();
    const end = length >= 0 ? at + length : heap().indexOf(0, at);
    return decoder.decode(heap().subarray(at, end));
  };
  const putPath = (path) => {
    const bytes = encoder.encode(path);
    heap().set(bytes, m._web_disk_path(bytes.length));
  };
  return {
    // The image's listing (web_disk_list's JSON), or {error} where it is no FAT volume.
    list(image) {
      heap().set(image, m._web_disk(image.length));
      const length = m._web_disk_list();
      return length < 0 ? { error: text(-1) } : JSON.parse(text(length));
    },
    // Of the image listed last: the file's bytes, or {error}.
    read(path) {
      putPath(path);
      const length = m._web_disk_read();
      if (length < 0) return { error: text(-1) };
      const at = m._web_disk_bytes_data();
      return heap().slice(at, at + length);
    },
    // Into the image listed last; the reason why not, or null.
    write(path, bytes) {
      putPath(path);
      heap().set(bytes, m._web_disk_bytes(bytes.length));
      return m._web_disk_write() === 0 ? null : text(-1);
    },
    make(kilobytes) {
      putPath('');
      return m._web_disk_make(kilobytes) < 0 ? { error: text(-1) } : this.image();
    },
    image() {
      const at = m._web_disk_data();
      return heap().slice(at, at + m._web_disk_size());
    },
  };
}

// A boot sector: a jump to its code, or the signature at its end. An arrangement file begins
// with its magic, never with either.
function bootSector(bytes) {
  return bytes.length >= SECTOR && (bytes[0] === 0xeb || bytes[0] === 0xe9 || (bytes[510] === 0x55 && bytes[511] === 0xaa));
}

const kilobytes = (bytes) => `${Math.floor(bytes / 1024)} KB`;

// Wires the disks into the page. model: the open files; lib: the library (lib.js); fileList:
// the list, whose rendering the disks join; show(file): shows an open file; closed(): after
// files were closed; refresh(): after a disk was saved; say and alert: the status line and the page's alert.
export function useDisks({ model, lib, fileList, show, closed, refresh, say, alert, askName, download }) {
  const calls = diskCalls(lib.module);
  const disks = [];
  let nextId = 1;
  const members = (disk) => model.files.filter((file) => file.disk === disk);
  const changed = (disk) => disk.isNew || members(disk).some((file) => model.changed(file));
  const named = (disk, message) => message.replace(LIBRARY_NAME, disk.name);

  // A refusal stays in the alert until the disk is saved.
  let refusing = false;
  function refuse(message) {
    refusing = true;
    alert(message);
    say(message);
    return { saved: false, text: message };
  }

  // An arrangement file of the disk as an open file, behind the disk's others in the list.
  function addMember(disk, inside, bytes, { isNew = false } = {}) {
    const listed = model.listed(bytes);
    if (!listed) return null;
    const last = members(disk).at(-1);
    const file = model.add({ name: inside.split('/').at(-1), path: `${disk.name}/${inside}`, bytes, isNew, listed });
    Object.assign(file, { disk, inside });
    if (last) {
      model.files.splice(model.files.indexOf(file), 1);
      model.files.splice(model.files.indexOf(last) + 1, 0, file);
      model.relabel();
    }
    return file;
  }

  // Takes the images out of the chosen files: {loose, first, refused, opened}, loose the
  // others, first the first arrangement file of a disk, refused the messages of images that
  // cannot be read, opened the disks' sentences.
  async function open(chosen) {
    const loose = [], refused = [], opened = [];
    let first = null;
    for (const choice of chosen) {
      const { file, handle = null } = choice;
      if (file.size < SECTOR || file.size % SECTOR !== 0 || file.size > 2 ** 28 ||
          !bootSector(new Uint8Array(await file.slice(0, SECTOR).arrayBuffer()))) {
        loose.push(choice);
        continue;
      }
      const image = new Uint8Array(await file.arrayBuffer());
      const listing = calls.list(image);
      if (listing.error) {
        refused.push(`${listing.error.replace(LIBRARY_NAME, file.name)}.`);
        continue;
      }
      let disk = null;
      for (const other of disks) {
        if (handle && other.handle ? await handle.isSameEntry(other.handle) : !handle && !other.handle && other.name === file.name) disk = other;
      }
      if (disk) {
        first ??= members(disk)[0] ?? null;
        opened.push(`${disk.name} is open already.`);
        continue;
      }
      disk = { id: nextId++, name: file.name, handle, stamp: stampOf(file), image, isNew: false, others: 0 };
      disks.push(disk);
      took(disk, listing);
      for (const entry of listing.files) {
        const bytes = entry.damage ? null : calls.read(entry.path);
        if (!(bytes instanceof Uint8Array) || !addMember(disk, entry.path, bytes)) disk.others += 1;
        // Reading one file left the image in the library: the listing holds for the next.
      }
      first ??= members(disk)[0] ?? null;
      if (listing.damage.length > 0) refused.push(...listing.damage.map((line) => `${named(disk, line)}.`));
      const count = members(disk).length;
      opened.push(`${disk.name}: a disk with ${plural(count, 'arrangement file')}${disk.others ? ` and ${plural(disk.others, 'other file')}` : ''}.`);
    }
    return { loose, first, refused, opened };
  }

  // What the disk's listing tells: its label, free room and whether it can be written.
  function took(disk, listing) {
    Object.assign(disk, { label: listing.label.trim(), free: listing.free, writable: listing.writable, why: named(disk, listing.why) });
  }

  // Puts the changed files into the image and writes it: in place, to another file (as), or as
  // a download. {saved, text}; a refusal in the alert, and nothing written.
  async function save(disk, { as = false } = {}) {
    const listing = calls.list(disk.image);
    if (listing.error) return refuse(`Not saved: ${named(disk, listing.error)}.`);
    took(disk, listing);
    if (!disk.writable) return refuse(`Not saved: ${disk.why}. Nothing was written.`);
    const files = members(disk).map((file) => ({ file, bytes: file.bytes, version: file.version }));
    const writes = files.filter(({ file }) => model.changed(file));
    for (const { file, bytes } of writes) {
      const why = calls.write(file.inside, bytes);
      if (why) return refuse(`Not saved: ${named(disk, why)}. Nothing was written.`);
    }
    const image = calls.image();
    let where;
    try {
      if (as && 'showSaveFilePicker' in window) {
        disk.handle = await window.showSaveFilePicker({ suggestedName: disk.name });
        disk.name = disk.handle.name;
        disk.stamp = await writeTo(disk.handle, image);
        where = `saved as ${disk.name}; Save now writes to it`;
      } else if (disk.handle && !as) {
        const now = await disk.handle.getFile();
        if (disk.stamp && (now.size !== disk.stamp.size || now.lastModified !== disk.stamp.lastModified) &&
            !confirm(`${disk.name} was changed by another program after the page opened it. Write over that change?`)) {
          return { saved: false, text: `Not saved: ${disk.name} was changed on the computer, and you chose to leave it.` };
        }
        disk.stamp = await writeTo(disk.handle, image);
        where = 'saved in place';
      } else {
        download(image, disk.name, 'application/octet-stream');
        where = `downloaded whole as “${disk.name}” into the browser's downloads (the browser may add a number to the name); the disk you opened is not changed`;
      }
    } catch (error) {
      if (error.name === 'AbortError') return { saved: false, text: '' };
      return refuse(`Not saved: ${disk.name} could not be written (${error.message}).`);
    }
    disk.image = image;
    disk.isNew = false;
    took(disk, calls.list(image));
    for (const { file, bytes, version } of files) model.saved(file, { bytes, version, stamp: null });
    for (const file of members(disk)) file.path = `${disk.name}/${file.inside}`;
    model.relabel();
    const what = writes.length === 0 ? 'no file changed' : writes.map(({ file }) => file.inside).join(', ');
    const text = `Disk ${disk.name} ${where} (${what}).`;
    if (refusing) alert('');
    refusing = false;
    refresh();
    return { saved: true, text };
  }

  async function newDisk() {
    const taken = new Set(disks.map((disk) => disk.name.toLowerCase()));
    let n = 1;
    while (taken.has(`disk-${n}.img`)) ++n;
    const wanted = await askName('A name for the new disk (a blank 1.44 MB floppy):', `disk-${n}.img`);
    if (!wanted) return;
    const plain = wanted.replace(/[\\/:*?"<>|]/g, '-');
    const image = calls.make(1440);
    if (image.error) return refuse(image.error);
    const disk = { id: nextId++, name: /\.(img|ima)$/i.test(plain) ? plain : `${plain}.img`, handle: null, stamp: null, image, isNew: true, others: 0 };
    took(disk, calls.list(image));
    disks.push(disk);
    fileList.render(null);
    say(`${disk.name} is a new blank disk: add a file to it (New file on disk), copy slots into that, then Save.`);
  }

  // A new, empty arrangement file on the disk, its name checked by the library on a copy.
  async function newMember(disk) {
    const wanted = await askName(`A name for the new file on ${disk.name} (8 letters at most, as SET.ARR):`, 'SET.ARR');
    if (!wanted) return;
    const inside = wanted.toUpperCase();
    if (members(disk).some((file) => file.inside === inside)) return refuse(`${disk.name} holds ${inside} already.`);
    const bytes = lib.ops.newFile();
    calls.list(disk.image);
    const why = calls.write(inside, bytes);
    if (why) return refuse(`No file made: ${named(disk, why)}.`);
    const file = addMember(disk, inside, bytes, { isNew: true });
    show(file);
    say(`${inside} is a new file on ${disk.name}: copy slots into it, then Save.`);
  }

  function close(disk) {
    if (changed(disk) && !confirm(`${disk.name} has changes that are not saved. Close the disk and drop them?`)) return;
    for (const file of members(disk)) model.close(file);
    disks.splice(disks.indexOf(disk), 1);
    closed();
    say(`Closed the disk ${disk.name}.`);
  }

  // The list of files as the page renders it, with each disk's files moved under it.
  const render = fileList.render.bind(fileList);
  fileList.render = (current) => {
    render(current);
    if (disks.length === 0) return;
    document.getElementById('files-view').hidden = false;
    for (const disk of disks) {
      const items = members(disk).map((file) => fileList.list.querySelector(`li[data-id="${file.id}"]`)).filter(Boolean);
      const free = disk.free !== undefined ? `, ${kilobytes(disk.free)} free` : '';
      const state = `${plural(items.length, 'arrangement file')}${disk.others ? `, ${disk.others} other` : ''}${free}` +
        `${disk.writable ? '' : ', cannot be written'}${changed(disk) ? ', changed' : ''}`;
      const row = h('li', { class: `disk${changed(disk) ? ' changed' : ''}`, dataset: { disk: disk.id }, title: disk.why || disk.name },
        h('div', { class: 'disk-head' },
          h('span', { class: 'disk-name' }, `Disk ${disk.name}`, disk.label ? ` “${disk.label}”` : ''),
          h('span', { class: 'file-state' }, state),
          h('button', { type: 'button', class: 'disk-new', onclick: () => newMember(disk) }, 'New file on disk'),
          h('button', { type: 'button', class: 'disk-save', onclick: async () => say((await save(disk)).text) }, 'Save disk'),
          h('button', { type: 'button', class: 'file-close', 'aria-label': `Close the disk ${disk.name}`, title: `Close the disk ${disk.name}`, onclick: () => close(disk) }, '✕')),
        h('ul', { class: 'disk-files', 'aria-label': `Files on ${disk.name}` }, items));
      // Loose files first, then the disks, each with its own files.
      fileList.list.append(row);
    }
  };

  model.saveDisk = save;
  document.getElementById('new-disk')?.addEventListener('click', newDisk);
  return { open, disks, save };
}
