// Save: back to the file itself through a File System Access handle (here a real one, of the
// browser's private file system), Save As to another, and a download where the page holds no
// handle, which says so and under which name.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { arrtool, copyOf, fixture, openFile, session, waitReady } from './support.mjs';

const web = session();

// Puts bytes into the private file system as name; the page's pickers then hand out its handle.
async function privateFile(page, name, bytes) {
  await page.evaluate(async ({ name, content }) => {
    const root = await navigator.storage.getDirectory();
    const handle = await root.getFileHandle(name, { create: true });
    const writable = await handle.createWritable();
    await writable.write(new Uint8Array(content));
    await writable.close();
    window.showOpenFilePicker = async () => [handle];
    window.showSaveFilePicker = async ({ suggestedName }) => root.getFileHandle(`copy of ${suggestedName}`, { create: true });
  }, { name, content: [...bytes] });
}
const readPrivate = async (page, name) => Buffer.from(await page.evaluate(async (file) => {
  const root = await navigator.storage.getDirectory();
  return [...new Uint8Array(await (await (await root.getFileHandle(file)).getFile()).arrayBuffer())];
}, name));

test('Save writes back to the opened file; Save As to another, which Save then writes', async () => {
  const page = await web.open();
  const demo = fixture('demo.arr', 'demo');
  await privateFile(page, 'gig.arr', readFileSync(demo));
  await page.click('#open-files');
  await waitReady(page, 'gig.arr');
  assert.match(await page.textContent('#file-summary'), /saves to itself/);
  await page.click('#slots button >> nth=1');
  await page.keyboard.press('Delete');
  await page.click('#slots button >> nth=0');
  await page.getByLabel('Name', { exact: true }).fill('Gig Opener');
  await page.getByLabel('Name', { exact: true }).press('Enter');
  await page.click('#save');
  await page.waitForFunction(() => /Saved gig\.arr/.test(document.getElementById('status').textContent));
  assert.equal(await page.textContent('#status'), 'Saved gig.arr with the changes, in place.');
  const expected = copyOf(demo, 'gig.arr');
  arrtool('delete', expected, 'A12');
  arrtool('rename', expected, 'A11', 'Gig Opener');
  assert.deepEqual(await readPrivate(page, 'gig.arr'), readFileSync(expected));
  assert.match(await page.textContent('#files'), /gig\.arr3 arrangements, unchanged/);

  // Save As: another file, and from then on Save writes that one.
  await page.getByLabel('Tempo', { exact: true }).fill('77');
  await page.getByLabel('Tempo', { exact: true }).press('Enter');
  await page.click('#save-as');
  await page.waitForFunction(() => /Saved as/.test(document.getElementById('status').textContent));
  assert.equal(await page.textContent('#file-title'), 'copy of gig.arr');
  assert.deepEqual(await readPrivate(page, 'gig.arr'), readFileSync(expected)); // not touched
  const copy = await readPrivate(page, 'copy of gig.arr');
  assert.equal(copy.length, readFileSync(expected).length);
  await page.getByLabel('Tempo', { exact: true }).fill('78');
  await page.getByLabel('Tempo', { exact: true }).press('Enter');
  await page.click('#save');
  await page.waitForFunction(() => /Saved copy of gig\.arr/.test(document.getElementById('status').textContent));
  assert.notDeepEqual(await readPrivate(page, 'copy of gig.arr'), copy);
});

test('without a handle Save downloads, and says so and under which name', async () => {
  const page = await web.open();
  await openFile(page, fixture('demo.arr', 'demo'));
  assert.match(await page.textContent('#file-summary'), /Save downloads it/);
  await page.getByLabel('Tempo', { exact: true }).fill('140');
  await page.getByLabel('Tempo', { exact: true }).press('Enter');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
  assert.equal(download.suggestedFilename(), 'demo.arr');
  assert.deepEqual(readFileSync(await download.path()), readFileSync(fixture('edited-demo-140.arr', 'edited-demo', '140', '15')));
  assert.match(await page.textContent('#status'),
    /^Downloaded as “demo\.arr” with the changes into the browser's downloads \(where a file of that name is there already, the browser may add a number to it\)\. The file you opened is not changed\.$/);
});

test('a folder opened: its .arr files, in its folders too, each saved back to itself', async () => {
  const page = await web.open();
  const demo = [...readFileSync(fixture('demo.arr', 'demo'))];
  const plain = [...readFileSync(fixture('plain-3.arr', 'plain', '3'))];
  await page.evaluate(async ({ demo, plain }) => {
    const root = await navigator.storage.getDirectory();
    const stick = await root.getDirectoryHandle('stick', { create: true });
    const put = async (folder, name, bytes) => {
      const writable = await (await folder.getFileHandle(name, { create: true })).createWritable();
      await writable.write(new Uint8Array(bytes));
      await writable.close();
    };
    await put(stick, 'A.arr', demo);
    await put(stick, 'notes.txt', [65]);
    await put(await stick.getDirectoryHandle('old', { create: true }), 'B.ARR', plain);
    window.showDirectoryPicker = async () => stick;
  }, { demo, plain });
  assert.equal(await page.isVisible('#open-folder'), true);
  await page.click('#open-folder');
  await waitReady(page, 'A.arr');
  assert.deepEqual(await page.$$eval('#files .file-pick', (names) => names.map((n) => n.textContent)), ['A.arr', 'B.ARR']);
  await page.click('#files li:nth-child(2) .file-pick');
  await waitReady(page, 'B.ARR');
  await page.click('#slots button >> nth=0');
  await page.keyboard.press('Delete');
  await page.click('#save');
  await page.waitForFunction(() => /Saved B\.ARR/.test(document.getElementById('status').textContent));
  const saved = Buffer.from(await page.evaluate(async () => {
    const old = await (await (await navigator.storage.getDirectory()).getDirectoryHandle('stick')).getDirectoryHandle('old');
    return [...new Uint8Array(await (await (await old.getFileHandle('B.ARR')).getFile()).arrayBuffer())];
  }));
  const expected = copyOf(fixture('plain-3.arr', 'plain', '3'));
  arrtool('delete', expected, 'A11');
  assert.deepEqual(saved, readFileSync(expected));
});
