// The open files' model and the library filter under Node, without a browser: the page's own
// WebAssembly library on files that make_fixture writes, against arrtool's bytes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadLibrary } from '../../build-web/site/lib.js';
import { OpenFiles, labels } from '../../build-web/site/model.js';
import { Disks } from '../../build-web/site/disks.js';
import { csvField } from '../../build-web/site/csv.js';
import { arrtool, copyOf, fixture, makeFixture, site } from './support.mjs';

const lib = await loadLibrary({ wasmBinary: readFileSync(join(site, 'arrweb.wasm')) });
const bytesOf = (path) => new Uint8Array(readFileSync(path));
const open = (model, path, place = {}) => model.add({ name: path.split('/').at(-1), path: place.path, bytes: bytesOf(path), ...place });

test('files of one name are told apart by the shortest part of their paths', () => {
  assert.deepEqual(labels(['dance.arr', 'stick2/dance.arr', 'gig.arr']), ['dance.arr', 'stick2/dance.arr', 'gig.arr']);
  assert.deepEqual(labels(['a/set.arr', 'b/set.arr', 'x/a/gig.arr', 'y/a/gig.arr']),
    ['a/set.arr', 'b/set.arr', 'x/a/gig.arr', 'y/a/gig.arr']);
  assert.deepEqual(labels(['set.arr', 'set.arr']), ['set.arr', 'set.arr (2)']);
  const model = new OpenFiles(lib);
  const demo = fixture('demo.arr', 'demo');
  open(model, demo, { path: 'a/set.arr', name: 'set.arr' });
  open(model, demo, { path: 'b/set.arr', name: 'set.arr' });
  assert.deepEqual(model.files.map((file) => file.label), ['a/set.arr', 'b/set.arr']);
});

test('a file chosen again without a handle is the open one only with the same path and bytes', async () => {
  const model = new OpenFiles(lib);
  const demo = fixture('demo.arr', 'demo');
  const file = open(model, demo, { path: 'demo.arr' });
  assert.equal(await model.find({ path: 'demo.arr', bytes: bytesOf(demo) }), file);
  assert.equal(await model.find({ path: 'demo.arr', bytes: bytesOf(fixture('plain-3.arr', 'plain', '3')) }), null);
  assert.equal(await model.find({ path: 'b/demo.arr', bytes: bytesOf(demo) }), null);
});

test('paste puts slots in before the slot, Shift over it, on the end behind the last; undo and redo', () => {
  const model = new OpenFiles(lib);
  const demo = fixture('demo.arr', 'demo');
  const plain = fixture('plain-3.arr', 'plain', '3');
  const a = open(model, demo);
  const b = open(model, plain);
  model.copy(a, [0, 1], false);
  assert.ifError(model.paste(b, 1).error);
  const before = copyOf(plain);
  // In before A12: added behind the last, then moved there.
  arrtool('copy', demo, 'A11-A12', before);
  arrtool('move', before, '4-5', 'A12');
  assert.deepEqual(b.bytes, bytesOf(before));
  assert.ifError(model.paste(b, 0, { replace: true }).error);
  arrtool('copy', demo, 'A11-A12', before, 'A11');
  assert.deepEqual(b.bytes, bytesOf(before));
  assert.ifError(model.paste(b, b.count).error);
  arrtool('copy', demo, 'A11-A12', before);
  assert.deepEqual(b.bytes, bytesOf(before));
  assert.ok(model.changed(b));
  assert.equal(model.step(false).what, 'A11, A12 of demo.arr copied to plain-3.arr, added at the end');
  model.step(false);
  model.step(false);
  assert.deepEqual(b.bytes, bytesOf(plain));
  assert.ok(!model.changed(b));
  model.step(true);
  assert.equal(b.count, 5);
  assert.deepEqual(model.steps().map((step) => step.done), [false, false, true]);
});

