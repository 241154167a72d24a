// Work across files: copy, move, delete, rename and new files through the library's
// operations, by keyboard, by the slot's menu and by dragging; each gives arrtool's bytes for
// the same change. Undo and redo across files, and the warnings before changes are dropped.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { arrtool, arrtoolKind, copyOf, fixture, openFiles, pageBytes, session, waitReady } from './support.mjs';

const web = session();

const slot = (page, index) => page.locator(`#slots button.slot >> nth=${index}`);
const showFile = async (page, name) => {
  await page.click(`#files .file-pick:text-is("${name}")`);
  await waitReady(page, name);
};

async function enter(field, text) {
  await field.fill(text);
  await field.press('Enter');
}

// arrtool's bytes for a sequence of its editing subcommands on a copy of path.
function arrtoolBytes(path, ...commands) {
  const copy = copyOf(path);
  for (const [subcommand, ...args] of commands) {
    arrtool(subcommand, ...args.map((arg) => (arg === '$' ? copy : arg)));
  }
  return readFileSync(copy);
}

test('copy a slot into another file by keyboard and by the menu: arrtool copy\'s bytes', async (t) => {
  t.diagnostic(`expected bytes from ${arrtoolKind}`);
  const page = await web.open();
  const demo = fixture('demo.arr', 'demo');
  const plain = fixture('plain-3.arr', 'plain', '3');
  await openFiles(page, [demo, plain]);
  // A13 of demo copied over A12 of plain-3: Ctrl+C, Ctrl+Shift+V.
  await slot(page, 2).click();
  await page.keyboard.press('Control+c');
  await showFile(page, 'plain-3.arr');
  await slot(page, 1).click();
  await page.keyboard.press('Control+Shift+v');
  assert.match(await page.textContent('#status'), /A13 of demo\.arr copied to plain-3\.arr, put over A12/);
  const expected = arrtoolBytes(plain, ['copy', demo, 'A13', '$', 'A12']);
  assert.deepEqual(await pageBytes(page, 'plain-3.arr'), expected);
  // Pasted on the end: added behind the last.
  await page.click('#slots button.slot.end');
  await page.keyboard.press('Control+v');
  assert.deepEqual(await pageBytes(page, 'plain-3.arr'),
    arrtoolBytes(plain, ['copy', demo, 'A13', '$', 'A12'], ['copy', demo, 'A13', '$']));
  // The menu of demo's A11: Copy to…, then plain-3.arr in its list of files.
  await showFile(page, 'demo.arr');
  await slot(page, 0).focus();
  await page.keyboard.press('Shift+F10');
  await page.click('[role="menuitem"]:has-text("Copy to…")');
  await page.click('[role="menuitem"]:has-text("plain-3.arr (behind its last)")');
  assert.deepEqual(await pageBytes(page, 'plain-3.arr'),
    arrtoolBytes(plain, ['copy', demo, 'A13', '$', 'A12'], ['copy', demo, 'A13', '$'], ['copy', demo, 'A11', '$']));
  // demo itself never changed.
  assert.deepEqual(await pageBytes(page, 'demo.arr'), readFileSync(demo));
});

test('drag a slot: within a file it moves, onto another file it is copied', async (t) => {
  t.diagnostic(`expected bytes from ${arrtoolKind}`);
  const page = await web.open({ viewport: { width: 1280, height: 900 } });
  const demo = fixture('demo.arr', 'demo');
  const plain = fixture('plain-3.arr', 'plain', '3');
  await openFiles(page, [demo, plain]);
  await slot(page, 0).dragTo(slot(page, 2));
  assert.match(await page.textContent('#status'), /A11 moved to A13/);
  assert.deepEqual(await pageBytes(page, 'demo.arr'), arrtoolBytes(demo, ['move', '$', 'A11', 'A13']));
  assert.equal(await page.textContent('#arrangement-title'), 'A13 Pop Ballad');
  // A12 (now Latin) onto plain-3.arr in the list of files: added behind its last.
  await slot(page, 1).dragTo(page.locator('#files li:nth-child(2)'));
  const moved = copyOf(demo);
  arrtool('move', moved, 'A11', 'A13');
  assert.deepEqual(await pageBytes(page, 'plain-3.arr'), arrtoolBytes(plain, ['copy', moved, 'A12', '$']));
  // Onto a slot of the other file: it replaces that slot.
  await showFile(page, 'plain-3.arr');
  await slot(page, 0).dragTo(slot(page, 1));
  const copied = arrtoolBytes(plain, ['copy', moved, 'A12', '$'], ['move', '$', 'A11', 'A12']);
  assert.deepEqual(await pageBytes(page, 'plain-3.arr'), copied);
});

