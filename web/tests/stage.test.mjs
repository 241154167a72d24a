// The page on the stage, at a desktop's 1280x800 and a phone's 390x844 with touch, in light and
// dark: the set pane's rows removed and reordered (saved as arrtool makes the same order), the
// status line that leaves, the phone's buttons and menus, the colours and their switch, the
// stage view stepped through a set of 16 by keys and taps, and the set list printed on one page
// under the floppy to load.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import {
  arrtool, copyOf, fixture, openFile, openFiles, pageBytes, saveScreenshot, session, waitReady,
} from './support.mjs';

const web = session();
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const SIZES = [
  ['desktop', { viewport: { width: 1280, height: 800 } }],
  ['phone', { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true }],
];
const SCHEMES = ['light', 'dark'];
const EVERY = SIZES.flatMap(([size, options]) => SCHEMES.map((scheme) => [size, scheme, { ...options, colorScheme: scheme }]));

// A tap on a phone, a click on a desktop.
const press = (page, size, target) => (size === 'phone' ? page.tap(target) : page.click(target));

// Save As into the browser's private file system, which stands in for the stick; the bytes
// written.
async function saveAs(page, name) {
  await page.evaluate(async () => {
    const stick = await navigator.storage.getDirectory();
    window.showSaveFilePicker = async ({ suggestedName }) => stick.getFileHandle(suggestedName, { create: true });
  });
  await page.click('#tab-file');
  await page.click(`#files .file-pick:text-is("${name}")`);
  await waitReady(page, name);
  await page.click('#save-as');
  await page.waitForFunction((file) => document.getElementById('status').textContent.includes(`Saved as ${file}`), name);
  return Buffer.from(await page.evaluate(async (file) => {
    const stick = await navigator.storage.getDirectory();
    return [...new Uint8Array(await (await (await stick.getFileHandle(file)).getFile()).arrayBuffer())];
  }, name));
}

// A new set of this name, made in the Library's set pane.
async function newSet(page, name) {
  await page.click('#tab-library');
  await page.click('#new-set');
  await page.fill('#question-name', name);
  await page.keyboard.press('Enter');
  await page.waitForFunction((file) => document.getElementById('set-count').textContent.startsWith(`0 arrangements in ${file}`), `${name}.arr`);
}

const setNames = (page) => page.$$eval('#set-rows li .name', (names) => names.map((name) => name.textContent));
const libraryRow = (page, file, n) => page.locator(`#library-table tr[data-file="${file}"][data-index="${n}"]`);

// --- The set pane ----------------------------------------------------------------------------

