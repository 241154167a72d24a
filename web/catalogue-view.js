// The Catalogue view: the collection as `arrtool catalog` recorded it, every arrangement with
// every place it lives and when each was last seen, searched as `arrtool where` searches it
// (catalogue.js). The files, disks and sticks open in the page are added to it as they open,
// and Save catalogue writes it back through its handle, or downloads it. Loaded, with its
// styles and SQLite, when the view is first shown.
import { Catalogue, timeText } from './catalogue.js';
import { changedSince, stampOf } from './model.js';
import { download, writeTo } from './opening.js';
import { h } from './view.js';

const SHOWN = 300; // rows laid out at most: a search narrows a larger catalogue
const pickerTypes = [{ description: 'Catalogue', accept: { 'application/vnd.sqlite3': ['.sqlite', '.sqlite3', '.db'] } }];

export class CatalogueView {
  constructor(panel, { model, say }) {
    this.model = model;
    this.say = say;
    this.catalogue = null;
    this.name = '';
    this.handle = null;
    this.unsaved = 0; // files added since it was opened or saved
    this.added = []; // what was recorded since then, to record again into a file changed meanwhile
    this.stamp = null; // the handle's file's size and time when it was opened or saved
    this.recorded = new WeakMap(); // an open file: the bytes last recorded of it
    this.queue = Promise.resolve();
    document.head.append(h('link', { rel: 'stylesheet', href: 'catalogue.css' }));
    const input = h('input', {
      type: 'file', id: 'catalogue-file', accept: '.sqlite,.sqlite3,.db', class: 'visually-hidden', tabindex: '-1',
      'aria-label': 'Catalogue file', onchange: () => input.files[0] && this.later(() => this.openFile(input.files[0], null)),
    });
    this.filter = h('input', {
      type: 'search', id: 'catalogue-filter', autocomplete: 'off', spellcheck: 'false',
      'aria-describedby': 'catalogue-count catalogue-help', disabled: true,
      oninput: () => this.render(),
    });
    this.state = h('p', { id: 'catalogue-state', 'aria-live': 'polite' });
    this.count = h('p', { id: 'catalogue-count', 'aria-live': 'polite' });
    this.saveButton = h('button', { type: 'button', id: 'catalogue-save', disabled: true, onclick: () => this.save() }, 'Save catalogue');
    this.rows = h('tbody');
    panel.append(
      h('h2', { class: 'visually-hidden' }, 'Catalogue'),
      h('div', { class: 'catalogue-head' },
        h('button', { type: 'button', id: 'catalogue-open', class: 'primary', onclick: () => this.choose(input) }, 'Open catalogue…'),
        h('button', { type: 'button', id: 'catalogue-new', onclick: () => this.later(() => this.openBytes(null, 'catalog.sqlite', null)) }, 'New catalogue'),
        this.saveButton, input, this.state),
      this.body = h('div', { class: 'catalogue-body', hidden: true }, h('div', { class: 'library-head' },
        h('p', { class: 'library-filter' }, h('label', { for: 'catalogue-filter' }, 'Search'), this.filter),
        this.count),
      h('p', { class: 'library-help', id: 'catalogue-help' },
        'A word or ', h('code', {}, 'name:"slow dance"'), ' finds names, ', h('code', {}, 'style:p1'), ' a style or its family, ',
        h('code', {}, 'tempo:60-80'), ' tempos; several names, styles or tempos: any of them. The same search as ',
        h('code', {}, 'arrtool where'), '.'),
      h('div', { class: 'library-scroller', tabindex: '0', role: 'region', 'aria-label': 'Every arrangement in the catalogue, with its places' },
        h('table', { id: 'catalogue-table', class: 'catalogue' },
          h('thead', {}, h('tr', {}, ...['Name', 'Style', 'Tempo', 'Split', 'Where it lives'].map((title) => h('th', { scope: 'col' }, title)))),
          this.rows))));
    this.describe();
    model.subscribe((change) => {
      if (this.catalogue && (change.files || change.disks)) this.later(() => this.addOpen());
    });
    window.addEventListener('beforeunload', (event) => {
      if (this.unsaved > 0) event.preventDefault();
    });
    // For tests and tools.
    window.arrCatalogue = {
      search: (text) => this.catalogue?.search(text) ?? null,
      openHandle: (handle) => this.later(async () => this.openFile(await handle.getFile(), handle)),
      settled: () => this.queue,
    };
  }