test('delete, rename, reorder and a new file: the same bytes as arrtool', async (t) => {
  t.diagnostic(`expected bytes from ${arrtoolKind}`);
  const page = await web.open();
  const demo = fixture('demo.arr', 'demo');
  await openFiles(page, [demo]);
  await slot(page, 1).click();
  await page.keyboard.press('Delete');
  await slot(page, 0).click();
  await enter(page.getByLabel('Name', { exact: true }), 'Opener');
  await slot(page, 2).focus();
  await page.keyboard.press('Alt+ArrowUp');
  assert.deepEqual(await pageBytes(page, 'demo.arr'),
    arrtoolBytes(demo, ['delete', '$', 'A12'], ['rename', '$', 'A11', 'Opener'], ['swap', '$', 'A12', 'A13']));
  // A new file, two slots pasted into it.
  await slot(page, 0).click();
  await page.keyboard.press('Control+c');
  await page.click('#new-file');
  await page.keyboard.press('Enter'); // the name offered
  await waitReady(page, 'new-1.arr');
  assert.equal(await page.textContent('#arrangement-title'), 'No arrangements');
  await page.click('#slots button.slot.end');
  await page.keyboard.press('Control+v');
  await page.keyboard.press('Control+v'); // on the end still: behind the last
  const made = copyOf(fixture('demo.arr', 'demo'), 'made.arr');
  arrtool('delete', made, 'A12');
  arrtool('rename', made, 'A11', 'Opener');
  const fresh = join(made, '..', 'new-1.arr');
  arrtool('new', fresh);
  arrtool('copy', made, 'A11', fresh);
  arrtool('copy', made, 'A11', fresh);
  assert.deepEqual(await pageBytes(page, 'new-1.arr'), readFileSync(fresh));
});

// A tiny random generator, so that a failure can be replayed.
function random(seed) {
  return () => {
    seed = (seed * 1103515245 + 12345) % 2 ** 31;
    return seed / 2 ** 31;
  };
}

test('20 random changes across two files, 20 undos: the files as opened; 20 redos: as changed', async (t) => {
  const page = await web.open();
  const paths = [fixture('demo.arr', 'demo'), fixture('plain-70.arr', 'plain', '70')];
  const names = ['demo.arr', 'plain-70.arr'];
  await openFiles(page, paths);
  const next = random(18);
  const pick = (n) => Math.floor(next() * n);
  const done = [];
  const steps = () => page.evaluate(() => window.arrPage.steps());
  // A change that changes nothing (a tempo typed as it stands, a delete in an empty file) is
  // no step: another is tried.
  for (let change = 0; await steps() < 20; ++change) {
    const name = names[pick(2)];
    const before = await steps();
    await showFile(page, name);
    const count = await page.$$eval('#slots button.slot:not(.end)', (slots) => slots.length);
    const at = pick(Math.min(count, 64));
    await slot(page, at).click();
    let kind = ['tempo', 'pan', 'name', 'copy', 'delete', 'move'][pick(6)];
    if (kind === 'delete' && count <= 2) kind = 'copy'; // a file keeps something to copy
    if (kind === 'tempo') await enter(page.getByLabel('Tempo', { exact: true }), String(30 + pick(256)));
    else if (kind === 'pan') await enter(page.locator('.strip >> nth=2').getByLabel('Pan', { exact: true }), ['L5', 'CNT', 'r12', 'OFF'][pick(4)]);
    else if (kind === 'name') await enter(page.getByLabel('Name', { exact: true }), `Set ${change}`);
    else if (kind === 'copy') {
      await page.keyboard.press('Control+c');
      await showFile(page, names[pick(2)]);
      // Over a slot, or on the end.
      await slot(page, pick(1 + await page.$$eval('#slots button.slot', (slots) => slots.length))).click();
      await page.keyboard.press('Control+v');
    } else if (kind === 'delete') await page.keyboard.press('Delete');
    else await page.keyboard.press(at > 0 ? 'Alt+ArrowUp' : 'Alt+ArrowDown');
    done.push(`${kind} ${name} ${at}${(await steps()) > before ? '' : ' (none)'}`);
  }
  t.diagnostic(`changes: ${done.join(', ')}`);
  const changed = await Promise.all(names.map((name) => pageBytes(page, name)));
  assert.notDeepEqual(changed[0], readFileSync(paths[0]));
  assert.notDeepEqual(changed[1], readFileSync(paths[1]));
  await slot(page, 0).focus();
  for (let i = 0; i < 20; ++i) {
    if (i % 2 === 0) await page.keyboard.press('Control+z');
    else await page.click('#undo');
  }
  assert.equal(await page.isDisabled('#undo'), true);
  for (const [i, name] of names.entries()) assert.deepEqual(await pageBytes(page, name), readFileSync(paths[i]), name);
  assert.match(await page.textContent('#files'), /demo\.arr4 arrangements, unchanged/);
  await slot(page, 0).focus();
  for (let i = 0; i < 20; ++i) await page.keyboard.press(i % 2 === 0 ? 'Control+y' : 'Control+Shift+z');
  assert.equal(await page.isDisabled('#redo'), true);
  for (const [i, name] of names.entries()) assert.deepEqual(await pageBytes(page, name), changed[i], name);
});

