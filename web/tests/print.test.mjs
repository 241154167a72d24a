// Printed, the page is a listing of the shown file for the music stand: every arrangement with
// its slot, name, style, tempo and split and its tracks' programs, volumes and pans, and no
// control of the page.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { arr2json, fixture, openFile, screenshots, session } from './support.mjs';

const web = session();

function pdfText(pdf) {
  const path = join(mkdtempSync(join(tmpdir(), 'arrdump-print-')), 'listing.pdf');
  writeFileSync(path, pdf);
  // -layout keeps each arrangement's row on one line.
  return execFileSync('pdftotext', ['-layout', path, '-'], { encoding: 'utf8' });
}

test('print to PDF: every arrangement\'s slot, name and tempo, and nothing of the controls', async (t) => {
  const page = await web.open();
  const path = fixture('plain-70.arr', 'plain', '70');
  await openFile(page, path);
  const pdf = await page.pdf({ format: 'A4', landscape: true });
  writeFileSync(join(screenshots, 'print-plain-70.pdf'), pdf);
  const text = pdfText(pdf);
  const document = JSON.parse(arr2json(path));
  const lines = text.split('\n');
  document.arrangements.forEach((arrangement, i) => {
    const name = document.names[i];
    const line = lines.find((l) => new RegExp(`\\b${name}\\s`).test(l) && l.includes(` ${arrangement.tempo} `));
    assert.ok(line, `${name}, tempo ${arrangement.tempo}`);
    assert.ok(line.includes(arrangement.style) && line.includes(arrangement.split), line);
    // The tracks: program, volume and pan of each.
    for (const track of arrangement.tracks) assert.ok(line.includes(`${track.program} ${track.volume} ${track.pan}`), line);
  });
  for (const control of ['Open files', 'Save', 'Undo', 'Download', 'Filter', 'Text dump']) {
    assert.ok(!text.includes(control), `the print shows "${control}"`);
  }
  t.diagnostic(`plain-70.arr printed: ${(text.match(/\f/g) ?? []).length + 1} pages`);
});

test('print to PDF after changes: the listing of the file as it stands', async () => {
  const page = await web.open();
  await openFile(page, fixture('demo.arr', 'demo'));
  await page.getByLabel('Tempo', { exact: true }).fill('133');
  await page.getByLabel('Tempo', { exact: true }).press('Enter');
  const text = pdfText(await page.pdf({ format: 'A4', landscape: true }));
  assert.match(text, /A11\s+Pop Ballad\s+P11\s+133\s+C4/);
  assert.match(text, /A12\s+Jazz Club\s+D13\s+140\s+C-1/);
  assert.match(text, /demo\.arr/);
});

test('the set list: 32 arrangements in large type on one page, one line each', async () => {
  const page = await web.open();
  await openFile(page, fixture('plain-32.arr', 'plain', '32'));
  await page.evaluate(() => { window.print = () => {}; });
  await page.click('#print-set');
  const text = pdfText(await page.pdf({ format: 'A4', preferCSSPageSize: true }));
  assert.equal(text.replace(/\f$/, '').split('\f').length, 1, 'one page');
  const rows = [...text.matchAll(/^\s*(\d+)\s+([A-D][1-8][1-8])\s+(Arr \d+)\s+(\d+)\s+(\S+)\s*$/gm)];
  assert.equal(rows.length, 32, text);
  assert.deepEqual(rows[31].slice(1), ['32', 'A48', 'Arr 31', '120', 'C4']);
  for (const control of ['Open files', 'Save', 'Track', 'DRUM']) assert.ok(!text.includes(control), control);
});
