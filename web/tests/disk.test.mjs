// Disk images: dropped (told by the boot sector, whatever the name) they show as a disk with
// its arrangement files under it, which edit as loose files do; Save downloads the whole image,
// which must be what arrtool makes of the same edit; New disk makes a blank image that the
// command and fsck.fat read; refusals come with the library's reason and write nothing. HFE
// disks (the tests' own writer's and arrtool convert's) open and save as their images do, only
// the tracks that change written.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  alertText, arrtool, build, copyOf, downloaded, dumpText, fixture, intoPrivateFiles, openFile, pageBytes, root, saveScreenshot,
  session, waitReady,
} from './support.mjs';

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

// --- HFE disks -----------------------------------------------------------------------------------

// A 1.44 MB image made by arrtool holding 64 plain arrangements as SET.ARR (its first cluster on
// cylinder 0 head 1 sector 16), then the demo file as GIG.ARR.
function twoFileImage() {
  const image = join(copyOf(fixture('demo.arr', 'demo')), '..', 'two.img');
  arrtool('mkimage', image, '--label', 'GIGS');
  arrtool('put', fixture('plain-64.arr', 'plain', '64'), `${image}::SET.ARR`);
  arrtool('put', fixture('demo.arr', 'demo'), `${image}::GIG.ARR`);
  return image;
}

// The image as an HFE disk by the tests' own writer (tests/support/hfe_writer.py), its sectors
// interleaved as some producers lay them; spoil as the writer takes it (['crc', C, H, R]).
function hfeOf(image, name, spoil = null) {
  const path = join(image, '..', name);
  const program = 'import json, sys; sys.path.insert(0, sys.argv[1]); import hfe_writer; '
    + 'spoil = json.loads(sys.argv[4]); data = open(sys.argv[2], "rb").read(); '
    + 'open(sys.argv[3], "wb").write(hfe_writer.write(data, interleave=2, spoil=tuple(spoil) if spoil else None))';
  const run = spawnSync('python3', ['-c', program, join(root, 'tests/support'), image, path, JSON.stringify(spoil)], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`hfe_writer: ${run.stderr}`);
  return path;
}

// The cylinders whose track bytes differ between two HFE files of one track list.
function changedTracks(before, after) {
  assert.equal(after.length, before.length);
  const list = before.readUInt16LE(0x12) * 512;
  const starts = [...Array(before[9]).keys()].map((c) => before.readUInt16LE(list + 4 * c) * 512);
  const changed = new Set();
  for (let i = 0; i < before.length; ++i) {
    if (before[i] === after[i]) continue;
    const c = starts.findLastIndex((start) => start <= i);
    assert.ok(c >= 0, `byte ${i} of the header or track list changed`);
    changed.add(c);
  }
  return [...changed].sort((a, b) => a - b);
}

// The bytes of a file in the browser's private file system.
async function privateBytes(page, name) {
  return Buffer.from(await page.evaluate(async (file) => {
    const root = await navigator.storage.getDirectory();
    const bytes = new Uint8Array(await (await (await root.getFileHandle(file)).getFile()).arrayBuffer());
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    return btoa(text);
  }, name), 'base64');
}

test('an HFE disk lists as its image does; a slot deleted and saved downloads the disk that arrtool delete makes, its other tracks as they were', async () => {
  const image = twoFileImage();
  const hfe = hfeOf(image, 'two.hfe');
  const shown = async (name, path) => {
    const page = await web.open({ timezoneId: 'UTC', viewport: { width: 1280, height: 900 } });
    await drop(page, name, readFileSync(path));
    await waitReady(page, 'SET.ARR');
    return { page, disk: (await page.textContent('#files li.disk')).replaceAll(name, 'DISK'), dump: await dumpText(page) };
  };
  const asImage = await shown('two.img', image);
  await asImage.page.context().close();
  const { page, disk, dump } = await shown('two.hfe', hfe);
  assert.match(disk, /Disk DISK “GIGS”.*2 arrangement files.*SET\.ARR64 arrangements, unchanged.*GIG\.ARR4 arrangements, unchanged/);
  assert.equal(disk, asImage.disk);
  assert.equal(dump, asImage.dump);
  assert.match(await page.textContent('#file-summary'), /on the disk two\.hfe, which Save downloads whole/);

  await page.click('#slots button >> nth=1');
  await page.keyboard.press('Delete');
  await page.waitForFunction(() => /SET\.ARRchanged, 63 arrangements/.test(document.getElementById('files').textContent));
  saveScreenshot('disk-hfe.png', await page.screenshot({ fullPage: true }));
  const { path: expected, when } = arrtoolAt(() => copyOf(hfe), (path) => ['delete', `${path}::SET.ARR`, 'A12']);
  await page.clock.setFixedTime(when);
  const saved = await downloaded(page, () => page.click('#save'));
  assert.match(await page.textContent('#status'), /^Disk two\.hfe downloaded whole as “two\.hfe”.*\(SET\.ARR\)\.$/);
  assert.ok(saved.equals(readFileSync(expected)), 'the saved disk differs from arrtool delete\'s');
  // The FATs and the root folder on cylinder 0, the file's changed clusters on cylinder 1.
  assert.deepEqual(changedTracks(readFileSync(hfe), saved), [0, 1]);
  const written = join(hfe, '..', 'saved.hfe');
  writeFileSync(written, saved);
  assert.match(arrtool('ls', written), /saved\.hfe::SET\.ARR .*arrangement file, 63 arrangements/);
  // Open again, the page reads its own save.
  await drop(page, 'saved.hfe', saved);
  await page.waitForFunction(() => document.querySelectorAll('#files li.disk').length === 2);
  assert.match(await page.textContent('#files li.disk:last-child'), /SET\.ARR63 arrangements, unchanged/);
});