for (const [size, options] of SIZES) {
  test(`the set pane at ${size}: rows removed and reordered by their buttons, Alt+arrows and drags, saved as arrtool copy and move make them`, async (t) => {
    const page = await web.open(options);
    const songs = copyOf(fixture('plain-70.arr', 'plain', '70'), 'songs.arr');
    await openFile(page, songs);
    await newSet(page, 'TONIGHT');
    const set = join(dirname(songs), 'TONIGHT.arr');
    arrtool('new', set);
    for (let i = 0; i < 6; ++i) {
      await press(page, size, `#library-table tr[data-index="${i}"] button.add-row`);
      arrtool('copy', songs, String(i + 1), set);
    }
    assert.deepEqual(await setNames(page), ['Arr 0', 'Arr 1', 'Arr 2', 'Arr 3', 'Arr 4', 'Arr 5']);

    const steps = [
      // [what, the step in the page, arrtool's, the set's names after]
      ['Remove on the third row', () => press(page, size, '#set-rows li >> nth=2 >> button[aria-label^="Remove "]'),
        ['delete', set, 'A13'], ['Arr 0', 'Arr 1', 'Arr 3', 'Arr 4', 'Arr 5']],
      ['Alt+ArrowDown on the first row', async () => {
        await page.focus('#set-rows li >> nth=0');
        await page.keyboard.press('Alt+ArrowDown');
      }, ['move', set, 'A11', 'A12'], ['Arr 1', 'Arr 0', 'Arr 3', 'Arr 4', 'Arr 5']],
      // The focus went with the row: Alt+ArrowDown again moves the same song on.
      ['Alt+ArrowDown again', () => page.keyboard.press('Alt+ArrowDown'),
        ['move', set, 'A12', 'A13'], ['Arr 1', 'Arr 3', 'Arr 0', 'Arr 4', 'Arr 5']],
      ['Alt+ArrowUp on the last row', async () => {
        await page.focus('#set-rows li >> nth=4');
        await page.keyboard.press('Alt+ArrowUp');
      }, ['move', set, 'A15', 'A14'], ['Arr 1', 'Arr 3', 'Arr 0', 'Arr 5', 'Arr 4']],
      ['the up button of the fourth row', () => press(page, size, '#set-rows li >> nth=3 >> button[aria-label$=" up"]'),
        ['move', set, 'A14', 'A13'], ['Arr 1', 'Arr 3', 'Arr 5', 'Arr 0', 'Arr 4']],
      ['the last row dragged onto the top half of the first', async () => {
        const first = page.locator('#set-rows li >> nth=0');
        const box = await first.boundingBox();
        await page.locator('#set-rows li >> nth=4 >> .set-text').dragTo(first, { targetPosition: { x: 10, y: box.height * 0.25 } });
      }, ['move', set, 'A15', 'A11'], ['Arr 4', 'Arr 1', 'Arr 3', 'Arr 5', 'Arr 0']],
      ['a library row dropped onto the lower half of the second', async () => {
        // The row at the foot of the table's view, the set's rows under it (on a phone the
        // pane lies below the table): both in the window.
        await page.evaluate(() => {
          const scroller = document.querySelector('.library-scroller');
          const row = scroller.querySelector('tr[data-file="songs.arr"][data-index="9"]');
          scroller.scrollTop = row.offsetTop - scroller.clientHeight + row.offsetHeight + 2;
          scroller.dispatchEvent(new Event('scroll'));
          const list = document.getElementById('set-rows').getBoundingClientRect();
          if (list.bottom > innerHeight) window.scrollBy(0, scroller.getBoundingClientRect().bottom - innerHeight * 0.45);
        });
        const second = page.locator('#set-rows li >> nth=1');
        const box = await second.boundingBox();
        await libraryRow(page, 'songs.arr', 9).locator('td.name').dragTo(second, { targetPosition: { x: 10, y: box.height * 0.75 } });
      }, ['copy', '--insert', songs, '10', set, 'A13'], ['Arr 4', 'Arr 1', 'Arr 9', 'Arr 3', 'Arr 5', 'Arr 0']],
    ];
    for (const [what, step, command, names] of steps) {
      await step();
      await page.waitForFunction((count) => document.querySelectorAll('#set-rows li').length === count, names.length);
      assert.deepEqual(await setNames(page), names, what);
      arrtool(...command);
      assert.deepEqual(await pageBytes(page, 'TONIGHT.arr'), readFileSync(set), `${what}: arrtool's bytes`);
    }
    // A row moved by keys keeps the focus, so the next Alt+arrow moves it on; the arrows alone
    // go from row to row, and Delete removes the row with the focus.
    await page.focus('#set-rows li >> nth=5');
    await page.keyboard.press('Alt+ArrowUp');
    arrtool('move', set, 'A16', 'A15');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.index), '4');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.index), '2');
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => document.querySelectorAll('#set-rows li').length === 5);
    arrtool('delete', set, 'A13');
    assert.deepEqual(await setNames(page), ['Arr 4', 'Arr 1', 'Arr 3', 'Arr 0', 'Arr 5']);
    assert.deepEqual(await pageBytes(page, 'TONIGHT.arr'), readFileSync(set), 'Delete on a row: arrtool\'s bytes');
    assert.deepEqual(await saveAs(page, 'TONIGHT.arr'), readFileSync(set), 'saved');
    saveScreenshot(`set-pane-${size}.png`, await page.screenshot());
    t.diagnostic(`the set, saved as arrtool makes it: ${(await setNames(page)).join(', ')}`);
  });

  test(`the set pane at ${size}: New file on disk is the file the set is added to; 64 rows reordered (a diagnostic)`, async (t) => {
    const page = await web.open(options);
    await openFile(page, fixture('plain-64.arr', 'plain', '64'));
    await page.click('#new-disk');
    await page.fill('#question-name', 'stage');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#files li.disk');
    await page.click('#files li.disk button.disk-new');
    await page.fill('#question-name', 'LIVE.ARR');
    await page.keyboard.press('Enter');
    await waitReady(page, 'LIVE.ARR');
    await page.click('#tab-library');
    const chosen = await page.$eval('#set-file', (select) => select.selectedOptions[0].textContent);
    assert.match(chosen, /LIVE\.ARR/);
    assert.match(await page.textContent('#set-count'), /^0 arrangements in .*LIVE\.ARR/);
    // Every row of plain-64 into it, then the first row moved down, by keys: timed from the key
    // to the next frame.
    await page.fill('#library-filter', 'file:plain-64');
    await press(page, size, '#add-shown');
    await page.waitForFunction(() => document.querySelectorAll('#set-rows li').length === 64);
    const figures = [];
    for (let i = 0; i < 5; ++i) {
      await page.focus(`#set-rows li >> nth=${i}`);
      await page.keyboard.press('Alt+ArrowDown');
      await page.waitForFunction(() => performance.getEntriesByName('set-move-frame').length > 0);
      figures.push(await page.evaluate(() => {
        const [work] = performance.getEntriesByName('set-move-work');
        const [frame] = performance.getEntriesByName('set-move-frame');
        performance.clearMeasures('set-move-work');
        performance.clearMeasures('set-move-frame');
        return `${work.duration.toFixed(1)}/${frame.duration.toFixed(1)}`;
      }));
    }
    assert.equal((await setNames(page))[5], 'Arr 0');
    t.diagnostic(`a reorder in a set of 64 rows, the work / from the key to the next frame: ${figures.join(', ')} ms (one frame is 16 ms)`);
  });
}