test('a cut pasted within a file moves; into another file moves across, one step', () => {
  const model = new OpenFiles(lib);
  const demo = fixture('demo.arr', 'demo');
  const a = open(model, demo);
  const b = model.newFile('set.arr');
  assert.equal(b.count, 0);
  assert.ok(!model.changed(b) || b.isNew);
  assert.equal(model.changedSlots(b).size, 0);
  model.copy(a, [3], true);
  assert.ifError(model.paste(a, 1).error);
  const moved = copyOf(demo);
  arrtool('move', moved, 'A14', 'A12');
  assert.deepEqual(a.bytes, bytesOf(moved));
  assert.equal(model.clipboard, null);
  model.copy(a, [0], true);
  assert.ifError(model.paste(b, 0).error);
  assert.equal(a.count, 3);
  assert.equal(b.count, 1);
  model.step(false);
  assert.equal(a.count, 4);
  assert.equal(b.count, 0);
});

test('a set collected from rows of several files equals arrtool copy of them in order', () => {
  const model = new OpenFiles(lib);
  const demo = fixture('demo.arr', 'demo');
  const plain = fixture('plain-70.arr', 'plain', '70');
  const a = open(model, demo);
  const b = open(model, plain);
  const set = model.newFile('gig.arr');
  const entries = [{ file: b, index: 40 }, { file: a, index: 2 }, { file: b, index: 3 }];
  assert.ifError(model.collect(entries, set).error);
  const gig = join(copyOf(demo), '..', 'gig.arr');
  arrtool('new', gig);
  arrtool('copy', plain, '41', gig);
  arrtool('copy', demo, 'A13', gig);
  arrtool('copy', plain, 'A14', gig);
  assert.deepEqual(set.bytes, bytesOf(gig));
  assert.deepEqual([...model.changedSlots(set)], [0, 1, 2]);
});

test('the filter: words in any column, a column\'s term as arrtool find has it (the library\'s grammar)', () => {
  // Three arrangements in two files: gigs/dance.arr holds Slow Dance and Song 1, old/set.arr
  // Song 10.
  const dance = copyOf(fixture('plain-2.arr', 'plain', '2'), 'dance.arr');
  arrtool('set', dance, 'A11', 'name=Slow Dance', 'style=P11', 'tempo=72', 'split=C4');
  arrtool('set', dance, 'A12', 'name=Song 1', 'style=P12', 'tempo=60', 'split=C4');
  const set = copyOf(fixture('plain-1.arr', 'plain', '1'), 'set.arr');
  arrtool('set', set, 'A11', 'name=Song 10', 'style=P11', 'tempo=81', 'split=F#3');
  const model = new OpenFiles(lib);
  open(model, dance, { path: 'gigs/dance.arr' });
  open(model, set, { path: 'old/set.arr' });
  const all = [[model.files[0], 0, 'Slow Dance'], [model.files[0], 1, 'Song 1'], [model.files[1], 0, 'Song 10']];
  const names = (text) => {
    const query = model.matching(text);
    assert.ifError(query.error);
    return all.filter(([file, index]) => query.has(file, index)).map(([, , name]) => name);
  };
  const cases = [
    ['', ['Slow Dance', 'Song 1', 'Song 10']],
    ['tempo:60-80', ['Slow Dance', 'Song 1']],
    ['tempo:60-80 style:p11', ['Slow Dance']],
    ['style:p1', ['Slow Dance', 'Song 1', 'Song 10']], // a style family by its prefix
    ['style:p11 style:p12', ['Slow Dance', 'Song 1', 'Song 10']], // a column twice means either
    ['tempo:81', ['Song 10']],
    ['tempo:70-', ['Slow Dance', 'Song 10']],
    ['tempo:-70', ['Song 1']],
    ['name:"song 1"', ['Song 1', 'Song 10']],
    ['"slow dance"', ['Slow Dance']],
    ['song 1', ['Song 1', 'Song 10']], // each word anywhere
    ['split:f#3', ['Song 10']],
    ['file:old', ['Song 10']],
    ['file:dance slow', ['Slow Dance']],
  ];
  for (const [text, expected] of cases) assert.deepEqual(names(text), expected, text);
  assert.match(model.matching('tempo:fast').error, /fast/);
  assert.match(model.matching('tempo:90-80').error, /80|90/);
});

