// What the browser tests share: the page served on 127.0.0.1, Debian's Chromium driven by
// playwright-core, files from the project's fixture writer and the real arrdump's answers.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, delimiter, dirname, extname, join, resolve } from 'node:path';
import { after, afterEach, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const site = join(root, 'build-web/site');
export const build = resolve(root, process.env.ARRDUMP_BUILD ?? 'build');
export const screenshots = join(root, 'build-web/screenshots');

// --- Files and the real command --------------------------------------------------------------

const scratch = mkdtempSync(join(tmpdir(), 'arrdump-web-'));

export function makeFixture(...args) {
  execFileSync(join(build, 'make_fixture'), args);
}

// A file of the fixture writer: make_fixture KIND ... NAME, written once into the scratch folder.
export function fixture(name, kind, ...args) {
  const path = join(scratch, name);
  if (!existsSync(path)) makeFixture(kind, ...args, path);
  return path;
}

// The catalogue of `make_fixture samples`: [{name, path}].
export function samples() {
  const folder = join(scratch, 'samples');
  if (!existsSync(folder)) makeFixture('samples', folder);
  return readdirSync(folder).sort().map((name) => ({ name, path: join(folder, name) }));
}

// arrdump run in the file's folder on its bare name, so that its header line names the file as
// the page does; both streams as text of one character per byte.
export function arrdump(path) {
  const run = spawnSync(join(build, 'arrdump'), [basename(path)], {
    cwd: dirname(path), maxBuffer: 1 << 27,
  });
  return { status: run.status, out: run.stdout.toString('latin1'), err: run.stderr.toString('latin1') };
}

// arr2json run the same way: its document, as bytes.
export function arr2json(path) {
  return spawnSync(join(build, 'arr2json'), [basename(path)], { cwd: dirname(path), maxBuffer: 1 << 28 }).stdout;
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

export function saveScreenshot(name, png) {
  mkdirSync(screenshots, { recursive: true });
  writeFileSync(join(screenshots, name), png);
}

// --- The page --------------------------------------------------------------------------------

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.webmanifest': 'application/manifest+json', '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// A static server of build-web/site; resolves to its base URL, a close function and the size of
// each file it served, by path.
export async function serve() {
  const served = new Map();
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    const file = join(site, path === '/' ? 'index.html' : path);
    if (!file.startsWith(site) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    const bytes = readFileSync(file);
    served.set(path, bytes.length);
    response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    response.end(bytes);
  });
  await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close(), served };
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH ?? '').split(delimiter)) {
    const candidate = join(folder, 'chromium');
    if (existsSync(candidate)) return candidate;
  }
  throw new Error('chromium is not on PATH (set CHROMIUM to its path)');
}