  show() {
    if (this.catalogue) this.render();
  }

  // One task after another: opening, adding and saving never overlap.
  later(task) {
    this.queue = this.queue.then(task).catch((error) => {
      this.say(`The catalogue could not be opened or written: ${error.message}`);
      this.describe();
    });
    return this.queue;
  }

  async choose(input) {
    if (!('showOpenFilePicker' in window)) return input.click();
    let handle;
    try {
      [handle] = await window.showOpenFilePicker({ types: pickerTypes });
    } catch {
      return; // dismissed
    }
    await this.later(async () => this.openFile(await handle.getFile(), handle));
  }

  async openFile(file, handle) {
    if (await this.openBytes(new Uint8Array(await file.arrayBuffer()), file.name, handle)) this.stamp = stampOf(file);
  }

  async openBytes(bytes, name, handle) {
    if (this.unsaved > 0 && !confirm(`${this.name} has ${this.unsaved} added files that are not saved. Drop them?`)) return;
    this.state.textContent = `Opening ${name}…`;
    const opened = await Catalogue.open(bytes);
    if (opened.error) {
      this.say(`${name} ${opened.error}.`);
      this.describe();
      return;
    }
    this.catalogue?.close();
    Object.assign(this, { catalogue: opened, name, handle, unsaved: 0, recorded: new WeakMap(), added: [], stamp: null });
    this.filter.disabled = false;
    this.body.hidden = false;
    this.saveButton.disabled = false;
    await this.addOpen();
    this.say(bytes ? `Opened the catalogue ${name}.` : `${name} is a new catalogue: the files you open are added to it; Save catalogue keeps it.`);
    this.render();
    return true;
  }

  // Every open file that holds its saved bytes, recorded where the catalogue has not its bytes yet.
  async addOpen() {
    const entries = [];
    const firsts = new Map(); // a disk's source: its first 64 KiB
    for (const file of this.model.files) {
      if (file.isNew || this.model.changed(file) || this.recorded.get(file) === file.bytes) continue;
      const entry = file.disk ? await this.onDisk(file, firsts) : loose(file);
      if (!entry) continue;
      entries.push(entry);
      this.recorded.set(file, file.bytes);
    }
    if (entries.length === 0) return;
    const added = this.catalogue.record(entries);
    this.added.push(...entries);
    if (added === 0) return this.describe();
    this.unsaved += added;
    this.say(`Added ${added} ${added === 1 ? 'file' : 'files'} to the catalogue ${this.name}. Save catalogue to keep them.`);
    this.render();
  }

  async onDisk(file, firsts) {
    const { disk } = file;
    const { source } = disk;
    if (disk.isNew || !source?.file) return null;
    if (!firsts.has(source)) firsts.set(source, new Uint8Array(await source.file.slice(0, 65536).arrayBuffer()));
    const stick = disk.floppy !== null;
    // A source's label is that of its first formatted floppy.
    const first = this.model.disks.filter((d) => d.source === source && d.formatted && d.label !== undefined)
      .sort((a, b) => (a.floppy ?? 0) - (b.floppy ?? 0))[0];
    const address = stick ? `@${disk.floppy}` : '';
    return {
      source: { path: source.name, kind: stick ? 'stick' : 'image', label: first?.label ?? disk.label ?? '', first: firsts.get(source) },
      volume: { address, image: '', floppy: stick ? disk.floppy : null, label: disk.label ?? '', size: source.file.size },
      address: `${address}::${file.inside}`, bytes: file.bytes, mtime: 0,
    };
  }

