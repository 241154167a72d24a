// A musician's evening, as one test: a set of 16 arrangements for a gig built out of three
// files in the set builder (by keys, by dragging, by the rows' buttons), two tempos fixed, the
// set list printed, the set saved to the stick. The set's bytes are those that arrtool makes
// with the same steps.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import {
  arr2json, arrdump, arrtool, build, copyOf, fixture, openFiles, root, saveScreenshot, session, waitReady,
} from './support.mjs';

const web = session();

test('a set of 16 for the gig out of three files, two tempos fixed, printed, saved to the stick', async (t) => {
  // Tall enough that a slot of the eighth row and the list of files are in view together, as
  // one drags between them.
  const page = await web.open({ viewport: { width: 1280, height: 1200 } });
  // The stick: the browser's private file system stands in for it.
  await page.evaluate(async () => {
    const stick = await navigator.storage.getDirectory();
    window.showSaveFilePicker = async ({ suggestedName }) => stick.getFileHandle(suggestedName, { create: true });
  });
  const ballads = copyOf(fixture('demo.arr', 'demo'), 'ballads.arr');
  const dance = copyOf(fixture('plain-70.arr', 'plain', '70'), 'dance.arr');
  const old = copyOf(fixture('plain-3.arr', 'plain', '3'), 'old-set.arr');
  await openFiles(page, [ballads, dance, old]);
  // The set builder: the library on one side, the new set on the other.
  await page.click('#tab-library');
  await page.click('#new-set');
  await page.fill('#question-name', 'GIG');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('set-count').textContent.startsWith('0 arrangements in GIG.arr'));

  // The same steps for arrtool, on a set of its own.
  const set = join(dirname(old), 'GIG.arr');
  arrtool('new', set);
  const row = (file, n) => page.locator(`#library-table tr[data-file="${file}"][data-index="${n}"]`);
  // Four ballads by keys: the filter, then Insert on each row.
  await page.fill('#library-filter', 'file:ballads');
  for (let i = 0; i < 4; ++i) {
    await row('ballads.arr', i).locator('button.open-slot').focus();
    await page.keyboard.press('Insert');
    arrtool('copy', ballads, String(i + 1), set);
  }
  // Ten dance numbers dragged onto the set.
  await page.fill('#library-filter', 'file:dance');
  for (const n of [0, 3, 7, 12, 18, 21, 30, 41, 52, 63]) {
    // The row into the table's view first: out of it, it is not in the document.
    await page.$eval('.library-scroller', (scroller, at) => {
      scroller.scrollTop = at * scroller.querySelector('tbody tr:not(.spacer)').getBoundingClientRect().height;
      scroller.dispatchEvent(new Event('scroll'));
    }, n);
    // Dropped on the pane beside its rows: behind the last.
    await row('dance.arr', n).dragTo(page.locator('#set-count'));
    arrtool('copy', dance, String(n + 1), set);
  }
  // Two from the old set by their buttons, straight from the search.
  await page.fill('#library-filter', 'file:old tempo:100-200');
  for (const n of [1, 2]) {
    await row('old-set.arr', n).locator('button.add-row').click();
    arrtool('copy', old, String(n + 1), set);
  }
  assert.match(await page.textContent('#set-count'), /^16 arrangements in GIG\.arr, not saved/);
  assert.equal(await page.$$eval('#set-rows li', (items) => items.length), 16);
  saveScreenshot('set-builder.png', await page.screenshot());
  // The README's picture of the page, tracked in git: made anew only when asked
  // (ARRDUMP_PAGE_PICTURE=1), so that a run leaves the tracked file alone; it is kept with the
  // other screenshots all the same.
  const picture = await page.screenshot({ clip: { x: 0, y: 0, width: 1280, height: 860 } });
  saveScreenshot('page.png', picture);
  if (process.env.ARRDUMP_PAGE_PICTURE) writeFileSync(join(root, 'docs/page.png'), picture);
  await page.click('#tab-file');
  await page.click('#files .file-pick:text-is("GIG.arr")');
  await waitReady(page, 'GIG.arr');
  const slot = (n) => page.locator(`#slots button.slot >> nth=${n}`);
  assert.equal(await page.$$eval('#slots button.slot:not(.end)', (slots) => slots.length), 16);

  // Two tempos fixed, typed as a musician types them.
  await slot(4).click();
  await page.getByLabel('Tempo', { exact: true }).fill(' 126');
  await page.getByLabel('Tempo', { exact: true }).press('Enter');
  await slot(15).click();
  await page.getByLabel('Tempo', { exact: true }).fill('96 ');
  await page.getByLabel('Tempo', { exact: true }).press('Enter');
  assert.match(await page.textContent('#status'), /A28: tempo set to 96\./);
  saveScreenshot('evening-set.png', await page.screenshot());

  // The set list for the music stand: large type, one page.
  await page.evaluate(() => { window.print = () => {}; });
  await page.click('#print-set');
  const pdf = await page.pdf({ format: 'A4', preferCSSPageSize: true });
  const pdfPath = join(mkdtempSync(join(tmpdir(), 'arrdump-evening-')), 'set.pdf');
  writeFileSync(pdfPath, pdf);
  const listing = execFileSync('pdftotext', ['-layout', pdfPath, '-'], { encoding: 'utf8' });
  assert.equal(listing.replace(/\f$/, '').split('\f').length, 1, 'one page');
  const names = [...listing.matchAll(/^\s*(\d+)\s+([A-D][1-8][1-8])\s+(.+?)\s{2,}(\d+)\s/gm)].map((m) => `${m[2]} ${m[3]} ${m[4]}`);
  assert.equal(names.length, 16, listing);
  assert.ok(names.includes('A15 Arr 0 126') && names.includes('A28 Arr 2 96'), names.join('\n'));

  // Saved to the stick.
  await page.click('#save-as');
  await page.waitForFunction(() => /Saved as GIG\.arr/.test(document.getElementById('status').textContent));
  const onStick = Buffer.from(await page.evaluate(async () => {
    const stick = await navigator.storage.getDirectory();
    return [...new Uint8Array(await (await (await stick.getFileHandle('GIG.arr')).getFile()).arrayBuffer())];
  }));
  // arrtool has no tempo subcommand: the two tempos through the JSON form.
  const fixed = join(dirname(set), 'GIG-fixed.arr');
  const document = JSON.parse(arr2json(set));
  document.arrangements[4].tempo = 126;
  document.arrangements[15].tempo = 96;
  execFileSync(join(build, 'json2arr'), ['-o', fixed], { input: JSON.stringify(document) });
  assert.deepEqual(onStick, readFileSync(fixed));
  assert.match(arrdump(fixed).out, /16 ARRANGEMENT NAMES/);
  assert.match(await page.textContent('#files'), /GIG\.arr16 arrangements, unchanged/);
  t.diagnostic(`the set: ${names.join(', ')}`);
});
