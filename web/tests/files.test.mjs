// Many files at once: the picker, a drop of a hundred, the list of open files, the library view
// of every arrangement (filtered, sorted, as CSV), and the ways a file can fail to open.
import assert from 'node:assert/strict';
import { closeSync, mkdtempSync, openSync, readFileSync, ftruncateSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  alertText, downloaded, fixture, openFile, openFiles, samples, session, waitReady,
} from './support.mjs';

const web = session();

const fileNames = (page) => page.$$eval('#files .file-pick', (names) => names.map((n) => n.textContent));

test('several files chosen at once: each listed with its state, the first shown', async () => {
  const page = await web.open();
  const input = page.locator('input[type="file"]');
  assert.equal(await input.getAttribute('multiple'), '');
  assert.equal(await input.getAttribute('accept'), '.arr,.img,.ima,.hfe');
  await openFiles(page, [fixture('demo.arr', 'demo'), fixture('plain-70.arr', 'plain', '70'), fixture('varied.arr', 'varied')]);
  assert.deepEqual(await fileNames(page), ['demo.arr', 'plain-70.arr', 'varied.arr']);
  assert.equal(await page.textContent('#file-title'), 'demo.arr');
  assert.equal(await page.textContent('#open-state'), '3 files open.');
  assert.match(await page.textContent('#files li:nth-child(2)'), /70 arrangements, unchanged/);
  // A change marks the file and its slot; the others stay unchanged.
  await page.getByLabel('Tempo', { exact: true }).fill('99');
  await page.getByLabel('Tempo', { exact: true }).press('Enter');
  assert.match(await page.textContent('#files li:nth-child(1)'), /changed, 4 arrangements/);
  assert.equal(await page.getAttribute('#slots button >> nth=0', 'class'), 'slot changed');
  assert.equal(await page.textContent('#open-state'), '3 files open, 1 with unsaved changes.');
  // Another file shown, then back: its change kept.
  await page.click('#files li:nth-child(2) .file-pick');
  await waitReady(page, 'plain-70.arr');
  assert.equal(await page.textContent('#file-title'), 'plain-70.arr');
  await page.click('#files li:nth-child(1) .file-pick');
  await waitReady(page, 'demo.arr');
  assert.equal(await page.getByLabel('Tempo', { exact: true }).inputValue(), '99');
});

test('100 files dropped at once: the library view lists every arrangement of all of them', async (t) => {
  const page = await web.open({ viewport: { width: 1280, height: 900 } });
  await page.click('#tab-library');
  const bytes = [...readFileSync(fixture('plain-64.arr', 'plain', '64'))];
  const elapsed = await page.evaluate(async (content) => {
    const transfer = new DataTransfer();
    for (let i = 0; i < 100; ++i) transfer.items.add(new File([new Uint8Array(content)], `set-${String(i).padStart(3, '0')}.arr`));
    const start = performance.now();
    document.querySelector('main').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    while (document.querySelector('#library-table').dataset.rows !== '6400') await new Promise((r) => setTimeout(r));
    await new Promise((painted) => requestAnimationFrame(() => setTimeout(painted)));
    return performance.now() - start;
  }, bytes);
  // A figure for the note (1 s is the aim), not a timed assertion.
  t.diagnostic(`100 files of 64 arrangements dropped: all 6400 in the library view ${Math.round(elapsed)} ms after the drop`);
  assert.equal((await fileNames(page)).length, 100);
  assert.equal(await page.textContent('#library-count'), '6400 arrangements in 100 files.');
  // Only the rows in view are in the document; scrolling brings the others.
  assert.ok((await page.$$('#library-table tbody tr:not(.spacer)')).length < 100);
  await page.locator('.library-scroller').evaluate((scroller) => { scroller.scrollTop = scroller.scrollHeight; });
  await page.waitForFunction(() => document.querySelector('#library-table tbody tr:not(.spacer):last-child td')?.textContent === 'set-099.arr');
  // A keystroke of the filter over the 6400 rows, from the key to the next frame: a figure.
  const keystrokes = await page.evaluate(async () => {
    const input = document.getElementById('library-filter');
    const times = [];
    for (const text of ['t', 'tempo:1', 'tempo:100-13', 'tempo:100-130 arr 1', 'file:set-09 "arr 6"']) {
      const start = performance.now();
      input.value = text;
      input.dispatchEvent(new Event('input'));
      await new Promise((painted) => requestAnimationFrame(() => setTimeout(painted)));
      times.push(Math.round(performance.now() - start));
    }
    return times;
  });
  t.diagnostic(`a filter keystroke over 6400 rows: ${keystrokes.join(', ')} ms`);
});

