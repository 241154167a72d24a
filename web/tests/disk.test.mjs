// Disk images: dropped (told by the boot sector, whatever the name) they show as a disk with
// its arrangement files under it, which edit as loose files do; Save downloads the whole image,
// which must be what arrtool makes of the same edit; New disk makes a blank image that the
// command and fsck.fat read; refusals come with the library's reason and write nothing.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { alertText, arrtool, build, copyOf, downloaded, fixture, openFile, saveScreenshot, session, waitReady } from './support.mjs';

const web = session();

// An image made by arrtool holding the demo file as GIG.ARR.
function gigImage() {
  const image = join(copyOf(fixture('demo.arr', 'demo')), '..', 'gig.img');
  arrtool('mkimage', image);
  arrtool('put', fixture('demo.arr', 'demo'), `${image}::GIG.ARR`);
  return image;
}

// Drops bytes on the page as a file of this name.
async function drop(page, name, bytes) {
  await page.evaluate(({ name, content }) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(content)], name));
    document.querySelector('main').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, { name, content: [...bytes] });
}

// arrtool in UTC (the page's clock below is too) on a fresh copy made by copy(), and the time it
// ran at, within one 2-second step of the FAT's clock so that the page can write the same
// modification time; run again, on another copy, where it took longer (an edit done twice
// would differ). {path, when}.
function arrtoolAt(copy, args) {
  for (;;) {
    const path = copy();
    const before = Date.now();
    const run = spawnSync(join(build, 'arrtool'), args(path), { env: { ...process.env, TZ: 'UTC' }, encoding: 'latin1' });
    if (run.status !== 0) throw new Error(`arrtool ${args(path).join(' ')}: ${run.stderr}`);
    if (Math.floor(before / 2000) === Math.floor(Date.now() / 2000)) return { path, when: before };
  }
}

test('a dropped image is a disk with its files; a slot copied onto one and saved is arrtool copy\'s image', async () => {
  const page = await web.open({ timezoneId: 'UTC', viewport: { width: 1280, height: 900 } });
  const image = gigImage();
  await openFile(page, fixture('plain-4.arr', 'plain', '4'));
  // Named as no image is: the boot sector tells.
  await drop(page, 'gig.bin', readFileSync(image));
  await waitReady(page, 'GIG.ARR');
  assert.match(await page.textContent('#files li.disk'), /Disk gig\.bin.*1 arrangement file.*GIG\.ARR4 arrangements, unchanged/);
  assert.match(await page.textContent('#file-summary'), /on the disk gig\.bin, which Save downloads whole/);

  // A4 of the loose file copied behind GIG.ARR's last, undone and done again.
  await page.click('#files .file-pick >> text=plain-4.arr');
  await waitReady(page, 'plain-4.arr');
  await page.click('#slots button >> nth=3');
  await page.keyboard.press('Control+c');
  await page.click('#files .disk .file-pick');
  await waitReady(page, 'GIG.ARR');
  await page.click('#slots button >> nth=0');
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Control+v');
  await page.waitForFunction(() => /GIG\.ARRchanged, 5 arrangements/.test(document.getElementById('files').textContent));
  await page.click('#undo');
  await page.waitForFunction(() => /GIG\.ARR4 arrangements, unchanged/.test(document.getElementById('files').textContent));
  await page.click('#redo');
  await waitReady(page, 'GIG.ARR');
  saveScreenshot('disk-desktop.png', await page.screenshot({ fullPage: true }));

  const { path: expected, when } = arrtoolAt(() => copyOf(image), (path) => ['copy', fixture('plain-4.arr', 'plain', '4'), 'A14', `${path}::GIG.ARR`]);
  await page.clock.setFixedTime(when);
  const saved = await downloaded(page, () => page.click('#save'));
  assert.ok(saved.equals(readFileSync(expected)), 'the saved image differs from arrtool copy\'s');
  assert.match(await page.textContent('#status'), /^Disk gig\.bin downloaded whole as “gig\.bin”.*\(GIG\.ARR\)\.$/);
  assert.match(await page.textContent('#files li.disk'), /GIG\.ARR5 arrangements, unchanged/);
});

test('an image opened through a handle is written back in place', async () => {
  const page = await web.open();
  const image = gigImage();
  await page.evaluate(async (content) => {
    const root = await navigator.storage.getDirectory();
    const handle = await root.getFileHandle('gig.img', { create: true });
    const writable = await handle.createWritable();
    await writable.write(new Uint8Array(content));
    await writable.close();
    window.showOpenFilePicker = async () => [handle];
  }, [...readFileSync(image)]);
  await page.click('#open-files');
  await waitReady(page, 'GIG.ARR');
  assert.match(await page.textContent('#file-summary'), /on the disk gig\.img, which Save writes back/);
  await page.click('#slots button >> nth=1');
  await page.keyboard.press('Delete');
  await page.click('#save');
  await page.waitForFunction(() => /saved in place/.test(document.getElementById('status').textContent));
  const written = join(image, '..', 'written.img');
  writeFileSync(written, Buffer.from(await page.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    return [...new Uint8Array(await (await (await root.getFileHandle('gig.img')).getFile()).arrayBuffer())];
  })));
  assert.match(arrtool('ls', written), /written\.img::GIG\.ARR .*arrangement file, 3 arrangements/);
});