// --- The status line -------------------------------------------------------------------------

for (const [size, scheme, options] of EVERY) {
  test(`the status line at ${size}, ${scheme}: says its line over little of the screen, leaves by itself within 10 s, dismissed at once; the Steps list keeps every line`, async (t) => {
    const page = await web.open(options);
    await openFile(page, fixture('demo.arr', 'demo'));
    const tempo = page.getByLabel('Tempo', { exact: true });
    await tempo.fill('133');
    await tempo.press('Enter');
    const said = await page.textContent('#status');
    assert.match(said, /tempo set to 133/);
    assert.ok(await page.isVisible('#status-bar'));
    const { height } = await page.locator('#status-bar').boundingBox();
    const screen = options.viewport.height;
    assert.ok(height <= screen * (size === 'phone' ? 0.12 : 0.08), `${height} px of ${screen}`);
    const start = Date.now();
    await page.waitForSelector('#status-bar', { state: 'hidden', timeout: 10_000 });
    t.diagnostic(`gone after ${((Date.now() - start) / 1000).toFixed(1)} s`);
    // Another line, dismissed.
    await tempo.fill('fast');
    await tempo.press('Enter');
    assert.match(await page.textContent('#status'), /Tempo not set/);
    await page.waitForSelector('#status-bar', { state: 'visible' });
    await press(page, size, '#status-close');
    await page.waitForSelector('#status-bar', { state: 'hidden', timeout: 500 });
    // Both lines are in the Steps list.
    await press(page, size, '#steps-button');
    const kept = await page.$$eval('#steps li.said', (items) => items.map((item) => item.textContent));
    assert.ok(kept.some((line) => line.includes(said)), kept.join('\n'));
    assert.ok(kept.some((line) => /Tempo not set/.test(line)), kept.join('\n'));
  });
}