test('the library view: filtered as one types, sorted by any column, written as CSV', async () => {
  const page = await web.open({ viewport: { width: 1280, height: 900 } });
  await openFiles(page, [fixture('demo.arr', 'demo'), fixture('plain-70.arr', 'plain', '70')]);
  await page.click('#tab-library');
  const column = (n) => page.$$eval(`#library-table tbody tr:not(.spacer) td:nth-child(${n})`, (cells) => cells.map((c) => c.textContent));
  assert.equal(await page.textContent('#library-count'), '74 arrangements in 2 files.');
  await page.fill('#library-filter', 'jazz');
  assert.deepEqual(await column(3), ['Jazz Club']);
  await page.fill('#library-filter', 'DEMO c4'); // every word, in any column, in any case
  assert.deepEqual(await column(3), ['Pop Ballad']);
  await page.fill('#library-filter', 'demo');
  // Tempo, up and down; then by name.
  await page.click('#library-table th[data-key="tempo"] button');
  const up = (await column(5)).map(Number);
  assert.deepEqual(up, [...up].sort((a, b) => a - b));
  assert.equal(await page.getAttribute('#library-table th[data-key="tempo"]', 'aria-sort'), 'ascending');
  await page.click('#library-table th[data-key="tempo"] button');
  const down = (await column(5)).map(Number);
  assert.deepEqual(down, [...up].reverse());
  await page.click('#library-table th[data-key="name"] button');
  // The name table's names, as arrtool list gives them (the record of A14 says Card Rock).
  assert.deepEqual(await column(3), ['Jazz Club', 'Latin', 'Pop Ballad', 'Rock']);
  const csv = (await downloaded(page, () => page.click('#library-csv'))).toString('utf8');
  assert.equal(csv, 'file,position,slot,name,style,tempo,split\r\n' +
    'demo.arr,2,A12,Jazz Club,D13,140,C-1\r\ndemo.arr,3,A13,Latin,U2,285,G9\r\n' +
    'demo.arr,1,A11,Pop Ballad,P11,120,C4\r\ndemo.arr,4,A14,Rock,style??,120,C5\r\n');
  // A row opens its arrangement.
  await page.click('#library-table tbody button.open-slot >> nth=1');
  assert.equal(await page.textContent('#arrangement-title'), 'A13 Latin');
});

test('the slot grid: a bank chosen shows its first slot, a missing record is marked, the status moves nothing', async () => {
  const page = await web.open({ viewport: { width: 1280, height: 900 } });
  await openFile(page, fixture('plain-100.arr', 'plain', '100'));
  await page.selectOption('#bank', '1');
  assert.equal(await page.textContent('#bank option:checked'), '65 to 100 (B11 to B54)');
  assert.equal(await page.textContent('#arrangement-title'), 'B11 Arr 64');
  assert.equal(await page.getAttribute('#slots button >> nth=0', 'aria-current'), 'true');
  // The status line stands over the page: a message moves nothing below it.
  const top = () => page.$eval('#arrangement-title', (e) => e.getBoundingClientRect().top + scrollY);
  const before = await top();
  await page.getByLabel('Tempo', { exact: true }).fill('130');
  await page.getByLabel('Tempo', { exact: true }).press('Enter');
  assert.match(await page.textContent('#status'), /B11: tempo set to 130\./);
  assert.equal(await top(), before);

  // A full bank of 64: the End cell is a row of its own, no second bank.
  await openFile(page, fixture('plain-64.arr', 'plain', '64'));
  assert.equal(await page.isVisible('#bank'), false);
  assert.equal(await page.getAttribute('#slots [role="row"]:nth-child(9) button', 'data-index'), '64');

  // A cut-short file: the slots without a record marked, and no End cell to add to it.
  await openFile(page, samples().find((s) => s.name === 'cut-in-record.arr').path);
  assert.equal(await page.$$eval('#slots .slot.end', (ends) => ends.length), 0);
  assert.deepEqual(await page.$$eval('#slots .slot', (slots) => slots.map((s) => s.classList.contains('missing'))), [false, true, true]);
  assert.equal(await page.textContent('#slots button >> nth=1'), 'A12no recordArr 1');
});

test('a click on the keyboard strip sets the split there', async () => {
  const page = await web.open({ viewport: { width: 1280, height: 900 } });
  await openFile(page, fixture('demo.arr', 'demo'));
  await page.click('.keyboard rect.black[data-note="66"]');
  assert.equal(await page.getByLabel('Split', { exact: true }).inputValue(), 'F#4');
  assert.match(await page.textContent('#status'), /A11: split set to F#4\./);
  assert.equal(await page.getAttribute('.keyboard rect.split', 'data-note'), '66');
});

test('a file of 2 GB or more: the alert says why, and no other file is shown as if it were it', async () => {
  const page = await web.open();
  await openFile(page, fixture('demo.arr', 'demo'));
  // A sparse file: its size without the disk.
  const path = join(mkdtempSync(join(tmpdir(), 'arrdump-big-')), 'huge.arr');
  const fd = openSync(path, 'w');
  ftruncateSync(fd, 2 ** 31);
  closeSync(fd);
  await page.setInputFiles('#file', path);
  await waitReady(page, 'huge.arr');
  assert.match(await alertText(page), /^huge\.arr cannot be opened: it is 2\.0 GB, and the page opens files of up to 1920 MB/);
  assert.equal(await page.isVisible('#file-view'), false);
  assert.equal(await page.isVisible('#dump-view'), false);
  assert.deepEqual(await fileNames(page), ['demo.arr']);
});

test('files chosen or dropped while the page still loads are opened once it can', async () => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const page = await web.open({}, {
    idle: false,
    before: (fresh) => fresh.route('**/arrweb.wasm', async (route) => { await held; await route.continue(); }),
  });
  await page.waitForSelector('#file', { state: 'attached' });
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'loading');
  await page.setInputFiles('#file', fixture('demo.arr', 'demo'));
  // And one dropped meanwhile.
  await page.evaluate((content) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(content)], 'dropped.arr'));
    document.querySelector('main').dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    document.querySelector('main').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, [...readFileSync(fixture('plain-3.arr', 'plain', '3'))]);
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'loading');
  release();
  await waitReady(page, 'demo.arr');
  await page.waitForFunction(() => document.querySelectorAll('#files li').length === 2);
  assert.deepEqual(await fileNames(page), ['demo.arr', 'dropped.arr']);
  await page.unrouteAll();
});