test('New disk: a blank 1.44 MB image that arrtool ls and fsck.fat read, and a file made on it', async () => {
  const page = await web.open({ viewport: { width: 390, height: 844 } });
  await page.click('#new-disk');
  await page.fill('#question-name', 'gig');
  await page.click('#question button[value="ok"]');
  await page.waitForSelector('#files li.disk');
  const blank = join(copyOf(fixture('demo.arr', 'demo')), '..', 'gig.img');
  writeFileSync(blank, await downloaded(page, () => page.click('.disk-save')));
  assert.equal(readFileSync(blank).length, 1474560);
  assert.equal(arrtool('ls', blank), '');
  const fsck = spawnSync('fsck.fat', ['-n', blank], { encoding: 'utf8' });
  if (fsck.error?.code !== 'ENOENT') assert.equal(fsck.status, 0, fsck.stdout);

  await page.click('.disk-new');
  await page.fill('#question-name', 'set.arr');
  await page.click('#question button[value="ok"]');
  await waitReady(page, 'SET.ARR');
  await openFile(page, fixture('demo.arr', 'demo'));
  await page.click('#slots button >> nth=1');
  await page.keyboard.press('Control+c');
  await page.click('#files .disk .file-pick');
  await waitReady(page, 'SET.ARR');
  await page.click('#slots button >> nth=0');
  await page.keyboard.press('Control+v');
  await page.waitForFunction(() => /SET\.ARRchanged, 1 arrangement/.test(document.getElementById('files').textContent));
  saveScreenshot('disk-phone.png', await page.screenshot({ fullPage: true }));
  writeFileSync(blank, await downloaded(page, () => page.click('#save')));
  assert.match(arrtool('ls', blank), /gig\.img::SET\.ARR .*arrangement file, 1 arrangement/);
});

test('refused with the library\'s reason, nothing written: FATs that disagree, no FAT at all, a full disk', async () => {
  const page = await web.open();
  const image = readFileSync(gigImage());
  const disagree = Buffer.from(image);
  disagree[10 * 512 + 5] ^= 0xff; // the second FAT's copy
  await drop(page, 'bad.img', disagree);
  await waitReady(page, 'GIG.ARR');
  assert.match(await page.textContent('#files li.disk'), /cannot be written/);
  let downloads = 0;
  page.on('download', () => ++downloads);
  await page.click('.disk-save');
  await page.waitForFunction(() => /Not saved/.test(document.getElementById('status').textContent));
  assert.equal(await alertText(page), 'Not saved: bad.img cannot be written: its FAT copies 1 and 2 disagree, first at byte 5. Nothing was written.');

  const noFat = Buffer.from(image);
  noFat[11] = 0;
  noFat[12] = 0;
  await drop(page, 'nofat.img', noFat);
  await page.waitForFunction(() => /nofat\.img/.test(document.querySelector('[role="alert"]').textContent));
  assert.equal(await alertText(page), 'nofat.img is not a FAT volume: 0 bytes per sector.');

  // A 720 KB disk with no cluster free: GIG.ARR grown by four slots needs one more.
  const full = join(copyOf(fixture('demo.arr', 'demo')), '..', 'full.img');
  arrtool('mkimage', full, '--size', '720');
  arrtool('put', fixture('demo.arr', 'demo'), `${full}::GIG.ARR`);
  const filler = join(full, '..', 'filler.bin');
  for (let size = 720 * 1024; ; size -= 1024) {
    writeFileSync(filler, Buffer.alloc(size));
    try {
      arrtool('put', filler, `${full}::FILLER.BIN`);
      break;
    } catch { /* not room for it yet */ }
  }
  await drop(page, 'full.img', readFileSync(full));
  await page.waitForFunction(() => /full\.img/.test(document.getElementById('files').textContent));
  await page.click('#files li.disk:has-text("full.img") .file-pick');
  await waitReady(page, 'GIG.ARR');
  await page.click('#slots button >> nth=0');
  await page.keyboard.press('Control+c');
  for (let i = 0; i < 4; ++i) {
    await page.click('#slots button >> nth=0');
    await page.keyboard.press('Control+v');
  }
  await page.waitForFunction(() => /GIG\.ARRchanged, 8 arrangements/.test(document.querySelector('#files li.disk:last-child').textContent));
  await page.click('#save');
  await page.waitForFunction(() => /full\.img is full/.test(document.getElementById('status').textContent));
  assert.match(await alertText(page), /^Not saved: full\.img is full: \d+ KB needed, \d+ KB free\. Nothing was written\.$/);
  assert.equal(downloads, 0);
});
