// The catalogue in the page: a catalogue that the real `arrtool catalog` made of a collection
// (folders, images and a stick, by make_fixture and arrtool mkimage) opened in the Catalogue
// view and searched, every answer against `arrtool where --json` over the same query; files and
// an image opened in the page added to it, saved, and read back by `arrtool where --db` and
// `sqlite3`'s integrity check, its rows those that `arrtool catalog` writes for the same files;
// saved in place through a handle; and the view again without a network once it was used.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  assertQuiet, build, catalogueFiles, downloaded, fixture, launch, makeFixture, openFile, openPage, root, saveScreenshot, serve, session, waitReady,
} from './support.mjs';

const web = session();
const tool = join(build, 'arrtool');
const scratch = mkdtempSync(join(tmpdir(), 'arrdump-catalogue-'));
const at = (name) => join(scratch, name);

// The collection of tests/catalog_test.py, smaller: a folder, two images, a stick of four.
function collection() {
  const lib = at('lib');
  mkdirSync(join(lib, 'old'), { recursive: true });
  makeFixture('plain', '4', join(lib, 'four.arr'));
  copyFileSync(join(root, 'examples/demo.arr'), join(lib, 'demo.arr'));
  copyFileSync(join(root, 'examples/demo.arr'), join(lib, 'old', 'copy.arr'));
  writeFileSync(join(lib, 'notes.txt'), 'not an arrangement file\n');
  const images = [0, 1].map((n) => {
    const image = at(`disk${n}.img`);
    execFileSync(tool, ['mkimage', image, '--label', `DISK${n}`]);
    execFileSync(tool, ['put', join(lib, 'demo.arr'), `${image}::SET${n}.ARR`]);
    makeFixture('plain', String(2 + n), at(`p${n}.arr`));
    execFileSync(tool, ['put', at(`p${n}.arr`), `${image}::P.ARR`]);
    return image;
  });
  const floppy = (n) => {
    const bytes = Buffer.alloc(1536 * 1024);
    readFileSync(images[n % 2]).copy(bytes);
    return bytes;
  };
  writeFileSync(at('stick.img'), Buffer.concat([0, 1, 2, 3].map(floppy)));
  return [lib, ...images, at('stick.img')];
}
const sources = collection();

