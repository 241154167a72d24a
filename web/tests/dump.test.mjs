// The dump pane and the alert hold exactly what arrdump prints, for the bundled example, every
// file of the fixture writer's catalogue and the largest file the format allows (its download,
// and the lines in view wherever the pane is scrolled).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  alertText, arrdump, build, copyOf, downloaded, dumpText, fixture, openFile, root, samples, session,
  sha256, waitReady,
} from './support.mjs';

const web = session();

test('the demo: examples/demo.txt, the header line naming the file as the page knows it', async () => {
  const page = await web.open();
  await openFile(page, join(root, 'examples/demo.arr'));
  const expected = readFileSync(join(root, 'examples/demo.txt'), 'latin1')
    .replace('ZEVA ARRANGEMENT file examples/demo.arr\n', 'ZEVA ARRANGEMENT file demo.arr\n');
  assert.equal(await dumpText(page), expected);
  assert.equal(await alertText(page), '');
  assert.equal(await page.isVisible('[role="alert"]'), false);
});

test('every catalogue file: the pane is arrdump\'s standard output, the alert its error line', async (t) => {
  const page = await web.open();
  for (const sample of samples()) {
    await openFile(page, sample.path);
    const expected = arrdump(sample.path);
    const where = `${sample.name}`;
    assert.equal(await dumpText(page), expected.out, where);
    assert.equal(await alertText(page), expected.err.replace(/\n$/, ''), where);
    assert.equal(await page.isVisible('[role="alert"]'), expected.err !== '', where);
    // A file that is not an arrangement file shows the message and nothing else.
    const shown = expected.out !== '';
    assert.equal(await page.isVisible('#file-view'), shown, where);
    assert.equal(await page.isVisible('#dump-view'), shown, where);
  }
  t.diagnostic(`${samples().length} catalogue files compared`);
});

test('a cut-short file: the alert, the names and the record that could be read', async () => {
  const page = await web.open();
  const path = samples().find((s) => s.name === 'cut-in-record.arr').path;
  await openFile(page, path);
  assert.equal(await alertText(page), 'cut-in-record.arr is truncated: 1 of 3 arrangements read');
  assert.equal(await dumpText(page), arrdump(path).out);
  assert.deepEqual(await page.$$eval('#slots .slot-name', (names) => names.map((n) => n.textContent)),
    ['Arr 0', 'Arr 1', 'Arr 2']);
  assert.equal(await page.textContent('#arrangement-title'), 'A11 Arr 0');
  await page.click('#slots button >> nth=1');
  assert.equal(await page.textContent('#arrangement-title'), 'A12');
  assert.match(await page.textContent('#arrangement'), /cannot be read: the file ends before it/);
});

test('a damaged file: the alert, and the lines of the dump before the damage', async () => {
  const page = await web.open();
  const path = samples().find((s) => s.name === 'offset-negative.arr').path;
  await openFile(page, path);
  assert.equal(await alertText(page),
    'offset-negative.arr is damaged: the name table at offset -1 cannot be reached');
  assert.equal(await dumpText(page), '\nZEVA ARRANGEMENT file offset-negative.arr\n\n3 ARRANGEMENT NAMES: \n');
  assert.deepEqual(await page.$$eval('#slots .slot-name', (names) => names.map((n) => n.textContent)),
    ['unreadable', 'unreadable', 'unreadable']);
  assert.match(await page.textContent('#arrangement'), /name table, which it follows, cannot be reached/);
});

test('a file that is no arrangement file: the message and nothing else', async () => {
  const page = await web.open();
  await openFile(page, fixture('demo.arr', 'demo'));
  await openFile(page, samples().find((s) => s.name === 'wrong-magic.arr').path);
  assert.equal(await alertText(page), 'wrong-magic.arr is not a ZEVA arr file');
  assert.equal(await dumpText(page), '');
  // Nothing of it is listed or shown, and the file open before is not shown as if it were it.
  assert.equal(await page.isVisible('#file-view'), false);
  assert.equal(await page.isVisible('#dump-view'), false);
  assert.deepEqual(await page.$$eval('#files .file-pick', (names) => names.map((n) => n.textContent)), ['demo.arr']);
});

