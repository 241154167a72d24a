// The page as a librarian that never confuses files nor overwrites another's work: two files
// of one name, a file changed on the disk while open, the filter against arrtool find,
// duplicates against arrtool dupes, pasting that never replaces without the replacing key, the
// slot shown after a paste over it and its undo as a fresh look shows it, and a long-press drag
// on a phone.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { arrtool, copyOf, fixture, makeFixture, openFiles, pageBytes, session, waitReady } from './support.mjs';

const web = session();

const slot = (page, index) => page.locator(`#slots button.slot >> nth=${index}`);

// Files of the browser's private file system, in folders: {'a/set.arr': bytes, ...}.
async function privateFiles(page, files) {
  await page.evaluate(async (entries) => {
    const root = await navigator.storage.getDirectory();
    for (const [path, content] of entries) {
      let folder = root;
      const parts = path.split('/');
      for (const part of parts.slice(0, -1)) folder = await folder.getDirectoryHandle(part, { create: true });
      const writable = await (await folder.getFileHandle(parts.at(-1), { create: true })).createWritable();
      await writable.write(new Uint8Array(content));
      await writable.close();
    }
  }, Object.entries(files).map(([path, bytes]) => [path, [...bytes]]));
}
const readPrivate = async (page, path) => Buffer.from(await page.evaluate(async (parts) => {
  let folder = await navigator.storage.getDirectory();
  for (const part of parts.slice(0, -1)) folder = await folder.getDirectoryHandle(part);
  return [...new Uint8Array(await (await (await folder.getFileHandle(parts.at(-1))).getFile()).arrayBuffer())];
}, path.split('/')));
// Opens folders (or files) of the private file system as a drop would.
const openPrivate = (page, ...paths) => page.evaluate(async (list) => {
  const root = await navigator.storage.getDirectory();
  const handles = [];
  for (const path of list) {
    const parts = path.split('/');
    let folder = root;
    for (const part of parts.slice(0, -1)) folder = await folder.getDirectoryHandle(part);
    const last = parts.at(-1);
    handles.push(await folder.getDirectoryHandle(last).catch(() => folder.getFileHandle(last)));
  }
  await window.arrPage.openHandles(handles);
}, paths);

async function setTempo(page, text) {
  await page.getByLabel('Tempo', { exact: true }).fill(text);
  await page.getByLabel('Tempo', { exact: true }).press('Enter');
}

test('two files of one name from two folders: both open, told apart, each saved to its own', async () => {
  const page = await web.open();
  const demo = readFileSync(fixture('demo.arr', 'demo'));
  const plain = readFileSync(fixture('plain-3.arr', 'plain', '3'));
  await privateFiles(page, { 'a/set.arr': demo, 'b/set.arr': plain });
  await openPrivate(page, 'a', 'b');
  await waitReady(page, 'set.arr');
  assert.deepEqual(await page.$$eval('#files .file-pick', (names) => names.map((n) => n.textContent)), ['a/set.arr', 'b/set.arr']);
  // The same file again: gone to, not opened twice.
  await openPrivate(page, 'b/set.arr');
  assert.equal(await page.$$eval('#files li', (items) => items.length), 2);
  assert.equal(await page.textContent('#file-title'), 'b/set.arr');
  await setTempo(page, '99');
  await page.click('#save');
  await page.waitForFunction(() => /^Saved b\/set\.arr/.test(document.getElementById('status').textContent));
  await page.click('#files .file-pick:text-is("a/set.arr")');
  await setTempo(page, '101');
  await page.click('#save');
  await page.waitForFunction(() => /^Saved a\/set\.arr/.test(document.getElementById('status').textContent));
  const expect = (bytes, tempo) => {
    const changed = Buffer.from(bytes);
    changed[changed.readInt32LE(16) + changed.readInt32LE(20) + 14] = tempo - 30; // A11's tempo byte
    return changed;
  };
  assert.deepEqual(await readPrivate(page, 'a/set.arr'), expect(demo, 101));
  assert.deepEqual(await readPrivate(page, 'b/set.arr'), expect(plain, 99));
});

