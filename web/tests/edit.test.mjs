// Changing values with the instrument's texts and saving: the saved file is the opened one with
// only the changed fields' bytes changed, as the fixture writer and arrdump confirm.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  arr2json, arrdump, copyOf, downloaded, dumpText, fixture, makeFixture, openFile, samples, session, sha256,
  waitReady,
} from './support.mjs';

const web = session();

const strip = (page, part) => page.locator('.strip', { has: page.locator('legend', { hasText: part }) });

// Types text into a field and commits it as a person does, with Enter.
async function enter(field, text) {
  await field.fill(text);
  await field.press('Enter');
}

test('a tempo and a pan changed and saved: the fixture writer\'s file for those values', async () => {
  const page = await web.open();
  await openFile(page, fixture('demo.arr', 'demo'));
  await enter(page.getByLabel('Tempo', { exact: true }), '140');
  await enter(strip(page, 'BASS').getByLabel('Pan', { exact: true }), 'L07');
  const saved = await downloaded(page, () => page.click('#save'));
  assert.deepEqual(saved, readFileSync(fixture('edited-demo.arr', 'edited-demo', '140', '8')));
  // The pane follows the change: the dump of the saved file.
  await waitReady(page, 'demo.arr');
  const path = join(tmpdir(), 'demo.arr');
  writeFileSync(path, saved);
  assert.equal(await dumpText(page), arrdump(path).out);
});

test('every field a person edits: only its bytes change, and arrdump reads the new values', async () => {
  const page = await web.open();
  const opened = readFileSync(fixture('demo.arr', 'demo'));
  await openFile(page, fixture('demo.arr', 'demo'));
  await page.click('#slots button >> nth=1'); // A12, Jazz Club
  await enter(page.getByLabel('Name', { exact: true }), 'Bossa');
  await enter(page.getByLabel('Style', { exact: true }), 'U3');
  await enter(page.getByLabel('Split', { exact: true }), 'F#3');
  const acc2 = strip(page, 'ACC2');
  await enter(acc2.getByLabel('Program', { exact: true }), 'Dr5');
  await acc2.getByLabel('Volume', { exact: true }).fill('33');
  await acc2.getByLabel('Mute', { exact: true }).check();
  await acc2.getByLabel('Output', { exact: true }).selectOption('EXT');
  // The name shows in the grid and the heading at once.
  assert.equal(await page.textContent('#slots button >> nth=1 >> .slot-name'), 'Bossa');
  assert.equal(await page.textContent('#arrangement-title'), 'A12 Bossa');

  const saved = await downloaded(page, () => page.click('#save'));
  assert.equal(saved.length, opened.length);
  const changed = [...saved.keys()].filter((i) => saved[i] !== opened[i]);
  const names = 32, records = names + 4 * 10, second = records + 131;
  assert.ok(changed.every((i) => (i >= names + 10 && i < names + 20) || (i >= second && i < second + 131)),
    `bytes changed outside A12's name and record: ${changed}`);
  const path = join(tmpdir(), 'edited.arr');
  writeFileSync(path, saved);
  const dump = arrdump(path).out;
  // A name is written padded with blanks to ten characters, as the instrument writes its own.
  for (const line of ['  A12  Bossa     ', 'ARRANGMENT   A12  Bossa     \nSTYLE: U3\n', 'SPLIT: F#3\n',
    'ACC2: Dr5   V033 R01    C=5  D=0 OCT=0 wrap-around=16     MUTE  output=EXT\n']) {
    assert.ok(dump.includes(line), `arrdump shows ${JSON.stringify(line)}`);
  }
  // A11 and the rest of A12 are as they were.
  assert.equal(dump.replace(/\nARRANGMENT   A12[^]*?(?=\nARRANGMENT)/, ''),
    arrdump(fixture('demo.arr', 'demo')).out.replace('ZEVA ARRANGEMENT file demo.arr', 'ZEVA ARRANGEMENT file edited.arr')
      .replace('  A12   Jazz Club', '  A12  Bossa     ').replace(/\nARRANGMENT   A12[^]*?(?=\nARRANGMENT)/, ''));
});

