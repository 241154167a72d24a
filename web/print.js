// The printed page: a listing of the shown file for the music stand, every arrangement with
// its slot, name, style, tempo and split, and its tracks' programs, volumes and pans. It is made
// when the page is printed, as it may run to hundreds of pages.
import { h } from './view.js';
import { printSetList } from './set-list.js';

const PARTS = ['DRUM', 'PERC', 'BASS', 'ACC1', 'ACC2', 'ACC3', 'KBD1', 'KBD2'];

export function printListing(section, file, listed) {
  if (!file || !listed) {
    section.replaceChildren();
    return;
  }
  const rows = listed.rows;
  section.replaceChildren(
    h('h2', {}, file.name),
    h('p', {}, `${rows.length} arrangement${rows.length === 1 ? '' : 's'}. Each track: program, volume, pan.`),
    h('table', { class: 'listing' },
      h('thead', {}, h('tr', {},
        ['Slot', 'Name', 'Style', 'Tempo', 'Split', ...PARTS].map((label) => h('th', { scope: 'col' }, label)))),
      h('tbody', {}, rows.map(([slot, name, style, tempo, split, state, ...tracks]) => h('tr', {},
        h('th', { scope: 'row' }, slot),
        h('td', { class: 'name' }, name ?? ''),
        ...(state === 1
          ? [h('td', { colspan: 3 + PARTS.length }, 'no record: the file ends before it')]
          : [h('td', {}, style), h('td', {}, String(tempo)), h('td', {}, split),
            ...tracks.map(([program, volume, pan]) => h('td', { class: 'track' },
              h('span', {}, program), ' ', h('span', {}, String(volume)), ' ', h('span', {}, pan)))]))))));
}

// Where a file lies, as the musician dials it: "floppy 12 TONIGHT" on a stick, "disk
// GIGS.img TONIGHT" on an image; empty for a loose file. where: the model's where(file).
export function placeText({ disk, floppy, label }) {
  const named = label ? ` ${label}` : '';
  if (floppy !== null && floppy !== undefined) return `floppy ${floppy}${named}`;
  if (disk) return `disk ${disk}${named}`;
  return '';
}

// Print list (every arrangement with its tracks, also when the browser's own print is chosen)
// and Print set list; neither does anything with no file shown.
export function listenForPrint({ lib, model, current, say }) {
  const section = document.getElementById('print-listing');
  const body = document.body;
  window.addEventListener('beforeprint', () => {
    if (current() && !body.classList.contains('set-list')) printListing(section, current(), lib.list(current().bytes, true));
  });
  document.getElementById('print').addEventListener('click', () => {
    if (!current()) return say?.('Open a file to print its listing.');
    printListing(section, current(), lib.list(current().bytes, true));
    window.print();
  });
  document.getElementById('print-set').addEventListener('click', () => {
    const file = current();
    if (!file) return say?.('Open a file, or build a set, to print its set list.');
    printSetList(section, file, model.rows(file), placeText(model.where(file)));
    body.classList.add('set-list');
    window.print();
  });
  window.addEventListener('afterprint', () => {
    body.classList.remove('set-list');
    section.style.removeProperty('--set-type');
    section.style.removeProperty('--set-row');
  });
}