function catalogue(name, ...paths) {
  const db = at(name);
  const run = spawnSync(tool, ['catalog', '--db', db, ...paths], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return db;
}

// arrtool where --json's rows.
function where(db, args) {
  const run = spawnSync(tool, ['where', '--json', '--db', db, ...args], { encoding: 'utf8' });
  assert.ok(run.status === 0 || run.status === 1, run.stderr);
  return run.stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// The page's search and where's options for it: a word or name: is --name, any of several.
const QUERIES = [
  ['', []],
  ['ballad', ['--name', 'ballad']],
  ['name:"POP BALLAD" tempo:100-130', ['--name', 'POP BALLAD', '--tempo', '100-130']],
  ['style:p1 style:p2', ['--style', 'p1', '--style', 'p2']],
  ['tempo:-100', ['--tempo', '-100']],
  ['tempo:120-', ['--tempo', '120-']],
  ['ballad arr', ['--name', 'ballad', '--name', 'arr']],
  ['name:%', ['--name', '%']],
  ['name:_', ['--name', '_']],
  [`name:"'; DROP TABLE file; --"`, ['--name', "'; DROP TABLE file; --"]],
  ['no-such-song', ['--name', 'no-such-song']],
];

async function openCatalogue(page, db) {
  await page.click('#tab-catalogue');
  await page.waitForSelector('#catalogue-file', { state: 'attached' });
  await page.setInputFiles('#catalogue-file', db);
  await page.waitForFunction(() => /arrangements? in/.test(document.querySelector('#catalogue-state').textContent));
}

const search = (page, text) => page.evaluate((t) => window.arrCatalogue.search(t), text);

// speed.test.mjs's budget holds the first visit; the catalogue's files stay out of it, the
// service worker's keeping of the site too, and come when a catalogue is opened.
test('the first visit loads none of the catalogue\'s files; opening one loads them', async (t) => {
  web.served.clear();
  const page = await web.open();
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.waitForFunction(async () => (await (await caches.open('arrangement-files')).keys()).length >= 20);
  const first = [...web.served.keys()];
  assert.deepEqual(first.filter((path) => catalogueFiles.test(path)), []);
  const whole = [...web.served.values()].reduce((sum, size) => sum + size, 0);
  t.diagnostic(`the first visit with the service worker's keeping done: ${whole} bytes (${(whole / 1024).toFixed(1)} KiB)`);
  await openCatalogue(page, catalogue('first-visit.sqlite', sources[1]));
  const loaded = [...web.served].filter(([path]) => catalogueFiles.test(path));
  assert.deepEqual(loaded.map(([path]) => path).sort(), ['/arrcat.js', '/arrcat.wasm', '/catalogue-view.js', '/catalogue-write.js',
    '/catalogue.css', '/catalogue.js', '/sqlite/sqlite3.js', '/sqlite/sqlite3.wasm']);
  const total = loaded.reduce((sum, [, size]) => sum + size, 0);
  t.diagnostic(`opening a catalogue loads ${total} bytes (${(total / 1024).toFixed(1)} KiB): ` +
    loaded.map(([path, size]) => `${path.slice(1)} ${size}`).join(', '));
});

test('the catalogue searched in the page gives where\'s rows and places', async (t) => {
  const db = catalogue('collection.sqlite', ...sources);
  const page = await web.open({ viewport: { width: 1280, height: 800 } });
  await openCatalogue(page, db);
  for (const [text, args] of QUERIES) {
    assert.deepEqual(await search(page, text), where(db, args), text);
  }
  // The table shows what the search finds.
  await page.fill('#catalogue-filter', 'name:"pop ballad"');
  const rows = where(db, ['--name', 'pop ballad']);
  assert.equal(await page.locator('#catalogue-table tbody tr').count(), rows.length);
  assert.match(await page.textContent('#catalogue-count'), new RegExp(`^${rows.length} arrangements? in ${rows.flatMap((r) => r.places).length} places`));
  const cells = await page.textContent('#catalogue-table tbody');
  for (const place of rows.flatMap((r) => r.places)) assert.ok(cells.includes(place.path), place.path);
  // A column that where does not ask is refused, and said.
  assert.match((await search(page, 'split:c4')).error, /split/);
  await page.fill('#catalogue-filter', 'split:c4');
  assert.match(await page.textContent('#catalogue-count'), /split: is not in the catalogue/);
  // What is no catalogue, or one of a newer arrtool, is refused and said; the one open stays.
  const newer = at('newer.sqlite');
  copyFileSync(db, newer);
  execFileSync('sqlite3', [newer, 'PRAGMA user_version = 2']);
  for (const [file, said] of [
    [join(sources[0], 'demo.arr'), /^demo\.arr is no catalogue \(not an SQLite file\)\.$/],
    [newer, /^newer\.sqlite was made by a newer arrtool \(schema 2, this page reads up to 1\)\.$/],
  ]) {
    await page.setInputFiles('#catalogue-file', file);
    await page.waitForFunction((re) => new RegExp(re).test(document.querySelector('#status').textContent), said.source);
    assert.match(await page.textContent('#catalogue-state'), /^collection\.sqlite: /);
  }
  await page.fill('#catalogue-filter', 'ballad');
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    saveScreenshot(`catalogue-1280x800-${scheme}.png`, await page.screenshot());
  }
  await page.setViewportSize({ width: 390, height: 844 });
  saveScreenshot('catalogue-390x844-light.png', await page.screenshot({ fullPage: true }));
  t.diagnostic(`${QUERIES.length} searches against arrtool where`);
});

test('by keyboard alone, and on a phone: every control labelled and reached, nothing cut off', async () => {
  const page = await web.open({ viewport: { width: 360, height: 780 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  await openFile(page, fixture('demo.arr', 'demo'));
  await page.focus('#tab-file');
  await page.keyboard.press('ArrowLeft'); // the last tab
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-catalogue');
  await page.waitForSelector('#catalogue-new');
  const reached = async (count) => {
    const ids = [];
    for (let i = 0; i < count; ++i) {
      await page.keyboard.press('Tab');
      ids.push(await page.evaluate(() => document.activeElement.id));
    }
    return ids;
  };
  assert.deepEqual(await reached(2), ['catalogue-open', 'catalogue-new']);
  await page.keyboard.press('Enter'); // Save and the search wait for a catalogue
  await page.waitForFunction(() => /1 file added/.test(document.querySelector('#catalogue-state').textContent));
  assert.deepEqual(await reached(2), ['catalogue-save', 'catalogue-filter']);
  await page.keyboard.type('name:ballad');
  await page.waitForFunction(() => document.querySelectorAll('#catalogue-table tbody tr').length === 1);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Every arrangement in the catalogue, with its places');
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth), false);
  const small = await page.$$eval('#catalogue-panel button, #catalogue-panel input[type="search"], [role="tab"]', (controls) =>
    controls.filter((c) => c.getBoundingClientRect().height < 44).map((c) => c.id || c.outerHTML.slice(0, 80)));
  assert.deepEqual(small, []);
  // The table's head is there for a screen reader alone, clipped to nothing.
  const outside = await page.$$eval('#catalogue-panel *, [role="tab"]', (all) =>
    all.filter((e) => !e.closest('thead') && e.getBoundingClientRect().right > document.documentElement.clientWidth + 0.5).map((e) => e.id || e.className || `${e.tagName} ${e.textContent.slice(0, 40)} ${e.getBoundingClientRect().right}`));
  assert.deepEqual(outside, []);
  saveScreenshot('catalogue-360x780-phone.png', await page.screenshot());
});

// The rows of each table that a scan writes, by what they mean rather than their ids and times.
function tables(db) {
  const rows = (sql) => execFileSync('sqlite3', ['-json', db, sql], { encoding: 'utf8' }).trim() || '[]';
  return {
    source: JSON.parse(rows("SELECT kind, label, fingerprint, first_seen = last_seen AS once FROM source ORDER BY kind, label")),
    volume: JSON.parse(rows('SELECT address, image, floppy, label, size, gone FROM volume ORDER BY address')),
    file: JSON.parse(rows('SELECT f.address, v.address AS volume, f.size, f.sha256, f.arrangements, f.gone, ' +
      '(SELECT count(*) FROM sighting g WHERE g.file_id = f.id AND g.by = \'scan\') AS sightings ' +
      'FROM file f LEFT JOIN volume v ON v.id = f.volume_id ORDER BY f.sha256, f.address')),
    placement: JSON.parse(rows('SELECT f.sha256, p.position, p.label, n.text, p.content FROM placement p ' +
      'JOIN file f ON f.id = p.file_id JOIN name n ON n.id = p.name_id ORDER BY f.sha256, f.address, p.position')),
    arrangement: JSON.parse(rows('SELECT content, style, tempo, split FROM arrangement ORDER BY content')),
    name: JSON.parse(rows('SELECT text FROM name ORDER BY text')),
    search: JSON.parse(rows("SELECT count(*) AS n FROM name_search WHERE text LIKE '%a%'")),
  };
}

// Every table and column that the page's writes name is one that docs/catalogue.md documents,
// under that table.
test('the page\'s writes name only what docs/catalogue.md documents', () => {
  const docs = readFileSync(join(root, 'docs/catalogue.md'), 'utf8');
  const documented = new Map();
  for (const [, heading, body] of docs.matchAll(/^### (.+)\n([\s\S]*?)(?=^##|$(?![\s\S]))/gm)) {
    const columns = [...body.matchAll(/`(\w+)`/g)].map(([, word]) => word); // its table's rows, or its words
    for (const table of heading.match(/`(\w+)`/g).map((name) => name.slice(1, -1))) documented.set(table, columns);
  }
  // Its statements, each a text joined from its pieces.
  const writes = readFileSync(join(root, 'web/catalogue-write.js'), 'utf8').replace(/'\s*\+\s*'/g, '');
  const named = [];
  for (const [, table, columns] of writes.matchAll(/INSERT (?:OR IGNORE )?INTO (\w+) \(([^)]*)\)/g)) {
    named.push(...columns.split(',').map((column) => [table, column.trim()]));
  }
  for (const [, table, set] of writes.matchAll(/UPDATE (\w+) SET (.*?) WHERE/g)) {
    named.push(...[...set.matchAll(/(\w+) = /g)].map(([, column]) => [table, column]));
  }
  assert.ok(named.length > 30, `${named.length} columns`);
  const undocumented = named.filter(([table, column]) =>
    !(documented.get(table)?.includes(column) || (table === 'name_search' && ['rowid', 'text'].includes(column))));
  assert.deepEqual(undocumented, []);
});

const integrity = (db) => execFileSync('sqlite3', [db, 'PRAGMA integrity_check'], { encoding: 'utf8' }).trim();

test('files and an image opened in the page are added as arrtool catalog adds them, and saved', async () => {
  const added = fixture('added.arr', 'plain', '3');
  const image = at('gig.img');
  execFileSync(tool, ['mkimage', image, '--label', 'GIG']);
  execFileSync(tool, ['put', fixture('added-5.arr', 'plain', '5'), `${image}::TONIGHT.ARR`]);
  // The page's catalogue made of nothing, and arrtool's of these two alone: their rows agree.
  const page = await web.open();
  await page.click('#tab-catalogue');
  await page.click('#catalogue-new');
  await page.waitForFunction(() => /catalog\.sqlite: 0 arrangements/.test(document.querySelector('#catalogue-state').textContent));
  await page.click('#tab-file');
  await page.setInputFiles('#file', [added, image]);
  await waitReady(page, 'TONIGHT.ARR'); // the image's file is shown first
  await page.click('#tab-catalogue');
  await page.waitForFunction(() => /2 files added, not saved/.test(document.querySelector('#catalogue-state').textContent));
  const bytes = await downloaded(page, () => page.click('#catalogue-save'));
  const saved = at('from-the-page.sqlite');
  writeFileSync(saved, bytes);
  assert.equal(integrity(saved), 'ok');
  assert.match(await page.textContent('#catalogue-state'), /catalog\.sqlite: \d+ arrangements? in 2 files from 2 places\.$/);
  const cli = catalogue('of-the-same.sqlite', added, image);
  const ours = tables(saved), theirs = tables(cli);
  assert.deepEqual(ours, theirs);
  // where reads it, and finds them under the names the page knows them by.
  const rows = where(saved, []);
  assert.deepEqual(new Set(rows.flatMap((r) => r.places.map((p) => p.path))), new Set(['added.arr', 'gig.img::TONIGHT.ARR']));
  assert.deepEqual(await search(page, ''), rows);
  // Into a catalogue of the collection: the files it holds already add nothing.
  const db = catalogue('grown.sqlite', ...sources);
  await openCatalogue(page, db);
  await page.click('#tab-file');
  await openFile(page, join(sources[0], 'demo.arr'));
  await page.click('#tab-catalogue');
  await page.waitForFunction(() => /3 files added/.test(document.querySelector('#catalogue-state').textContent));
  const grown = at('grown-by-the-page.sqlite');
  writeFileSync(grown, await downloaded(page, () => page.click('#catalogue-save')));
  assert.equal(integrity(grown), 'ok');
  const before = where(db, ['--name', 'ballad']), after = where(grown, ['--name', 'ballad']);
  assert.equal(after.length, before.length); // the same arrangements, one place more each
  assert.deepEqual(after.map((r) => r.places.length), before.map((r) => r.places.length + 1));
  assert.ok(after.flatMap((r) => r.places).some((p) => p.path === 'demo.arr'));
  assert.deepEqual(await search(page, 'ballad'), after);
});

test('a stick\'s floppy opened in the page is added as arrtool catalog adds it', async () => {
  const page = await web.open({ viewport: { width: 1280, height: 800 } });
  await page.click('#tab-catalogue');
  await page.click('#catalogue-new');
  await page.waitForSelector('#catalogue-filter:not([disabled])');
  await page.setInputFiles('#file', sources.at(-1));
  await page.click('button[aria-label="Open the floppy stick.img@1"]');
  await page.waitForSelector('body[data-state="ready"]');
  await page.click('#tab-catalogue');
  await page.waitForFunction(() => /2 files added/.test(document.querySelector('#catalogue-state').textContent));
  const saved = at('stick-from-the-page.sqlite');
  writeFileSync(saved, await downloaded(page, () => page.click('#catalogue-save')));
  assert.equal(integrity(saved), 'ok');
  // arrtool reads every floppy: its rows of floppy 1 are the page's.
  const cli = tables(catalogue('stick-by-arrtool.sqlite', sources.at(-1)));
  const ours = tables(saved);
  const one = ({ address }) => address.startsWith('@1');
  assert.deepEqual(ours.source, cli.source);
  assert.deepEqual(ours.volume, cli.volume.filter(one));
  assert.deepEqual(ours.file, cli.file.filter(one));
  assert.deepEqual(new Set(where(saved, []).flatMap((r) => r.places.map((p) => p.path))), new Set(['stick.img@1::P.ARR', 'stick.img@1::SET1.ARR']));
  assert.deepEqual(await search(page, ''), where(saved, []));
});

test('saved in place through its handle, into what another scan wrote meanwhile; the view again without a network', async () => {
  const server = await serve();
  const browser = await launch();
  try {
    const db = catalogue('in-place.sqlite', sources[0]);
    const page = await openPage(browser, server.url);
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.evaluate(async (content) => {
      const root = await navigator.storage.getDirectory();
      const handle = await root.getFileHandle('catalog.sqlite', { create: true });
      const writable = await handle.createWritable();
      await writable.write(new Uint8Array(content));
      await writable.close();
      window.showOpenFilePicker = async () => [handle];
    }, [...readFileSync(db)]);
    await page.click('#tab-catalogue');
    await page.click('#catalogue-open');
    await page.waitForFunction(() => /catalog\.sqlite: \d+ arrangements/.test(document.querySelector('#catalogue-state').textContent));
    await page.click('#tab-file');
    await openFile(page, fixture('in-place.arr', 'plain', '6'));
    await page.click('#tab-catalogue');
    await page.waitForFunction(() => /1 file added/.test(document.querySelector('#catalogue-state').textContent));
    // Meanwhile arrtool scans an image into the same file: Save keeps its scan and adds the page's.
    const scanned = at('scanned-meanwhile.sqlite');
    copyFileSync(db, scanned);
    catalogue('scanned-meanwhile.sqlite', sources[1]);
    await page.evaluate(async (content) => {
      const root = await navigator.storage.getDirectory();
      const writable = await (await root.getFileHandle('catalog.sqlite')).createWritable();
      await writable.write(new Uint8Array(content));
      await writable.close();
    }, [...readFileSync(scanned)]);
    await page.click('#catalogue-save');
    await page.waitForFunction(() => /catalog\.sqlite: .*places\.$/.test(document.querySelector('#catalogue-state').textContent));
    assert.match(await page.textContent('#status'), /changed by another program since it was opened: the files added here went into it/);
    const written = at('written-in-place.sqlite');
    writeFileSync(written, Buffer.from(await page.evaluate(async () => {
      const root = await navigator.storage.getDirectory();
      return [...new Uint8Array(await (await (await root.getFileHandle('catalog.sqlite')).getFile()).arrayBuffer())];
    })));
    assert.equal(integrity(written), 'ok');
    const paths = where(written, []).flatMap((r) => r.places.map((p) => p.path));
    assert.ok(paths.includes('in-place.arr'));
    assert.ok(paths.includes(`${sources[1]}::SET0.ARR`));
    assert.deepEqual(where(written, ['--name', 'ballad']).map((r) => r.places.length), where(scanned, ['--name', 'ballad']).map((r) => r.places.length));
    // Once used, the view's files are kept: it opens a catalogue with the server gone.
    server.close();
    await page.context().setOffline(true);
    await page.reload();
    await page.waitForSelector('body[data-state="idle"]');
    await openCatalogue(page, written);
    assert.deepEqual(await search(page, 'ballad'), where(written, ['--name', 'ballad']));
    page.requestsAfterLoad.length = 0; // the reload's own, answered by the service worker
    await assertQuiet();
  } finally {
    await browser.close();
    server.close();
  }
});