const unloadBlocked = (page) => page.evaluate(() => {
  const event = new Event('beforeunload', { cancelable: true });
  window.dispatchEvent(event);
  return event.defaultPrevented;
});

test('leaving the page is held back while a change is unsaved, and only then', async () => {
  const page = await web.open();
  assert.equal(await unloadBlocked(page), false);
  await openFiles(page, [fixture('demo.arr', 'demo')]);
  assert.equal(await unloadBlocked(page), false);
  await enter(page.getByLabel('Tempo', { exact: true }), '101');
  assert.equal(await unloadBlocked(page), true);
  await page.click('#undo');
  assert.equal(await unloadBlocked(page), false);
  await page.click('#redo');
  assert.equal(await unloadBlocked(page), true);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
  await download.path();
  assert.equal(await unloadBlocked(page), false);
});

test('a changed file opened again or closed: the page asks first, and keeps it when told to', async () => {
  const page = await web.open();
  const demo = fixture('demo.arr', 'demo');
  await openFiles(page, [demo]);
  await enter(page.getByLabel('Tempo', { exact: true }), '101');
  const asked = [];
  page.on('dialog', (dialog) => {
    asked.push(dialog.message());
    dialog.dismiss();
  });
  await page.setInputFiles('#file', demo);
  await waitReady(page, 'demo.arr');
  await page.click('#files .file-close');
  assert.deepEqual(asked, [
    'demo.arr is open with changes that are not saved. Open it again and drop them?',
    'demo.arr has changes that are not saved. Close it and drop them?',
  ]);
  assert.equal(await page.getByLabel('Tempo', { exact: true }).inputValue(), '101');
  // Unchanged, a file is opened again and closed without a word.
  await page.click('#undo');
  await page.setInputFiles('#file', demo);
  await waitReady(page, 'demo.arr');
  await page.click('#files .file-close');
  assert.equal(asked.length, 2);
  assert.equal(await page.isVisible('#file-view'), false);
});

test('compare two arrangements: the library\'s differences side by side, a value taken from the other', async () => {
  const page = await web.open({ viewport: { width: 1280, height: 900 } });
  const demo = fixture('demo.arr', 'demo');
  await openFiles(page, [demo, fixture('plain-3.arr', 'plain', '3')]);
  await slot(page, 0).click({ button: 'right' });
  await page.click('[role="menuitem"]:has-text("Compare with")');
  assert.equal(await page.getAttribute('#tab-compare', 'aria-selected'), 'true');
  assert.match(await page.textContent('#compare-summary'), /values differ between A11 of demo\.arr and A12 of demo\.arr/);
  const row = (member) => page.locator(`#compare-panel tr[data-member="${member}"]`);
  assert.equal(await row('tempo').getAttribute('class'), 'differs');
  assert.deepEqual(await row('tempo').locator('td.value').allTextContents(), ['120', '140']);
  assert.deepEqual(await row('tracks[0].program').locator('td.value').allTextContents(), ['Dr1', 'Dr8']);
  // The File view's words, never the JSON form's member names.
  assert.equal(await row('tracks[0].program').locator('th').textContent(), 'DRUM Program');
  const shown = await page.textContent('#compare-panel');
  assert.doesNotMatch(shown, /\w\[\d+\]|\w_\w|kbdassign|\b(true|false)\b/);
  // The right's tempo into the left: only that value changes.
  await row('tempo').getByRole('button', { name: /^Take Tempo 140/ }).click();
  assert.match(await page.textContent('#status'), /A11 of demo\.arr: Tempo set to 140 from A12 of demo\.arr/);
  assert.equal(await row('tempo').count(), 1);
  assert.deepEqual(await row('tempo').locator('td.value').allTextContents(), ['140', '140']);
  const edited = copyOf(demo, 'demo.arr');
  const bytes = readFileSync(edited);
  bytes[32 + 40 + 14] = 140 - 30; // A11's tempo byte
  assert.deepEqual(await pageBytes(page, 'demo.arr'), bytes);
  // Across files: the name of plain-3's A11 into demo's A12, in the table and the record.
  await page.selectOption('#compare-file-1', { label: 'plain-3.arr' });
  await page.selectOption('#compare-slot-0', '1');
  await page.selectOption('#compare-slot-1', '0');
  await row('name').getByRole('button', { name: /^Take Name "Arr 0" from A11 of plain-3\.arr/ }).click();
  arrtool('rename', edited, 'A12', 'Arr 0');
  const renamed = readFileSync(edited);
  renamed[32 + 40 + 14] = 140 - 30;
  assert.deepEqual(await pageBytes(page, 'demo.arr'), renamed);
  await page.click('#undo');
  await page.click('#undo');
  assert.deepEqual(await pageBytes(page, 'demo.arr'), readFileSync(demo));
});