test('CSV cells as arrtool writes them: formulas defused, quotes and line breaks quoted', () => {
  const cells = ['=1+2', '@SUM(', '-3', '+x', '\tTab', 'a,b', 'say "hi"', 'Pop Ballad', 120, 'C-1'];
  assert.deepEqual(cells.map(csvField),
    ["'=1+2", "'@SUM(", "'-3", "'+x", "'\tTab", '"a,b"', '"say ""hi"""', 'Pop Ballad', '120', 'C-1']);
});

// Which records the page lets a person change: the library's answer, record by record, and
// the setter refusing the same ones (e editable, n shown but not changed, x not readable).
test('the records the page may change, and only those: whole files, records behind the header', () => {
  const folder = join(copyOf(fixture('demo.arr', 'demo')), '..', 'samples');
  makeFixture('samples', folder);
  const tempo = lib.fields.findIndex((field) => field.name === 'tempo');
  const cases = [
    ['demo.arr', 'eeee', true],
    ['size-odd.arr', 'eee', true],
    ['size-wraps-to-1.arr', 'e', true],
    ['cut-at-record.arr', 'nnx', false],
    ['cut-in-record.arr', 'nxx', false],
    ['random-tail.arr', 'nx', false],
    ['table-in-header.arr', 'n', false],
    ['header-only.arr', 'xxx', false],
  ];
  for (const [name, expected, whole] of cases) {
    const model = new OpenFiles(lib);
    const file = open(model, join(folder, name));
    const seen = [...Array(file.count).keys()].map((i) => {
      const record = model.record(file, i);
      return record === null ? 'x' : record.editable ? 'e' : 'n';
    }).join('');
    assert.equal(seen, expected, name);
    assert.equal(model.whole(file), whole, name);
    const set = model.set(file, 0, lib.fields[tempo] && { id: tempo }, -1, '100', () => 'tempo set');
    assert.equal(!set.error, expected[0] === 'e', `${name}: ${set.error}`);
  }
});

// A disk's new file is named as the volume names it: a name that a file already answers to in
// any case is refused, and said; a name the volume cannot store is refused with its reason.
test('a new file on a disk: the volume\'s own name match, any case', async () => {
  const image = join(copyOf(fixture('demo.arr', 'demo')), '..', 'names.img');
  arrtool('mkimage', image);
  const set = fixture('plain-64.arr', 'plain', '64');
  const mcopy = spawnSync('mcopy', ['-i', image, set, '::Set.arr'], { encoding: 'utf8' });
  if (mcopy.error?.code === 'ENOENT') arrtool('put', set, `${image}::SET.ARR`);
  else assert.equal(mcopy.status, 0, mcopy.stderr);
  const model = new OpenFiles(lib);
  const disks = new Disks({ model, lib, ask: async () => null, confirm: () => true, download: () => {}, pickSave: async () => null });
  const blob = new Blob([readFileSync(image)]);
  const taken = await disks.take([{ file: Object.assign(blob, { name: 'names.img', lastModified: 1 }), path: 'names.img' }]);
  assert.deepEqual(taken.refused, []);
  const [disk] = model.disks;
  assert.equal(model.members(disk)[0].count, 64);
  for (const typed of ['SET.ARR', 'set.arr', 'Set.Arr']) {
    assert.match((await disks.newMember(disk, typed)).error, /^No file made: names\.img holds S[Ee][Tt]\.[Aa][Rr][Rr] already\.$/, typed);
  }
  assert.match((await disks.newMember(disk, 'TOO-LONG-NAME.ARR')).error, /^No file made: /);
  const made = await disks.newMember(disk, 'gig.arr');
  assert.equal(made.file?.inside, 'GIG.ARR');
  assert.match((await disks.newMember(disk, 'Gig.arr')).error, /holds GIG\.ARR already/);
  assert.equal(model.members(disk)[0].count, 64, 'the file already there was replaced');
});