test('texts as a musician types them: any case, flats, L5, blanks around; the rest refused with the reason', async () => {
  const page = await web.open();
  await openFile(page, fixture('demo.arr', 'demo'));
  const field = (label) => page.getByLabel(label, { exact: true });
  const program = strip(page, 'BASS').getByLabel('Program', { exact: true });
  const pan = strip(page, 'BASS').getByLabel('Pan', { exact: true });
  // [field, typed, refused]
  const cases = [
    [program, 'A21', false], [program, 'a21', false], [program, 'dr8', false], [program, ' b11 ', false],
    [program, 'A9', true], [program, 'E11', true],
    [pan, 'L5', false], [pan, 'r7', false], [pan, 'cnt', false], [pan, 'L16', true], [pan, 'X1', true],
    [field('Tempo'), ' 120', false], [field('Tempo'), '285', false], [field('Tempo'), '29', true], [field('Tempo'), 'fast', true],
    [field('Split'), 'c4', false], [field('Split'), 'Db4', false], [field('Split'), 'bb2', false], [field('Split'), 'H4', false],
    [field('Split'), 'B4', true], [field('Split'), 'Cb4', true], [field('Split'), 'E#4', true],
    [field('Style'), 'p11', false], [field('Style'), 'u2', false], [field('Style'), 'P69', true],
    [field('Name'), 'Ten chars!', false], [field('Name'), '  Bossa  ', false],
    [field('Name'), 'Eleven char', true], [field('Name'), 'Café', true], [field('Name'), 'Tab\there', true], [field('Name'), '   ', true],
  ];
  for (const [input, text, refused] of cases) {
    await input.fill(text);
    assert.equal(await input.getAttribute('aria-invalid'), String(refused), JSON.stringify(text));
    await input.press('Escape');
  }
  // A refused name says why.
  await field('Name').fill('Café');
  const hint = await page.textContent(`#${await field('Name').getAttribute('aria-describedby')}`);
  assert.match(hint, /only letters, digits, blanks and the signs of plain ASCII/);
  await field('Name').press('Escape');

  // Set, they are written as the instrument shows them, and shown so.
  await enter(field('Tempo'), ' 0140 ');
  assert.equal(await field('Tempo').inputValue(), '140');
  assert.match(await page.textContent('#status'), /A11: tempo set to 140\./);
  await enter(field('Split'), 'db4');
  assert.equal(await field('Split').inputValue(), 'C#4');
  await enter(pan, 'l5');
  assert.equal(await pan.inputValue(), 'L05');
  await enter(program, 'dr2');
  const saved = await downloaded(page, () => page.click('#save'));
  const path = join(tmpdir(), 'typed.arr');
  writeFileSync(path, saved);
  const dump = arrdump(path).out;
  for (const line of ['TEMPO: 140\n', 'SPLIT: C#4\n', 'BASS: Dr2   V110 L05']) assert.ok(dump.includes(line), line);
});

test('Save while a field shows a text it refused: nothing is written, and the field is named', async () => {
  const page = await web.open();
  await openFile(page, fixture('demo.arr', 'demo'));
  await enter(page.getByLabel('Tempo', { exact: true }), '99');
  await downloaded(page, () => page.click('#save'));
  const tempo = page.getByLabel('Tempo', { exact: true });
  await tempo.fill('fast');
  await tempo.press('Tab');
  assert.equal(await tempo.getAttribute('aria-invalid'), 'true');
  let downloads = 0;
  page.on('download', () => ++downloads);
  await page.click('#save');
  assert.match(await page.textContent('#status'), /Not saved: the Tempo field of A11 shows “fast”, which it cannot take/);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.field), 'tempo');
  const program = strip(page, 'ACC1').getByLabel('Program', { exact: true });
  await tempo.press('Escape');
  await program.fill('X99');
  await page.keyboard.press('Control+s');
  assert.match(await page.textContent('#status'), /Not saved: the ACC1 Program field of A11 shows “X99”/);
  await page.waitForTimeout(300);
  assert.equal(downloads, 0);
});