// A long dump holds only the lines in view: the whole text is the download's, compared by hash
// (29 MB through the test's pipe would measure the pipe), and the pane's lines are compared
// with arrdump's where the pane is scrolled to.
const lines = (text) => text.split(/(?<=\n)/);

// Scrolls the pane to line (of the whole text) and gives the lines it then holds and where.
async function scrolledTo(page, line) {
  return page.evaluate(async (to) => {
    const pre = document.getElementById('dump');
    const scroller = pre.parentElement;
    const height = parseFloat(getComputedStyle(pre).lineHeight);
    scroller.scrollTop = to * height;
    await new Promise((painted) => requestAnimationFrame(() => setTimeout(painted)));
    return { first: Number(pre.dataset.firstLine), text: pre.textContent, top: Math.floor(scroller.scrollTop / height) };
  }, line);
}

// The window at each place holds whole lines of arrdump's text, at their places, and the line
// in view among them: at the start, the middle and the end, and at titles whose names hold a
// line break (a part longer than the others, which a miscounted outline would misplace).
async function assertWindows(page, expected, where) {
  const all = lines(expected);
  // Each part starts at its title line, behind the previous part's last line.
  const head = all.findIndex((line) => line.startsWith('ARRANGMENT'));
  const starts = all.flatMap((line, i) => (i === head || (line.startsWith('ARRANGMENT') && all[i - 1].startsWith('  Vel. Window')) ? [i] : []));
  assert.deepEqual(await page.evaluate(() => window.arrPage.dumpStarts()), [...starts, all.length], `${where}: the outline`);
  const longer = all.flatMap((line, i) => (line.startsWith('ARRANGMENT') && !all[i + 1].startsWith('STYLE: ') ? [i] : []));
  const places = [0, 17, 40_000, Math.floor(all.length / 2), all.length - 30,
    ...[0, 1, Math.floor(longer.length / 2), longer.length - 1].map((i) => longer[i]).filter((i) => i !== undefined)];
  for (const line of places) {
    const { first, text, top } = await scrolledTo(page, line);
    const shown = lines(text);
    assert.ok(shown.length < 2000, `${where}: ${shown.length} lines in the pane`);
    assert.ok(first <= top && top < first + shown.length, `${where}: line ${top} in view, the pane holds ${first} on`);
    assert.equal(text, all.slice(first, first + shown.length).join(''), `${where}: the lines from ${first}`);
  }
}

const downloadedDump = (page) => downloaded(page, () => page.click('#download-dump'));

// The file's bytes as the page holds them, through base64: a list of 4.6 million numbers would
// take the pipe seconds.
async function heldBytes(page, name) {
  return Buffer.from(await page.evaluate((file) => {
    const bytes = window.arrPage.files().find((f) => f.name === file).bytes;
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return btoa(text);
  }, name), 'base64');
}

for (const kind of ['largest', 'varied']) {
  test(`the ${kind} file (32767 arrangements): the whole dump, the lines in view, and the first arrangement at once`, async (t) => {
    const page = await web.open();
    const path = fixture(`${kind}.arr`, kind);
    await openFile(page, path);
    const expected = arrdump(path);
    const bytes = Buffer.from(expected.out, 'latin1');
    const text = await downloadedDump(page);
    assert.deepEqual({ length: text.length, sha256: sha256(text) }, { length: bytes.length, sha256: sha256(bytes) });
    assert.equal(await alertText(page), expected.err.replace(/\n$/, ''));
    await assertWindows(page, expected.out, kind);
    const measures = await page.evaluate(() => Object.fromEntries(
      performance.getEntriesByType('measure').map((m) => [m.name, Math.round(m.duration)])));
    t.diagnostic(`${kind}: first arrangement ${measures['first-arrangement']} ms, the pane current ` +
      `${measures['dump-ready']} ms (${(bytes.length / 1e6).toFixed(1)} MB)`);
  });
}