// --- The phone ---------------------------------------------------------------------------------

const phone = SIZES[1][1];

for (const scheme of SCHEMES) {
  test(`at 390x844, ${scheme}, with no file open: no Save nor Print set list, and no button throws when tapped`, async () => {
    const page = await web.open({ ...phone, colorScheme: scheme });
    for (const id of ['save', 'print-set', 'print', 'download-json']) assert.equal(await page.isVisible(`#${id}`), false, id);
    page.on('dialog', (dialog) => dialog.dismiss());
    page.on('filechooser', () => {});
    // Every button in sight in every view, tapped.
    const tapped = [];
    for (const tab of ['file', 'library', 'compare', 'stage']) {
      await page.tap(`#tab-${tab}`);
      const ids = await page.$$eval('button', (buttons) => buttons.filter((b) => b.id && b.checkVisibility() && !b.disabled && !b.matches('[role="tab"]')).map((b) => b.id));
      for (const id of ids) {
        if (!(await page.isVisible(`#${id}`)) || (await page.isDisabled(`#${id}`))) continue;
        await page.tap(`#${id}`);
        tapped.push(id);
          // A question asked, the Steps list opened: dismissed.
        await page.keyboard.press('Escape');
      }
    }
    assert.ok(tapped.includes('open-files') && tapped.includes('new-set') && tapped.includes('stage-full'), tapped.join(' '));
    // The buttons of the File view, hidden with no file, clicked all the same.
    for (const id of ['save', 'save-as', 'print', 'print-set', 'download-json', 'copy-dump', 'download-dump']) {
      await page.$eval(`#${id}`, (button) => button.click());
    }
    assert.deepEqual(page.errors, []);
  });

  test(`at 390x844, ${scheme}: the slot menu leads with Delete, Move and Rename, Copy to is one item opening the files`, async () => {
    const page = await web.open({ ...phone, colorScheme: scheme });
    const others = Array.from({ length: 11 }, (_, i) => copyOf(fixture('plain-3.arr', 'plain', '3'), `floppy-${i + 1}.arr`));
    await openFiles(page, [fixture('demo.arr', 'demo'), ...others]);
    await page.click('#files .file-pick:text-is("demo.arr")');
    await waitReady(page, 'demo.arr');
    await page.tap('.slot-menu-button');
    const items = await page.$$eval('.menu [role="menuitem"]', (buttons) => buttons.map((b) => b.textContent));
    assert.deepEqual(items.slice(0, 4).map((item) => item.replace(/(Delete|Alt\+.|F2)$/, '')), ['Delete', 'Move up', 'Move down', 'Rename']);
    assert.equal(items.filter((item) => item.startsWith('Copy to')).length, 1, items.join('\n'));
    assert.ok(items.length <= 12, `${items.length} items`);
    const box = await page.locator('.menu').boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 390, `the menu from ${box.x} to ${box.x + box.width}`);
    await page.tap('.menu [role="menuitem"]:has-text("Copy to…")');
    const files = await page.$$eval('.menu [role="menuitem"]', (buttons) => buttons.map((b) => b.textContent));
    assert.equal(files[0], '◀ Back');
    assert.equal(files.length, 12);
    const inside = await page.locator('.menu').boundingBox();
    assert.ok(inside.y >= 0 && inside.y + inside.height <= 844 + (await page.evaluate(() => scrollY)) && inside.x + inside.width <= 390);
    await page.tap('.menu [role="menuitem"]:has-text("floppy-7.arr")');
    const copied = await page.evaluate(() => window.arrPage.files().find((file) => file.name === 'floppy-7.arr').changed);
    assert.equal(copied, true);
    saveScreenshot(`phone-${scheme}-menu.png`, await page.screenshot());
  });

  test(`at 390x844, ${scheme}: the library's marks clear of the names, its head over its two-line rows; the Steps list on the screen; an octave of keys to tap for the split`, async () => {
    const page = await web.open({ ...phone, colorScheme: scheme });
    await openFiles(page, [fixture('demo.arr', 'demo'), fixture('plain-70.arr', 'plain', '70')]);
    // The split: the strip's keys are a few pixels wide, the octave's are a finger's.
    const widths = await page.$$eval('.octave-keys button', (keys) => keys.map((key) => key.getBoundingClientRect().width));
    assert.equal(widths.length, 12);
    assert.ok(Math.min(...widths) >= 44, widths.join(', '));
    const stripKey = await page.$eval('.keyboard svg', (svg) => svg.getBoundingClientRect().width / 75);
    assert.ok(stripKey < 10, `a key of the strip is ${stripKey} px wide`);
    await page.tap('.octave-keys button[aria-label="Split at E4"]');
    await page.waitForFunction(() => document.querySelector('.octave-keys button[aria-pressed="true"]')?.textContent === 'E4');
    assert.equal(await page.getByLabel('Split', { exact: true }).inputValue(), 'E4');
    await page.tap('.octave-step[aria-label="An octave higher"]');
    await page.tap('.octave-keys button[aria-label="Split at F#5"]');
    await page.waitForFunction(() => document.querySelector('.octave-keys button[aria-pressed="true"]')?.textContent === 'F#5');
    assert.equal(await page.getByLabel('Split', { exact: true }).inputValue(), 'F#5');
    // The Steps list inside the screen.
    await page.tap('#steps-button');
    const steps = await page.locator('#steps').boundingBox();
    assert.ok(steps.x >= 0 && steps.x + steps.width <= 390, `the Steps list from ${steps.x} to ${steps.x + steps.width}`);
    await page.keyboard.press('Escape');
    // The library: a changed row's mark clear of its name; the head's columns over the rows'.
    await page.tap('#tab-library');
    const overlaps = await page.$$eval('#library-table tr.changed', (rows) => rows.map((row) => {
      const note = row.querySelector('.changed-note').getBoundingClientRect();
      const name = row.querySelector('td.name').getBoundingClientRect();
      const cell = row.querySelector('td.slot-cell').getBoundingClientRect();
      const apart = note.right <= name.left || note.bottom <= name.top || note.top >= name.bottom;
      const within = note.left >= cell.left && note.right <= cell.right;
      return apart && within ? null : row.dataset.index;
    }).filter((index) => index !== null));
    assert.ok(await page.$$eval('#library-table tr.changed', (rows) => rows.length) > 0);
    assert.deepEqual(overlaps, []);
    const columns = await page.evaluate(() => {
      const head = (key) => document.querySelector(`#library-table th[data-key="${key}"]`).getBoundingClientRect();
      const row = document.querySelector('#library-table tbody tr:not(.spacer)');
      const cell = (name) => row.querySelector(`td.${name}`).getBoundingClientRect();
      return ['file', 'style', 'tempo', 'split', 'name'].map((key) => [key, Math.round(head(key).left), Math.round(cell(key === 'tempo' ? 'tempo' : key).left)])
        .concat([['slot', Math.round(head('slot').left), Math.round(cell('slot-cell').left)]]);
    });
    for (const [key, head, cell] of columns) assert.ok(Math.abs(head - cell) <= 1, `${key}: the head at ${head}, the rows at ${cell}`);
    saveScreenshot(`phone-${scheme}-library.png`, await page.screenshot());
  });
}