test('a file changed on the disk after it was opened: Save asks, and keeping theirs writes nothing', async () => {
  const page = await web.open();
  const demo = readFileSync(fixture('demo.arr', 'demo'));
  const five = readFileSync(fixture('plain-5.arr', 'plain', '5'));
  await privateFiles(page, { 'c.arr': demo });
  await openPrivate(page, 'c.arr');
  await waitReady(page, 'c.arr');
  await slot(page, 0).click();
  await page.keyboard.press('Delete');
  // Another program writes five arrangements into it.
  await privateFiles(page, { 'c.arr': five });
  await page.click('#save');
  await page.waitForSelector('#question');
  assert.match(await page.textContent('#question-text'), /c\.arr was changed on the disk after the page opened it/);
  await page.click('#question button:text-is("Keep theirs (open it again)")');
  await page.waitForFunction(() => /opened again as the disk holds it/.test(document.getElementById('status').textContent));
  assert.deepEqual(await readPrivate(page, 'c.arr'), five);
  assert.deepEqual(await pageBytes(page, 'c.arr'), five);
  // Dismissed, nothing is written either; overwriting is asked for by name.
  await slot(page, 0).click();
  await page.keyboard.press('Delete');
  await privateFiles(page, { 'c.arr': demo });
  await page.click('#save');
  await page.waitForSelector('#question');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => /^Not saved: c\.arr was changed on the disk/.test(document.getElementById('status').textContent));
  assert.deepEqual(await readPrivate(page, 'c.arr'), demo);
  await page.click('#save');
  await page.waitForSelector('#question');
  await page.click('#question button:text-is("Overwrite theirs")');
  await page.waitForFunction(() => /^Saved c\.arr/.test(document.getElementById('status').textContent));
  const four = copyOf(fixture('plain-5.arr', 'plain', '5'));
  arrtool('delete', four, 'A11');
  assert.deepEqual(await readPrivate(page, 'c.arr'), readFileSync(four));
});

// arrtool find's rows (file and slot) for these options, on files of one folder.
function found(folder, ...options) {
  const csv = arrtool('find', '--csv', ...options, folder).trim().split('\r\n').slice(1);
  return csv.filter(Boolean).map((line) => {
    const [path, , slotLabel] = line.split(',');
    return `${path.split('/').at(-1)} ${slotLabel}`;
  }).sort();
}

test('the library filter answers as arrtool find does; duplicates as arrtool dupes finds them', async () => {
  const page = await web.open({ viewport: { width: 1280, height: 6000 } });
  const made = mkdtempSync(join(tmpdir(), 'arrdump-collection-'));
  makeFixture('collection', made, '3', '40');
  const folder = join(made, '0');
  const paths = readdirSync(folder).sort().map((name) => join(folder, name));
  await openFiles(page, paths);
  await page.click('#tab-library');
  const rows = async (text) => {
    await page.fill('#library-filter', text);
    return (await page.$$eval('#library-table tbody tr:not(.spacer)', (trs) =>
      trs.map((tr) => `${tr.dataset.file} ${tr.children[1].querySelector('button').textContent}`))).sort();
  };
  const style = arrtool('find', '--csv', '--tempo', '60-100', folder).split('\r\n')[1].split(',')[5];
  const cases = [
    ['tempo:60-80', ['--tempo', '60-80']],
    [`tempo:60-100 style:${style.toLowerCase()}`, ['--tempo', '60-100', '--style', style]],
    ['name:"song 1"', ['--name', 'song 1']],
  ];
  for (const [text, options] of cases) {
    const expected = found(folder, ...options);
    assert.ok(expected.length > 0, text);
    assert.deepEqual(await rows(text), expected, text);
  }
  // file: narrows to one file, as find given that file alone.
  assert.deepEqual(await rows('file:1.arr tempo:70-90'), found(join(folder, '1.arr'), '--tempo', '70-90'));
  // Each word anywhere: "song 1" matches more than the phrase.
  assert.ok((await rows('song 1')).length > (await rows('"song 1"')).length);

  // Duplicates: a copy of one file with a name changed, in the library beside it.
  const twin = copyOf(paths[0], 'twin.arr');
  arrtool('rename', twin, 'A12', 'Renamed');
  await page.click('#tab-file');
  await openFiles(page, [twin]);
  await page.click('#tab-library');
  await page.fill('#library-filter', '');
  await page.check('#library-dupes');
  const groups = arrtool('dupes', paths[0], twin).trim().split('\n\n');
  assert.match(await page.textContent('#library-count'), new RegExp(`in ${groups.length} groups of duplicates`));
  assert.equal(await page.$$eval('#library-table tbody tr:not(.spacer)', (trs) => trs.length),
    groups.reduce((n, group) => n + group.split('\n').length, 0));
});