// A UTF-8 locale whatever the caller's: without one Chromium's file input refuses names beyond
// ASCII.
export function launch() {
  return chromium.launch({
    executablePath: chromiumPath(),
    env: { ...process.env, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' },
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run'],
  });
}

const pages = [];

// A page of the site, loaded and idle, that records its requests and errors for assertQuiet.
// With idle false it does not wait for the page to load; before(page) runs before it does.
export async function openPage(browser, url, options = {}, { idle = true, before } = {}) {
  const context = await browser.newContext({ acceptDownloads: true, ...options });
  const page = await context.newPage();
  page.errors = [];
  page.requestsWhileLoading = [];
  page.requestsAfterLoad = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  let loaded = false;
  // The context's requests include the workers'. The service worker keeps the site's files for
  // a visit without a network, once the page has loaded: only its own origin's.
  page.serviceWorkerRequests = [];
  context.on('request', (request) => {
    if (request.serviceWorker()) page.serviceWorkerRequests.push(request.url());
    else (loaded ? page.requestsAfterLoad : page.requestsWhileLoading).push(request.url());
  });
  pages.push(page);
  page.origin = new URL(url).origin;
  await before?.(page);
  await page.goto(url);
  const loading = page.waitForSelector('body[data-state="idle"], body[data-state="ready"]', { timeout: 60_000 })
    .then(() => { loaded = true; });
  if (idle) await loading;
  else loading.catch(() => {});
  return page;
}

// The files of the Catalogue view, which the page loads when that view is first shown.
export const catalogueFiles = /^\/(catalogue[-\w]*\.(js|css)|arrcat\.(js|wasm)|sqlite\/sqlite3\.(js|wasm))$/;

// After each test: its pages fetched their own files only, and nothing at all once loaded (but
// the Catalogue view's own), and raised no error. Closes them.
export async function assertQuiet() {
  for (const page of pages.splice(0)) {
    const foreign = [...page.requestsWhileLoading, ...page.serviceWorkerRequests]
      .filter((url) => new URL(url).origin !== page.origin);
    assert.deepEqual(foreign, [], 'requests to elsewhere while loading');
    const lazy = (url) => new URL(url).origin === page.origin && catalogueFiles.test(new URL(url).pathname);
    assert.deepEqual(page.requestsAfterLoad.filter((url) => !lazy(url)), [], 'requests after loading');
    assert.deepEqual(page.errors, [], 'errors on the page');
    await page.context().close();
  }
}

// The site served and the browser started around one test file's tests, each of which must
// leave its pages quiet: open() gives a fresh page of the site, served the sizes it sent.
export function session() {
  let server, browser;
  before(async () => {
    server = await serve();
    browser = await launch();
  });
  afterEach(assertQuiet);
  after(async () => {
    await browser?.close();
    server?.close();
  });
  return {
    open: (options, how) => openPage(browser, server.url, options, how),
    get url() { return server.url; },
    get served() { return server.served; },
  };
}

// Chooses the file in the file input and waits until the page has shown all of it.
export async function openFile(page, path) {
  await page.setInputFiles('#file', path);
  await waitReady(page, basename(path));
}

// Chooses several files at once; the page shows the first.
export async function openFiles(page, paths) {
  await page.setInputFiles('#file', paths);
  await waitReady(page, basename(paths[0]));
}

// The bytes of an open file as the page holds them now.
export async function pageBytes(page, name) {
  return Buffer.from(await page.evaluate((file) =>
    [...window.arrPage.files().find((f) => f.name === file).bytes], name));
}

// A copy of a fixture under another name in a folder of its own, for a command that changes it.
export function copyOf(path, name = basename(path)) {
  const folder = mkdtempSync(join(scratch, 'copy-'));
  const copy = join(folder, name);
  writeFileSync(copy, readFileSync(path));
  return copy;
}

// arrtool run on files; throws with its message when it fails. Where the build has no arrtool,
// its editing subcommands are made by the JSON route instead: arr2json, a jq program, json2arr.
export function arrtool(...args) {
  if (!existsSync(join(build, 'arrtool'))) return jsonRoute(...args);
  const run = spawnSync(join(build, 'arrtool'), args, { encoding: 'latin1' });
  if (run.status !== 0) throw new Error(`arrtool ${args.join(' ')}: ${run.stderr}`);
  return run.stdout;
}
export const arrtoolKind = existsSync(join(build, 'arrtool')) ? 'arrtool' : 'arr2json | jq | json2arr';

// The index of a label of the first 256 slots (A11 0, A12 1, B11 64), or of a position from 1.
function slotIndex(slot) {
  const label = /^([A-D])([1-8])([1-8])$/i.exec(slot);
  if (!label) return Number(slot) - 1;
  return 'ABCD'.indexOf(label[1].toUpperCase()) * 64 + (label[2] - 1) * 8 + (label[3] - 1);
}

function jq(document, program, ...args) {
  const run = spawnSync('jq', ['-c', ...args, program], { input: document, maxBuffer: 1 << 28 });
  if (run.status !== 0) throw new Error(`jq ${program}: ${run.stderr}`);
  return run.stdout;
}

function jsonRoute(subcommand, ...args) {
  const write = (path, document) => {
    const run = spawnSync(join(build, 'json2arr'), ['-o', path], { input: document });
    if (run.status !== 0) throw new Error(`json2arr: ${run.stderr}`);
  };
  const grow = '.header.names_size = 10 * (.names | length)';
  if (subcommand === 'new') {
    write(args[0], JSON.stringify({ header: { magic: 'ZEVA', bytes_4: '0'.repeat(24), names_offset: 32, names_size: 0, bytes_24: '0'.repeat(16) }, gap: '', names: [], arrangements: [], tail: '' }));
  } else if (subcommand === 'copy') {
    const [source, slot, target, at] = args;
    const from = slotIndex(slot);
    const sourceFile = join(mkdtempSync(join(scratch, 'json-')), 'source.json');
    writeFileSync(sourceFile, arr2json(source));
    const program = at === undefined
      ? `.names += [$s[0].names[${from}]] | .arrangements += [$s[0].arrangements[${from}]] | ${grow}`
      : `.names[${slotIndex(at)}] = $s[0].names[${from}] | .arrangements[${slotIndex(at)}] = $s[0].arrangements[${from}] | ${grow}`;
    write(target, jq(arr2json(target), program, '--slurpfile', 's', sourceFile));
  } else {
    const [path, ...rest] = args;
    const index = slotIndex(rest[0]);
    const programs = {
      delete: `del(.names[${index}]) | del(.arrangements[${index}]) | ${grow}`,
      rename: `.names[${index}] = ${JSON.stringify(rest[1])} | .arrangements[${index}].name = ${JSON.stringify(rest[1])}`,
      move: `.names[${index}] as $n | .arrangements[${index}] as $a | del(.names[${index}]) | del(.arrangements[${index}])
        | .names |= .[:${slotIndex(rest[1] ?? '1')}] + [$n] + .[${slotIndex(rest[1] ?? '1')}:]
        | .arrangements |= .[:${slotIndex(rest[1] ?? '1')}] + [$a] + .[${slotIndex(rest[1] ?? '1')}:]`,
      swap: `[.names[${index}], .names[${slotIndex(rest[1] ?? '1')}]] as [$a, $b] | [.arrangements[${index}], .arrangements[${slotIndex(rest[1] ?? '1')}]] as [$c, $d]
        | .names[${index}] = $b | .names[${slotIndex(rest[1] ?? '1')}] = $a | .arrangements[${index}] = $d | .arrangements[${slotIndex(rest[1] ?? '1')}] = $c`,
    };
    if (!programs[subcommand]) throw new Error(`no JSON route for arrtool ${subcommand}`);
    write(path, jq(arr2json(path), programs[subcommand]));
  }
  return '';
}

export function waitReady(page, name) {
  return page.waitForFunction(
    (file) => document.body.dataset.state === 'ready' && document.body.dataset.file === file,
    name, { timeout: 60_000 });
}

export const dumpText = (page) => page.$eval('#dump', (pre) => pre.textContent);
export const alertText = (page) => page.$eval('[role="alert"]', (element) => element.textContent);

// The file at path put into the browser's private file system as name, and the open picker
// made to hand out its handle.
export async function intoPrivateFiles(page, path, name) {
  await page.evaluate(() => {
    const input = Object.assign(document.createElement('input'), { type: 'file', id: 'private-file', hidden: true });
    document.body.append(input);
  });
  await page.setInputFiles('#private-file', path);
  await page.evaluate(async (name) => {
    const input = document.getElementById('private-file');
    const root = await navigator.storage.getDirectory();
    const handle = await root.getFileHandle(name, { create: true });
    const writable = await handle.createWritable();
    await writable.write(input.files[0]);
    await writable.close();
    input.remove();
    window.showOpenFilePicker = async () => [handle];
  }, name);
}

// Reads a download's bytes.
export async function downloaded(page, click) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()]);
  return readFileSync(await download.path());
}