// --- Colours -------------------------------------------------------------------------------------

// The relative luminance of an element's background, 0 (black) to 1 (white).
const luminance = (page, selector) => page.$eval(selector, (element) => {
  const [r, g, b] = getComputedStyle(element).backgroundColor.match(/\d+(\.\d+)?/g).map(Number).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
});

for (const [size, options] of SIZES) {
  test(`colours at ${size}: the system's scheme followed, the switch overriding it and remembered`, async () => {
    const cases = [
      // [the system's scheme, the switch, dark]
      ['light', 'system', false],
      ['dark', 'system', true],
      ['light', 'dark', true],
      ['dark', 'light', false],
    ];
    for (const [scheme, choice, dark] of cases) {
      const page = await web.open({ ...options, colorScheme: scheme });
      await page.selectOption('#theme', choice);
      const paper = await luminance(page, 'html');
      assert.equal(paper < 0.1, dark, `${scheme} system, ${choice} chosen: the page's luminance ${paper}`);
      if (!dark) assert.ok(paper > 0.9);
      // Remembered across a reload, whose own requests are the test's doing.
      await page.reload();
      await page.waitForSelector('body[data-state="idle"]');
      page.requestsAfterLoad.splice(0);
      assert.equal(await page.inputValue('#theme'), choice);
      assert.equal((await luminance(page, 'html')) < 0.1, dark, `${scheme} system, ${choice} after a reload`);
    }
  });
}