test('Ctrl+End then Ctrl+V adds at the end; Ctrl+V on a slot puts in before it; only Shift replaces', async () => {
  const page = await web.open();
  const sixteen = fixture('plain-16.arr', 'plain', '16');
  await openFiles(page, [sixteen]);
  await slot(page, 0).click();
  await page.keyboard.press('Control+c');
  await page.keyboard.press('End'); // the row's end: A18, not the End cell
  assert.equal(await page.evaluate(() => document.activeElement.querySelector('.slot-label')?.textContent), 'A18');
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Control+v');
  const expected = copyOf(sixteen);
  arrtool('copy', sixteen, 'A11', expected);
  assert.deepEqual(await pageBytes(page, 'plain-16.arr'), readFileSync(expected));
  await slot(page, 1).click();
  await page.keyboard.press('Control+v');
  arrtool('copy', sixteen, 'A11', expected);
  arrtool('move', expected, '18', 'A12');
  assert.deepEqual(await pageBytes(page, 'plain-16.arr'), readFileSync(expected));
  await slot(page, 3).click();
  await page.keyboard.press('Control+Shift+v');
  arrtool('copy', sixteen, 'A11', expected, 'A14');
  assert.deepEqual(await pageBytes(page, 'plain-16.arr'), readFileSync(expected));
  assert.match(await page.textContent('#status'), /put over A14/);
});

// What the arrangement view shows: its text, its controls' values and the keyboard's shading.
const shown = (page) => page.$eval('#arrangement', (section) => ({
  text: section.innerText,
  values: [...section.querySelectorAll('input, select')].map((control) => (control.type === 'checkbox' ? control.checked : control.value)),
  faders: [...section.querySelectorAll('input[type="range"]')].map((fader) => fader.max),
  keyboard: [section.querySelector('.keyboard svg').getAttribute('aria-label'),
    ...[...section.querySelectorAll('.keyboard rect')].map((key) => key.getAttribute('class'))],
}));

test('a paste over the slot shown, its undo and redo: the slot and its arrangement as a fresh look shows them, the focus on the slot', async () => {
  const page = await web.open();
  await openFiles(page, [fixture('demo.arr', 'demo')]);
  // A13 over A12: another name, split, volume of 255 and every fact.
  await slot(page, 2).click();
  await page.keyboard.press('Control+c');
  await slot(page, 1).click();
  const before = await shown(page);
  // [key, the name A12 then holds, whether it is marked changed]
  const cases = [['Control+Shift+v', 'Latin', true], ['Control+z', 'Jazz Club', false], ['Control+Shift+z', 'Latin', true]];
  for (const [key, name, changed] of cases) {
    await page.keyboard.press(key);
    assert.equal(await page.evaluate(() => document.activeElement.querySelector('.slot-label')?.textContent), 'A12', `focus after ${key}`);
    assert.equal(await slot(page, 1).locator('.slot-name').textContent(), name, key);
    assert.equal(await slot(page, 1).evaluate((button) => button.classList.contains('changed')), changed, key);
    const after = await shown(page);
    assert.match(after.text, new RegExp(`^A12 ${name}`), key);
    await slot(page, 0).click();
    await slot(page, 1).click();
    assert.deepEqual(after, await shown(page), `the arrangement after ${key}`);
  }
  assert.notDeepEqual(await shown(page), before);
});