// A stick as an emulator holds it: floppies at a stride, each listed with its label, some not
// formatted, a stale boot sector at the other stride outvoted; a floppy read only when opened.
test('sticks: the layout from the boot sectors at every slot, each floppy a disk', async () => {
  const folder = join(copyOf(fixture('demo.arr', 'demo')), '..', 'sticks');
  mkdirSync(folder);
  let made = 0;
  const floppy = (n, label) => {
    const path = join(folder, `f${n}-${++made}.img`);
    arrtool('mkimage', path, '--label', label);
    return readFileSync(path);
  };
  const gig = join(folder, 'gig.img');
  arrtool('mkimage', gig, '--label', 'GIG');
  arrtool('put', fixture('demo.arr', 'demo'), `${gig}::GIG.ARR`);
  const layout = (stride, slots) => {
    const bytes = Buffer.alloc(stride * slots.length);
    slots.forEach((slot, n) => slot && slot.copy(bytes, n * stride));
    return bytes;
  };
  const K = 1024;
  const stale = layout(1600 * K, [floppy(0, 'A'), floppy(1, 'B'), readFileSync(gig)]);
  floppy(9, 'OLD').copy(stale, 1536 * K, 0, 512); // the boot sector left from a stick's earlier layout
  const cases = [
    ['three at 1536 KiB', layout(1536 * K, [floppy(0, 'A'), null, readFileSync(gig)]), ['A', null, 'GIG']],
    ['three at 1600 KiB over a stale one', stale, ['A', 'B', 'GIG']],
  ];
  for (const [what, bytes, labels] of cases) {
    const path = join(folder, 'stick.img');
    writeFileSync(path, bytes);
    const model = new OpenFiles(lib);
    const disks = new Disks({ model, lib, ask: async () => null, confirm: () => true, download: () => {}, pickSave: async () => null });
    const blob = new Blob([readFileSync(path)]);
    await disks.take([{ file: Object.assign(blob, { name: 'stick.img', lastModified: 1 }), path: 'stick.img' }]);
    assert.deepEqual(model.disks.map((disk) => (disk.formatted ? disk.label : null)), labels, what);
    assert.deepEqual(model.disks.map((disk) => disk.name), ['stick.img@0', 'stick.img@1', 'stick.img@2'], what);
    assert.equal(model.files.length, 0, `${what}: a floppy read before it was opened`);
    const { first } = await disks.open(model.disks[2]);
    assert.equal(first.name, 'GIG.ARR', what);
    assert.deepEqual(first.bytes, new Uint8Array(readFileSync(fixture('demo.arr', 'demo'))), what);
    // Closed, an open floppy is listed again unread; an unread one takes the stick with it.
    assert.ok(disks.close(model.disks[2]));
    assert.deepEqual([model.disks.length, model.files.length, model.disks[2].opened], [3, 0, false], what);
    assert.ok(disks.close(model.disks[0]));
    assert.equal(model.disks.length, 0, what);
  }
});

// Slot labels are the library's (position_label), as arrtool names the places: above 128
// arrangements a label that names more than one place gives way to the position from 1.
test('slot labels as arrtool list gives them, in files of 4, 128, 200 and 300 arrangements', () => {
  for (const count of [4, 128, 200, 300]) {
    const path = fixture(`plain-${count}.arr`, 'plain', String(count));
    const slots = arrtool('list', '--json', path).trim().split('\n').map((line) => JSON.parse(line).slot);
    const model = new OpenFiles(lib);
    const file = open(model, path);
    assert.deepEqual(model.rows(file).map((row) => row[0]), slots, `${count}: the rows`);
    assert.deepEqual(slots.map((_, i) => model.slotLabel(i, file)), slots, `${count}: the labels`);
    assert.equal(model.record(file, count - 1).label, slots.at(-1), `${count}: the record's`);
  }
  const file = open(new OpenFiles(lib), fixture('plain-200.arr', 'plain', '200'));
  assert.equal(lib.slotLabel(128, file.count), '129');
  assert.equal(lib.slotLabel(127, file.count), 'B88');
});
