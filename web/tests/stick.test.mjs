// Sticks and large images: an emulator's stick of many floppies listed floppy by floppy, a floppy
// opened, a file on it edited and saved in place (only the sectors that changed: the stick is
// what arrtool makes of the same edit, every other floppy byte for byte as it was); the question
// before writing over another program's change; a 64 MB FAT16 image; a stick of 1,000 floppies.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { closeSync, openSync, readFileSync, writeFileSync, writeSync, ftruncateSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { alertText, arrtool, build, copyOf, fixture, intoPrivateFiles, saveScreenshot, session, sha256, waitReady } from './support.mjs';

const web = session();
const SLOT = 1536 * 1024;

// A stick of count floppies at the 1536 KiB stride, as a musician makes one: each floppy made by
// arrtool mkimage (labelled FLOPN), files put on some, cut to the stride and joined.
function stick(count, files = {}) {
  const folder = dirname(copyOf(fixture('demo.arr', 'demo')));
  const parts = [];
  for (let n = 0; n < count; ++n) {
    const floppy = join(folder, `f${n}.img`);
    arrtool('mkimage', floppy, '--label', `FLOP${n}`);
    for (const [name, source] of Object.entries(files[n] ?? {})) arrtool('put', source, `${floppy}::${name}`);
    const bytes = Buffer.alloc(SLOT);
    readFileSync(floppy).copy(bytes);
    parts.push(bytes);
  }
  const path = join(folder, 'stick.img');
  writeFileSync(path, Buffer.concat(parts));
  return path;
}

// arrtool in UTC on a fresh copy of the stick made by copy(), and the time it ran at, within one
// 2-second step of the FAT's clock so that the page can write the same modification time; run
// again, on another copy, where it took longer. {path, when}.
function arrtoolAt(copy, args) {
  for (;;) {
    const path = copy();
    const before = Date.now();
    const run = spawnSync(join(build, 'arrtool'), args(path), { env: { ...process.env, TZ: 'UTC' }, encoding: 'latin1' });
    if (run.status !== 0) throw new Error(`arrtool ${args(path).join(' ')}: ${run.stderr}`);
    if (Math.floor(before / 2000) === Math.floor(Date.now() / 2000)) return { path, when: before };
  }
}

// The SHA-256 of every slot of the stick in the private file system, and of the whole.
function privateHashes(page, name) {
  return page.evaluate(async ({ name, slot }) => {
    const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
    const root = await navigator.storage.getDirectory();
    const file = await (await root.getFileHandle(name)).getFile();
    const slots = [];
    for (let at = 0; at < file.size; at += slot) slots.push(hex(await crypto.subtle.digest('SHA-256', await file.slice(at, at + slot).arrayBuffer())));
    return { slots, whole: hex(await crypto.subtle.digest('SHA-256', await file.arrayBuffer())) };
  }, { name, slot: SLOT });
}

const hashesOf = (bytes) => {
  const slots = [];
  for (let at = 0; at < bytes.length; at += SLOT) slots.push(sha256(bytes.subarray(at, at + SLOT)));
  return { slots, whole: sha256(bytes) };
};

const filesText = (page) => page.textContent('#files');