test('at 390x844 with touch: the slots on the first screen, a long-press drag reorders', async () => {
  const page = await web.open({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2 });
  const demo = fixture('demo.arr', 'demo');
  const others = ['3', '5', '64', '70', '100'].map((n) => fixture(`plain-${n}.arr`, 'plain', n));
  await openFiles(page, [demo, ...others]);
  const box = async (index) => (await slot(page, index).boundingBox());
  assert.ok((await box(0)).y + (await box(0)).height < 844, 'the first slot on the first screen');
  // Held still, then moved onto A14 and let go: A11 moves there.
  const pages = await page.evaluate(() => history.length);
  const cdp = await page.context().newCDPSession(page);
  const from = await box(0), to = await box(3);
  const point = (b) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point(from)] });
  await page.waitForTimeout(700);
  for (let step = 1; step <= 5; ++step) {
    const x = point(from).x + (point(to).x - point(from).x) * step / 5;
    const y = point(from).y + (point(to).y - point(from).y) * step / 5;
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x, y }] });
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await page.waitForFunction(() => /A11 moved to A14/.test(document.getElementById('status').textContent));
  const moved = copyOf(demo);
  arrtool('move', moved, 'A11', 'A14');
  assert.deepEqual(await pageBytes(page, 'demo.arr'), readFileSync(moved));
  assert.equal(await page.evaluate(() => history.length), pages, 'no page left');
});

test('the smaller faults: hints in capitals, G#9 refused, the status says why, the focus back after a rename, a new file unmarked, the steps', async () => {
  const page = await web.open();
  const demo = fixture('demo.arr', 'demo');
  await openFiles(page, [demo]);
  const hint = async (label) => page.locator(`#${await page.getByLabel(label, { exact: true }).getAttribute('aria-describedby')}`).textContent();
  assert.match(await hint('Style'), /^P11 to P68, U1 to U4, C1 to C4, D11 to D68\./);
  assert.match(await page.locator('.strip >> nth=0').locator('.hint >> nth=0').textContent(), /^A11 to D88, Dr1 to Dr8/);
  await setTempo(page, '132');
  assert.match(await page.textContent('#status'), /A11: tempo set to 132/);
  // A refused text: the status line says so and why, and nothing changes.
  await page.getByLabel('Split', { exact: true }).fill('G#9');
  await page.getByLabel('Split', { exact: true }).press('Enter');
  assert.match(await page.textContent('#status'), /^Split not set: the highest split point is G9\./);
  await page.getByLabel('Split', { exact: true }).press('Escape');
  // Renamed, the focus is on the slot again.
  await page.getByLabel('Name', { exact: true }).fill('Opener');
  await page.getByLabel('Name', { exact: true }).press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.querySelector('.slot-label')?.textContent), 'A11');
  await page.keyboard.press('Delete');
  // The steps: back to the first of the three.
  await page.click('#steps-button');
  assert.deepEqual(await page.$$eval('#steps button', (buttons) => buttons.map((b) => b.textContent)),
    ['As opened (undo everything)', 'A11: tempo set to 132', 'A11 renamed to Opener', 'A11 deleted from demo.arr']);
  await page.click('#steps button:text-is("A11: tempo set to 132")');
  const expected = readFileSync(demo);
  expected[expected.readInt32LE(16) + expected.readInt32LE(20) + 14] = 132 - 30;
  assert.deepEqual(await pageBytes(page, 'demo.arr'), expected);
  // A new file: named first, its slots unmarked until something changes.
  await slot(page, 0).click();
  await page.keyboard.press('Control+c');
  await page.click('#new-file');
  await page.fill('#question-name', 'Tonight');
  await page.keyboard.press('Enter');
  await waitReady(page, 'Tonight.arr');
  assert.match(await page.textContent('#file-summary'), /new, not saved/);
  await page.click('#slots button.slot.end');
  await page.keyboard.press('Control+v');
  assert.equal(await page.$$eval('#slots .slot.changed', (slots) => slots.length), 1);
});

test('a new file on a fresh page is shown and ready, though no file was chosen before', async () => {
  const page = await web.open();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.click('#new-file');
  await page.fill('#question-name', 'First');
  await page.keyboard.press('Enter');
  await waitReady(page, 'First.arr');
  assert.deepEqual(errors, []);
});