test('the slot grid by keyboard: arrows, Home and End move, Enter opens', async () => {
  const page = await web.open();
  await openFile(page, fixture('plain-70.arr', 'plain', '70'));
  // The grid is one stop in the tab order, at the chosen slot.
  await page.focus('#bank');
  const focusedLabel = () => page.evaluate(() => document.activeElement.closest('.slot')?.querySelector('.slot-label').textContent);
  for (let i = 0; i < 6 && (await focusedLabel()) !== 'A11'; ++i) await page.keyboard.press('Tab');
  assert.equal(await focusedLabel(), 'A11');
  const moves = [['ArrowRight', 'A12'], ['ArrowDown', 'A22'], ['End', 'A28'], ['ArrowLeft', 'A27'],
    ['Home', 'A21'], ['ArrowUp', 'A11'], ['ArrowUp', 'A11'], ['End', 'A18'], ['PageDown', 'A88'], ['PageUp', 'A18']];
  for (const [key, label] of moves) {
    await page.keyboard.press(key);
    assert.equal(await focusedLabel(), label, `after ${key}`);
  }
  await page.keyboard.press('Enter');
  assert.equal(await page.textContent('#arrangement-title'), 'A18 Arr 7');
  // Ctrl+End: the End cell behind the last arrangement, in the last bank.
  await page.keyboard.press('Control+End');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Endadd here');
  assert.equal(await page.inputValue('#bank'), '1');
  await page.keyboard.press('Control+Home');
  assert.equal(await focusedLabel(), 'B11');
  await page.selectOption('#bank', '0');
  // The second bank, B11 on.
  await page.focus('#bank');
  await page.selectOption('#bank', '1');
  assert.deepEqual(await page.$$eval('#slots .slot-label', (labels) => labels.map((l) => l.textContent)),
    ['B11', 'B12', 'B13', 'B14', 'B15', 'B16']);
  await page.keyboard.press('Tab');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Space');
  assert.equal(await page.textContent('#arrangement-title'), 'B12 Arr 65');
  // Focus is visible.
  const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.notEqual(outline, 'none');
});

test('Download JSON: arr2json\'s document, of the file as it was opened or as it was changed', async () => {
  const page = await web.open();
  const names = ['demo', 'cut-in-record', 'offset-negative', 'more-than-64-names', 'random-tail'];
  for (const path of names.map((name) => samples().find((s) => s.name === `${name}.arr`).path)) {
    await openFile(page, path);
    assert.deepEqual(await downloaded(page, () => page.click('#download-json')), arr2json(path), path);
  }
  // The largest, by hash, and its name.
  const largest = fixture('largest.arr', 'largest');
  await openFile(page, largest);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download-json')]);
  assert.equal(download.suggestedFilename(), 'largest.json');
  assert.equal(sha256(readFileSync(await download.path())), sha256(arr2json(largest)));
  // A changed file: the document of the bytes that Save gives.
  await openFile(page, fixture('demo.arr', 'demo'));
  await enter(page.getByLabel('Tempo', { exact: true }), '99');
  const saved = await downloaded(page, () => page.click('#save'));
  const path = join(tmpdir(), 'demo.arr');
  writeFileSync(path, saved);
  assert.deepEqual(await downloaded(page, () => page.click('#download-json')), arr2json(path));
});

// The File view offers no control of a record the library will not change (a file cut short,
// a name table in the header), and every control of one it will.
test('the fields of a record the page may not change are shown and cannot be used', async () => {
  const page = await web.open();
  const folder = join(copyOf(fixture('demo.arr', 'demo')), '..', 'samples');
  makeFixture('samples', folder);
  const cases = [['demo.arr', true], ['cut-at-record.arr', false], ['table-in-header.arr', false], ['random-tail.arr', false]];
  for (const [name, editable] of cases) {
    await page.setInputFiles('#file', join(folder, name));
    await waitReady(page, name);
    const controls = await page.$$eval('#arrangement input, #arrangement select', (all) => all.map((control) => control.disabled));
    assert.ok(controls.length > 20, `${name}: ${controls.length} controls`);
    assert.deepEqual([...new Set(controls)], [!editable], name);
  }
});