test('a stick of 13 floppies: each listed with its label, floppy 12 edited from floppy 3 and saved in place, as arrtool copy makes it', async () => {
  const page = await web.open({ timezoneId: 'UTC', viewport: { width: 1280, height: 800 } });
  const demo = fixture('demo.arr', 'demo');
  const made = stick(13, { 3: { 'GIG.ARR': fixture('plain-4.arr', 'plain', '4') }, 12: { 'SET.ARR': demo } });
  const original = readFileSync(made);
  await intoPrivateFiles(page, made, 'stick.img');
  await page.click('#open-files');
  await page.waitForFunction(() => document.querySelectorAll('#files li.disk').length === 13 && document.body.dataset.state === 'idle');
  const heads = await page.$$eval('#files li.disk .disk-name', (names) => names.map((name) => name.textContent));
  assert.deepEqual(heads, [...Array(13).keys()].map((n) => `Disk stick.img@${n} “FLOP${n}”`));
  assert.match(await page.textContent('#status'), /stick\.img: a stick of 13 floppies, one every 1536 KiB/);

  await page.click('button[aria-label="Open the floppy stick.img@3"]');
  await waitReady(page, 'GIG.ARR');
  await page.click('#slots button >> nth=3');
  await page.keyboard.press('Control+c');
  await page.click('button[aria-label="Open the floppy stick.img@12"]');
  await waitReady(page, 'SET.ARR');
  assert.match(await page.textContent('#file-summary'), /on the disk stick\.img@12, which Save writes back/);
  await page.click('#slots button >> nth=0');
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Control+v');
  await page.waitForFunction(() => /SET\.ARRchanged, 5 arrangements/.test(document.getElementById('files').textContent));
  saveScreenshot('stick-desktop.png', await page.screenshot({ fullPage: true }));

  const { path: expected, when } = arrtoolAt(() => copyOf(made), (path) => ['copy', `${path}@3::GIG.ARR`, 'A14', `${path}@12::SET.ARR`]);
  await page.clock.setFixedTime(when);
  await page.click('#save');
  await page.waitForFunction(() => /saved in place/.test(document.getElementById('status').textContent));
  assert.match(await page.textContent('#status'), /^Disk stick\.img@12 saved in place \(\d+ sectors? written\) \(SET\.ARR\)\.$/);
  const written = await privateHashes(page, 'stick.img');
  const wanted = hashesOf(readFileSync(expected));
  const before = hashesOf(original);
  assert.deepEqual(written.slots.slice(0, 12), before.slots.slice(0, 12), 'a floppy other than 12 changed');
  assert.equal(written.whole, wanted.whole, 'the stick differs from what arrtool copy makes');
  assert.match(await filesText(page), /SET\.ARR5 arrangements, unchanged/);
});

test('a stick changed by another program since: Save asks; dismissed nothing is written, kept theirs it is read again', async () => {
  const page = await web.open({ viewport: { width: 1280, height: 800 } });
  const made = stick(3, { 2: { 'SET.ARR': fixture('demo.arr', 'demo') } });
  await intoPrivateFiles(page, made, 'theirs.img');
  await page.click('#open-files');
  await page.waitForFunction(() => document.querySelectorAll('#files li.disk').length === 3);
  await page.click('button[aria-label="Open the floppy theirs.img@2"]');
  await waitReady(page, 'SET.ARR');
  await page.click('#slots button >> nth=1');
  await page.keyboard.press('Delete');
  await page.waitForFunction(() => /SET\.ARRchanged, 3 arrangements/.test(document.getElementById('files').textContent));
  // Another program writes into floppy 0's free space and adds a sector behind the last floppy.
  await page.evaluate(async (end) => {
    const root = await navigator.storage.getDirectory();
    const writable = await (await root.getFileHandle('theirs.img')).createWritable({ keepExistingData: true });
    await writable.write({ type: 'write', position: 700000, data: new Uint8Array([1]) });
    await writable.write({ type: 'write', position: end, data: new Uint8Array(512) });
    await writable.close();
  }, 3 * SLOT);
  const theirs = await privateHashes(page, 'theirs.img');
  await page.click('#save');
  await page.waitForSelector('#question');
  assert.match(await page.textContent('#question'), /theirs\.img was changed on the disk after the page opened it/);
  await page.click('#question button[value=""]');
  await page.waitForFunction(() => /Not saved: theirs\.img was changed/.test(document.getElementById('status').textContent));
  assert.deepEqual(await privateHashes(page, 'theirs.img'), theirs, 'written though dismissed');

  await page.click('#save');
  await page.waitForSelector('#question');
  await page.click('#question button[value="theirs"]');
  await page.waitForFunction(() => /opened again/.test(document.getElementById('status').textContent));
  await waitReady(page, 'SET.ARR');
  assert.match(await filesText(page), /SET\.ARR4 arrangements, unchanged/);
  assert.deepEqual(await privateHashes(page, 'theirs.img'), theirs);
});