  async save() {
    if (!this.catalogue) return;
    await this.later(async () => {
      if (this.handle) {
        // Another program (a scan by arrtool, say) changed it since: what the page added goes
        // into the file as it is now, so that neither loses anything.
        const now = await this.handle.getFile();
        let merged = '';
        if (changedSince(this.stamp, now)) {
          const theirs = await Catalogue.open(new Uint8Array(await now.arrayBuffer()));
          if (theirs.error) {
            this.say(`Not saved: ${this.name} was changed by another program and now ${theirs.error}.`);
            return;
          }
          theirs.record(this.added);
          this.catalogue.close();
          this.catalogue = theirs;
          merged = ' It had been changed by another program since it was opened: the files added here went into it as it is now.';
          this.render();
        }
        this.stamp = await writeTo(this.handle, this.catalogue.bytes());
        this.say(`Saved the catalogue ${this.name}.${merged}`);
      } else {
        const bytes = this.catalogue.bytes();
        download(bytes, this.name, 'application/vnd.sqlite3');
        this.say(`The catalogue was downloaded as ${this.name} (the browser may add a number to the name).`);
      }
      this.unsaved = 0;
      this.added = [];
      this.describe();
    });
  }

  describe() {
    if (!this.catalogue) {
      this.state.textContent = 'No catalogue open. Open the file that arrtool catalog made (catalog.sqlite), or start a new one: every file you open here is added to it.';
      this.count.textContent = '';
      return;
    }
    const { arrangements, files, sources } = this.catalogue.counts();
    const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;
    this.state.textContent = `${this.name}: ${plural(arrangements, 'arrangement', 'arrangements')} in ` +
      `${plural(files, 'file', 'files')} from ${plural(sources, 'place', 'places')}` +
      (this.unsaved > 0 ? `; ${plural(this.unsaved, 'file', 'files')} added, not saved.` : '.');
  }

  render() {
    if (!this.catalogue) return;
    this.describe();
    const found = this.catalogue.search(this.filter.value);
    this.filter.setCustomValidity(found.error ?? '');
    if (found.error) {
      this.count.textContent = found.error;
      return;
    }
    const places = found.reduce((sum, row) => sum + row.places.length, 0);
    this.count.textContent = `${found.length} ${found.length === 1 ? 'arrangement' : 'arrangements'} in ${places} ${places === 1 ? 'place' : 'places'}` +
      (found.length > SHOWN ? `; the first ${SHOWN} shown: search to narrow them` : '');
    this.rows.replaceChildren(...found.slice(0, SHOWN).map(row));
  }
}

// An open file not on a disk: a source of its own, under the path the browser gave it.
function loose(file) {
  return {
    source: { path: file.path, kind: 'file', label: '', first: file.bytes },
    volume: null, address: '', bytes: file.bytes, mtime: (file.stamp?.lastModified ?? 0) * 1e6,
  };
}

function row(found) {
  const names = [...new Set(found.places.map((place) => place.name))];
  return h('tr', {},
    h('td', { class: 'name' }, names.join('\n')),
    h('td', {}, found.style),
    h('td', { class: 'number' }, String(found.tempo)),
    h('td', {}, found.split),
    h('td', { class: 'places' }, h('ul', {}, ...found.places.map((place) => h('li', { class: place.gone ? 'gone' : null },
      h('span', { class: 'where-path' }, place.path), ' ', h('span', { class: 'where-slot' }, place.slot),
      names.length > 1 ? h('span', { class: 'where-name' }, ` “${place.name}”`) : null,
      h('span', { class: 'where-seen' }, place.gone ? ` gone since ${timeText(place.last_seen)}` : ` seen ${timeText(place.last_seen)}`))))));
}