// The findings of axe-core's contrast rule, each with its first elements.
async function contrast(page) {
  await page.evaluate(axeSource);
  const result = await page.evaluate(() => window.axe.run(document, { runOnly: ['color-contrast'], resultTypes: ['violations'] }));
  return result.violations.flatMap((v) => v.nodes.slice(0, 4).map((n) => `${n.target.join(' ')}: ${n.any[0]?.message ?? ''}`));
}

for (const [size, scheme, options] of EVERY) {
  test(`contrast at ${size}, ${scheme}: axe-core finds none too low in any view`, async (t) => {
    const page = await web.open(options);
    await openFiles(page, [fixture('demo.arr', 'demo'), fixture('plain-70.arr', 'plain', '70')]);
    const tempo = page.getByLabel('Tempo', { exact: true });
    await tempo.fill('133');
    await tempo.press('Enter');
    const views = {};
    views.file = await contrast(page);
    await page.click('#tab-library');
    await page.selectOption('#set-file', { label: 'demo.arr' });
    views.library = await contrast(page);
    await page.click('#tab-compare');
    views.compare = await contrast(page);
    await page.click('#tab-stage');
    await page.waitForSelector('#stage li.current');
    views.stage = await contrast(page);
    saveScreenshot(`stage-${size}-${scheme}.png`, await page.screenshot());
    t.diagnostic(`views checked: ${Object.keys(views).join(', ')}`);
    assert.deepEqual(views, Object.fromEntries(Object.keys(views).map((view) => [view, []])));
  });
}

// --- The stage view ----------------------------------------------------------------------------

// An image of 1.44 MB labelled TONIGHT holding a set of 16 as SET.ARR.
function tonightImage() {
  const image = join(copyOf(fixture('plain-16.arr', 'plain', '16')), '..', 'gig.img');
  arrtool('mkimage', image, '--label', 'TONIGHT');
  arrtool('put', fixture('plain-16.arr', 'plain', '16'), `${image}::SET.ARR`);
  return image;
}

// An emulator's stick of 13 floppies at the 1536 KiB stride, each made by arrtool mkimage,
// floppy 12 labelled TONIGHT holding the set of 16 as SET.ARR.
function tonightStick() {
  const folder = dirname(copyOf(fixture('plain-16.arr', 'plain', '16')));
  const parts = [];
  for (let n = 0; n < 13; ++n) {
    const floppy = join(folder, `f${n}.img`);
    arrtool('mkimage', floppy, '--label', n === 12 ? 'TONIGHT' : `FLOP${n}`);
    if (n === 12) arrtool('put', fixture('plain-16.arr', 'plain', '16'), `${floppy}::SET.ARR`);
    const slot = Buffer.alloc(1536 * 1024);
    readFileSync(floppy).copy(slot);
    parts.push(slot);
  }
  const path = join(folder, 'stick.img');
  writeFileSync(path, Buffer.concat(parts));
  return path;
}

