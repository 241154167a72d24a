// The dump pane and the alert hold exactly what arrdump prints, for the bundled example, every
// file of the fixture writer's catalogue and the largest file the format allows.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  alertText, arrdump, downloaded, dumpText, fixture, openFile, root, samples, session, sha256, waitReady,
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

// The page's text is compared in the page through its hash: 29 MB through the test's pipe would
// measure the pipe.
async function dumpHash(page) {
  return page.evaluate(async () => {
    const text = document.getElementById('dump').textContent;
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) {
      const code = text.charCodeAt(i);
      if (code > 0xff) return `character ${code} at ${i}`;
      bytes[i] = code;
    }
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return { length: text.length, sha256: [...digest].map((b) => b.toString(16).padStart(2, '0')).join('') };
  });
}

for (const kind of ['largest', 'varied']) {
  test(`the ${kind} file (32767 arrangements): the whole dump, and the first arrangement at once`, async (t) => {
    const page = await web.open();
    const path = fixture(`${kind}.arr`, kind);
    await openFile(page, path);
    const expected = arrdump(path);
    const bytes = Buffer.from(expected.out, 'latin1');
    assert.deepEqual(await dumpHash(page), { length: bytes.length, sha256: sha256(bytes) });
    assert.equal(await alertText(page), expected.err.replace(/\n$/, ''));
    const measures = await page.evaluate(() => Object.fromEntries(
      performance.getEntriesByType('measure').map((m) => [m.name, Math.round(m.duration)])));
    t.diagnostic(`${kind}: first arrangement ${measures['first-arrangement']} ms, whole dump in the pane ` +
      `${measures['dump-ready']} ms (${(bytes.length / 1e6).toFixed(1)} MB)`);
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