test('cut and paste: within a file a move, into another a move across files, undone in one step', async () => {
  const page = await web.open();
  const demo = fixture('demo.arr', 'demo');
  const plain = fixture('plain-3.arr', 'plain', '3');
  await openFiles(page, [demo, plain]);
  await slot(page, 0).click();
  await page.keyboard.press('Control+x');
  assert.equal(await page.getAttribute('#slots button >> nth=0', 'aria-description'), 'cut');
  // Pasted on A13: in before it, so at A12.
  await slot(page, 2).click();
  await page.keyboard.press('Control+v');
  assert.deepEqual(await pageBytes(page, 'demo.arr'), arrtoolBytes(demo, ['move', '$', 'A11', 'A12']));
  // A14 cut from demo, pasted over plain-3's A12.
  await slot(page, 3).click();
  await page.keyboard.press('Control+x');
  await showFile(page, 'plain-3.arr');
  await slot(page, 1).click();
  await page.keyboard.press('Control+Shift+v');
  const moved = copyOf(demo);
  arrtool('move', moved, 'A11', 'A12');
  assert.deepEqual(await pageBytes(page, 'plain-3.arr'), arrtoolBytes(plain, ['copy', moved, 'A14', '$', 'A12']));
  arrtool('delete', moved, 'A14');
  assert.deepEqual(await pageBytes(page, 'demo.arr'), readFileSync(moved));
  await slot(page, 0).focus();
  await page.keyboard.press('Control+z');
  assert.deepEqual(await pageBytes(page, 'plain-3.arr'), readFileSync(plain));
  assert.deepEqual(await pageBytes(page, 'demo.arr'), arrtoolBytes(demo, ['move', '$', 'A11', 'A12']));
});

test('a range of slots picked with Shift: copied into another file together, deleted together', async () => {
  const page = await web.open();
  const plain = fixture('plain-70.arr', 'plain', '70');
  const demo = fixture('demo.arr', 'demo');
  await openFiles(page, [plain, demo]);
  await slot(page, 2).click();
  await slot(page, 5).click({ modifiers: ['Shift'] });
  await page.keyboard.press('Shift+ArrowRight'); // A13 to A17
  assert.deepEqual(await page.$$eval('#slots .slot.picked .slot-label', (labels) => labels.map((l) => l.textContent)),
    ['A13', 'A14', 'A15', 'A16', 'A17']);
  await page.keyboard.press('Control+c');
  assert.match(await page.textContent('#status'), /^Copied A13 to A17 of plain-70\.arr/);
  await showFile(page, 'demo.arr');
  await page.click('#slots button.slot.end');
  await page.keyboard.press('Control+v');
  assert.deepEqual(await pageBytes(page, 'demo.arr'), arrtoolBytes(demo, ['copy', plain, 'A13-A17', '$']));
  // Picked in demo, now of 9: A12 to A14 deleted at once.
  await slot(page, 1).click();
  await slot(page, 3).click({ modifiers: ['Shift'] });
  await page.keyboard.press('Delete');
  assert.deepEqual(await pageBytes(page, 'demo.arr'),
    arrtoolBytes(demo, ['copy', plain, 'A13-A17', '$'], ['delete', '$', 'A12-A14']));
  await page.click('#undo');
  await page.click('#undo');
  assert.deepEqual(await pageBytes(page, 'demo.arr'), readFileSync(demo));
});