// The set of 16 open: on a disk image, or on floppy 12 of a stick. The text above the stage's
// list and on top of the set list.
const PLACES = [
  ['a disk image', 'disk gig.img TONIGHT', async (page) => {
    await page.setInputFiles('#file', tonightImage());
    await waitReady(page, 'SET.ARR');
  }],
  ['floppy 12 of a stick', 'floppy 12 TONIGHT', async (page) => {
    await page.setInputFiles('#file', tonightStick());
    await page.waitForFunction(() => document.querySelectorAll('#files li.disk').length === 13 && document.body.dataset.state === 'idle');
    await page.click('button[aria-label="Open the floppy stick.img@12"]');
    await waitReady(page, 'SET.ARR');
  }],
];

// The Wake Lock API as the page sees it, recording its requests and releases.
const recordWakeLock = (page) => page.addInitScript(() => {
  window.wakeLocks = { requested: 0, released: 0 };
  Object.defineProperty(navigator, 'wakeLock', {
    value: {
      request: async () => {
        window.wakeLocks.requested += 1;
        const lock = new EventTarget();
        lock.released = false;
        lock.release = async () => {
          if (lock.released) return;
          lock.released = true;
          window.wakeLocks.released += 1;
          lock.dispatchEvent(new Event('release'));
        };
        return lock;
      },
    },
  });
});

const currentSong = (page) => page.$$eval('#stage li', (items) => items.findIndex((item) => item.classList.contains('current')));

for (const [size, scheme, options] of EVERY) {
  test(`the stage view at ${size}, ${scheme}: a set of 16 on a disk, the disk above it, stepped through by keys and taps, dark, the screen kept awake`, async (t) => {
    const page = await web.open(options, { before: recordWakeLock });
    await PLACES[0][2](page);
    await press(page, size, '#tab-stage');
    await page.waitForSelector('#stage li.current');
    assert.equal(await page.$$eval('#stage li', (items) => items.length), 16);
    assert.equal(await page.textContent('#stage-place'), PLACES[0][1]);
    assert.match(await page.textContent('#stage li >> nth=0'), /^1\s*A11\s*Arr 0\s*120 bpm\s*P11$/);
    assert.equal(await currentSong(page), 0);
    // The place stays above the list wherever it scrolls.
    const place = await page.locator('#stage-place').boundingBox();
    assert.ok(place.y >= 0 && place.y < options.viewport.height / 3, `the disk at ${place.y}`);
    const steps = [
      // [key or tap, the song after]
      ['ArrowRight', 1], ['PageDown', 2], ['Space', 3], ['tap', 4], ['ArrowLeft', 3], ['PageUp', 2],
      ['End', 15], ['ArrowRight', 15], ['tap', 15], ['Home', 0], ['ArrowLeft', 0], ['tap', 1],
    ];
    for (const [key, song] of steps) {
      if (key === 'tap') await press(page, size, '#stage li.current');
      else await page.keyboard.press(key);
      assert.equal(await currentSong(page), song, `${key}: song ${song + 1}`);
      const box = await page.locator('#stage li.current').boundingBox();
      assert.ok(box.y >= 0 && box.y + box.height <= options.viewport.height, `${key}: the current song in view`);
    }
    // Dark in both schemes: the music stand is lit by the screen alone.
    assert.ok(await luminance(page, '#stage-panel') < 0.05);
    // The screen kept awake while shown, let go on leaving.
    assert.deepEqual(await page.evaluate(() => window.wakeLocks), { requested: 1, released: 0 });
    assert.match(await page.textContent('#stage-awake'), /stays on/);
    await page.click('#tab-library');
    assert.deepEqual(await page.evaluate(() => window.wakeLocks), { requested: 1, released: 1 });
    // The next song within a frame: from the key to the next frame.
    await page.click('#tab-stage');
    const figures = [];
    for (let i = 0; i < 5; ++i) {
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(() => performance.getEntriesByName('stage-step-frame').length > 0);
      figures.push(await page.evaluate(() => {
        const [work] = performance.getEntriesByName('stage-step-work');
        const [frame] = performance.getEntriesByName('stage-step-frame');
        performance.clearMeasures('stage-step-work');
        performance.clearMeasures('stage-step-frame');
        return `${work.duration.toFixed(1)}/${frame.duration.toFixed(1)}`;
      }));
    }
    assert.deepEqual(await page.evaluate(() => window.wakeLocks), { requested: 2, released: 1 });
    saveScreenshot(`stage-set-${size}-${scheme}.png`, await page.screenshot());
    t.diagnostic(`the next song, the work / from the key to the next frame: ${figures.join(', ')} ms (one frame is 16 ms)`);
  });
}