test('an HFE disk that arrtool convert made, opened through a handle, is written back in place: only its changed tracks', async () => {
  const page = await web.open({ viewport: { width: 1280, height: 900 } });
  const image = join(copyOf(fixture('demo.arr', 'demo')), '..', 'small.img');
  arrtool('mkimage', image, '--size', '720');
  arrtool('put', fixture('demo.arr', 'demo'), `${image}::GIG.ARR`);
  const hfe = join(image, '..', 'small.hfe');
  arrtool('convert', image, hfe);
  const original = readFileSync(hfe);
  await intoPrivateFiles(page, hfe, 'small.hfe');
  await page.click('#open-files');
  await waitReady(page, 'GIG.ARR');
  assert.match(await page.textContent('#file-summary'), /on the disk small\.hfe, which Save writes back/);
  await page.click('#slots button >> nth=1');
  await page.keyboard.press('Delete');
  await page.click('#save');
  await page.waitForFunction(() => /saved in place/.test(document.getElementById('status').textContent));
  assert.match(await page.textContent('#status'), /^Disk small\.hfe saved in place \(\d+ tracks? written\) \(GIG\.ARR\)\.$/);
  const after = await privateBytes(page, 'small.hfe');
  assert.deepEqual(changedTracks(original, after), [0]);
  const written = join(hfe, '..', 'written.hfe');
  writeFileSync(written, after);
  assert.match(arrtool('ls', written), /written\.hfe::GIG\.ARR .*arrangement file, 3 arrangements/);
  const got = join(hfe, '..', 'got.arr');
  arrtool('get', `${written}::GIG.ARR`, got);
  assert.ok(readFileSync(got).equals(await pageBytes(page, 'GIG.ARR')), 'the file on the disk is not the page\'s');
});

test('a damaged HFE disk: the library\'s words for a sector that fails its CRC, in a file (and no save that would hide it), in the root folder, and for a cut track list', async () => {
  const page = await web.open();
  const image = twoFileImage();
  await drop(page, 'file.hfe', readFileSync(hfeOf(image, 'file.hfe', ['crc', 0, 1, 16])));
  await waitReady(page, 'GIG.ARR');
  assert.equal(await alertText(page), 'file.hfe::SET.ARR is damaged: cylinder 0 head 1 sector 16 fails its data CRC.');
  assert.match(arrtool('ls', join(image, '..', 'file.hfe')), /::SET\.ARR .*damaged: cylinder 0 head 1 sector 16 fails its data CRC/);
  assert.match(await page.textContent('#files li.disk'), /1 arrangement file, 1 other.*GIG\.ARR4 arrangements/);
  // An edit of GIG.ARR rewrites the root folder's track, which holds the unsound sector: refused,
  // as the track re-encoded would read as sound there.
  let downloads = 0;
  page.on('download', () => ++downloads);
  await page.click('#slots button >> nth=1');
  await page.keyboard.press('Delete');
  await page.click('#save');
  await page.waitForFunction(() => /Not saved/.test(document.getElementById('status').textContent));
  assert.equal(await alertText(page), 'Not saved: file.hfe is damaged: cylinder 0 head 1 sector 16 fails its data CRC. Nothing was written.');
  assert.equal(downloads, 0);
  saveScreenshot('disk-hfe-damaged.png', await page.screenshot());

  await drop(page, 'root.hfe', readFileSync(hfeOf(image, 'root.hfe', ['crc', 0, 1, 2])));
  await page.waitForFunction(() => /root\.hfe/.test(document.querySelector('[role="alert"]').textContent));
  assert.equal(await alertText(page), 'root.hfe is damaged: cylinder 0 head 1 sector 2 fails its data CRC.');
  assert.match(await page.textContent('#files li.disk:last-child'), /Disk root\.hfe “GIGS”0 arrangement files, .*cannot be written/);

  const cut = Buffer.from(readFileSync(hfeOf(image, 'cut.hfe')));
  cut.writeUInt16LE(0x7fff, 0x12); // the track list far behind the file's end
  await drop(page, 'cut.hfe', cut);
  await page.waitForFunction(() => /cut\.hfe/.test(document.querySelector('[role="alert"]').textContent));
  assert.equal(await alertText(page), 'cut.hfe is damaged: its track list lies past the end of the file.');
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'ready');
  assert.doesNotMatch(await page.textContent('#files'), /cut\.hfe/);
});