// After a change only the changed arrangements' parts are made again: the pane and the download
// still hold arrdump's text of the file as the page holds it, for a change in place, a delete
// and an insertion that move every arrangement behind them, and their undoing (the varied file's names hold line
// breaks, so its parts differ in length).
for (const kind of ['largest', 'varied']) {
  test(`the ${kind} file changed: the lines in view and the download follow`, async () => {
    const page = await web.open();
    const path = fixture(`${kind}.arr`, kind);
    await openFile(page, path);
    const check = async (where) => {
      await waitReady(page, `${kind}.arr`);
      const copy = copyOf(path);
      writeFileSync(copy, await heldBytes(page, `${kind}.arr`));
      const expected = arrdump(copy).out;
      await assertWindows(page, expected, where);
      const text = await downloadedDump(page);
      assert.equal(sha256(text), sha256(Buffer.from(expected, 'latin1')), `${where}: the download`);
    };
    const said = async (pattern) => assert.match(await page.textContent('#status'), pattern);
    // The places as arrtool names them: beyond 128 arrangements a label that names several
    // places gives way to the position.
    const listed = spawnSync(join(build, 'arrtool'), ['list', '--json', path], { encoding: 'latin1', maxBuffer: 2 ** 28 });
    assert.equal(listed.status, 0, listed.stderr);
    const slot = listed.stdout.split('\n', 6).map((line) => JSON.parse(line).slot);
    await page.click('#slots button >> nth=0');
    await page.keyboard.press('Control+c');
    await page.click('#slots button >> nth=5');
    await page.keyboard.press('Control+Shift+v');
    await said(new RegExp(`put over ${slot[5]}\\.`));
    await check('a paste over a slot');
    await page.click('#slots button >> nth=2');
    await page.keyboard.press('Delete');
    await said(new RegExp(`^${slot[2]} deleted`));
    await check('a delete');
    await page.click('#slots button >> nth=1');
    await page.keyboard.press('Control+v');
    await said(new RegExp(`put in before ${slot[1]}\\.`));
    await check('a paste in before a slot');
    for (let i = 0; i < 3; ++i) await page.keyboard.press('Control+z');
    await check('all three undone');
    assert.equal(sha256(await heldBytes(page, `${kind}.arr`)), sha256(readFileSync(path)));
  });
}

test('a dropped file opens as a chosen one does', async () => {
  const page = await web.open();
  const bytes = [...readFileSync(fixture('demo.arr', 'demo'))];
  await page.evaluate((content) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(content)], 'dropped.arr'));
    document.querySelector('main').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  }, bytes);
  await waitReady(page, 'dropped.arr');
  const path = join(tmpdir(), 'dropped.arr');
  writeFileSync(path, Buffer.from(bytes));
  assert.equal(await dumpText(page), arrdump(path).out);
});

test('a file name beyond ASCII: the header line holds its UTF-8 bytes, as arrdump prints them', async () => {
  const page = await web.open();
  const path = join(mkdtempSync(join(tmpdir(), 'arrdump-name-')), 'Ballade à 3.arr');
  writeFileSync(path, readFileSync(fixture('demo.arr', 'demo')));
  await openFile(page, path);
  const expected = arrdump(path).out;
  assert.ok(expected.includes('file Ballade \u00c3\u00a0 3.arr\n'));
  assert.equal(await dumpText(page), expected);
});

test('copy and download: the dump\'s text and its bytes, whatever bytes the names hold', async () => {
  const page = await web.open();
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  const path = samples().find((s) => s.name === 'random-tail.arr').path;
  await openFile(page, path);
  const expected = arrdump(path).out;
  assert.match(expected, /[\x80-\xff]/); // the names' bytes reach beyond ASCII
  const text = await downloaded(page, () => page.click('#download-dump'));
  assert.deepEqual(text, Buffer.from(expected, 'latin1'));
  await page.click('#copy-dump');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected);
});