for (const [size, options] of SIZES) {
  test(`the stage view at ${size}: the floppy to dial above a set that lies on a stick`, async () => {
    const page = await web.open(options);
    await PLACES[1][2](page);
    await press(page, size, '#tab-stage');
    await page.waitForSelector('#stage li.current');
    assert.equal(await page.textContent('#stage-place'), 'floppy 12 TONIGHT');
    assert.equal(await page.$$eval('#stage li', (items) => items.length), 16);
    saveScreenshot(`stage-stick-${size}.png`, await page.screenshot());
  });
}

// --- The printed set list ---------------------------------------------------------------------------

function pdfWords(pdf) {
  const path = join(mkdtempSync(join(tmpdir(), 'arrdump-stage-')), 'set.pdf');
  writeFileSync(path, pdf);
  const layout = execFileSync('pdftotext', ['-layout', path, '-'], { encoding: 'utf8' });
  const boxes = execFileSync('pdftotext', ['-bbox', path, '-'], { encoding: 'utf8' });
  const height = Number(/<page width="[\d.]+" height="([\d.]+)"/.exec(boxes)[1]);
  const words = [...boxes.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)]
    .map(([, x0, y0, x1, y1, text]) => ({ x0: +x0, y0: +y0, x1: +x1, y1: +y1, text }));
  return { layout, height, words };
}

for (const [size, options] of SIZES) for (const [where, place, open] of PLACES) {
  test(`the set list at ${size}, from ${where}: 16 songs in type that fills one A4 page, "${place}" on top`, async (t) => {
    const page = await web.open(options);
    await open(page);
    await page.evaluate(() => { window.print = () => {}; });
    await page.$eval('#print-set', (button) => button.click());
    const { layout, height, words } = pdfWords(await page.pdf({ format: 'A4', preferCSSPageSize: true }));
    assert.equal(layout.replace(/\f$/, '').split('\f').length, 1, 'one page');
    const lines = layout.split('\n').filter((line) => line.trim());
    assert.equal(lines[0].trim(), place);
    const rows = [...layout.matchAll(/^\s*(\d+)\s+([A-D][1-8][1-8])\s+(Arr \d+)\s+(\d+)\s+(\S+)\s*$/gm)];
    assert.equal(rows.length, 16, layout);
    // From the first song's top to the last one's foot: most of the page.
    const first = words.find((word) => word.text === 'A11');
    const last = words.find((word) => word.text === 'A28');
    const filled = (last.y1 - first.y0) / height;
    assert.ok(filled >= 0.75, `the songs fill ${Math.round(filled * 100)} % of the page's height`);
    const type = first.y1 - first.y0;
    t.diagnostic(`the songs fill ${Math.round(filled * 100)} % of the page, in type ${type.toFixed(1)} points high`);
  });
}