test('a 64 MB FAT16 image opens, its file shown', async () => {
  const page = await web.open();
  const image = join(dirname(copyOf(fixture('demo.arr', 'demo'))), 'big.img');
  const mkfs = spawnSync('mkfs.fat', ['-C', '-F', '16', '-n', 'BIG', image, String(64 * 1024)], { encoding: 'utf8' });
  if (mkfs.error?.code === 'ENOENT') return;
  assert.equal(mkfs.status, 0, mkfs.stderr);
  arrtool('put', fixture('demo.arr', 'demo'), `${image}::GIG.ARR`);
  await page.setInputFiles('#file', image);
  await waitReady(page, 'GIG.ARR');
  assert.match(await filesText(page), /Disk big\.img “BIG”1 arrangement file/);
  assert.equal(await alertText(page), '');
});

test('a stick of 1,000 floppies is listed floppy by floppy, and its last floppy opens', async (t) => {
  const page = await web.open({ viewport: { width: 1280, height: 800 } });
  // Sparse: each floppy's metadata as arrtool mkimage makes it, the rest never written.
  const folder = dirname(copyOf(fixture('demo.arr', 'demo')));
  const blank = join(folder, 'blank.img');
  arrtool('mkimage', blank, '--label', 'BLANK');
  const last = join(folder, 'last.img');
  arrtool('mkimage', last, '--label', 'LAST');
  arrtool('put', fixture('demo.arr', 'demo'), `${last}::SET.ARR`);
  const metadata = readFileSync(blank).subarray(0, 33 * 512);
  const path = join(folder, 'thousand.img');
  const fd = openSync(path, 'w');
  ftruncateSync(fd, 1000 * SLOT);
  for (let n = 0; n < 999; ++n) writeSync(fd, metadata, 0, metadata.length, n * SLOT);
  const lastBytes = readFileSync(last);
  writeSync(fd, lastBytes, 0, 64 * 1024, 999 * SLOT);
  closeSync(fd);

  await page.setInputFiles('#file', path);
  await page.waitForFunction(() => document.querySelectorAll('#files li.disk').length === 1000 && document.body.dataset.state === 'idle', null, { timeout: 60_000 });
  const listed = await page.evaluate(() => new Promise((resolve) => {
    const found = () => performance.getEntriesByName('files-listed').at(-1)?.duration;
    const wait = () => (found() === undefined ? setTimeout(wait, 20) : resolve(found()));
    wait();
  }));
  const client = await page.context().newCDPSession(page);
  const metrics = Object.fromEntries((await client.send('Performance.getMetrics')).metrics.map(({ name, value }) => [name, value]));
  await client.send('Performance.enable');
  const heap = Object.fromEntries((await client.send('Performance.getMetrics')).metrics.map(({ name, value }) => [name, value])).JSHeapUsedSize ?? metrics.JSHeapUsedSize;
  const wasm = await page.evaluate(() => window.arrPage.memory());
  t.diagnostic(`1,000 floppies (1.5 GB, sparse): listed ${Math.round(listed)} ms after choosing (goal 2000 ms); ` +
    `page memory ${((heap + wasm) / 2 ** 20).toFixed(1)} MB: JavaScript heap ${(heap / 2 ** 20).toFixed(1)} MB, WebAssembly ${(wasm / 2 ** 20).toFixed(1)} MB (goal under 100 MB)`);
  assert.equal(await page.textContent('#files li.disk:last-child .disk-name'), 'Disk thousand.img@999 “LAST”');
  await page.click('button[aria-label="Open the floppy thousand.img@999"]');
  await waitReady(page, 'SET.ARR');
  assert.match(await page.textContent('#files li.disk:last-child'), /SET\.ARR4 arrangements, unchanged/);
  saveScreenshot('stick-thousand.png', await page.screenshot());
});
