#!/usr/bin/env node
// The page on the largest file (32767 arrangements) beside another build of it, in one run of
// headless Chromium, with the medians side by side:
//   the first arrangement shown, from choosing the file (the page's "first-arrangement"), and
//     the dump pane current ("dump-ready", no goal);
//   a paste (Ctrl+V on a slot) and an undo (Ctrl+Z): from the key to the next frame, and to the
//     dump pane current (<body data-state="ready"> again);
//   a small file (4 arrangements): the first arrangement shown, from choosing it;
//   100 files of 64 arrangements dropped at once: from the drop to all of them listed and
//     painted, and the layouts the browser made meanwhile (Chromium's LayoutCount and
//     LayoutDuration: a layout forced by a script adds one beyond the frames' own).
// Exits 1 when a median of the site under test misses its goal.
//
// usage: bench/page_compare.mjs SITE [PEER_SITE] [RUNS]
//   SITE, PEER_SITE: build-web/site folders (the peer: e.g. a build of an earlier commit);
//   needs build/make_fixture ($ARRDUMP_BUILD for another build) and web/'s npm packages.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { delimiter, dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'web/package.json'))('playwright-core');

const [siteArg, peerArg, runsArg] = process.argv.slice(2);
if (!siteArg) {
  console.error('usage: bench/page_compare.mjs SITE [PEER_SITE] [RUNS]');
  process.exit(2);
}
const runs = Number(runsArg ?? 5);
const goals = { first: 150, pasteFrame: 50, pasteCurrent: 100, undoFrame: 30, undoCurrent: 100, small: 15 };

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
async function serve(folder) {
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    const file = join(folder, path === '/' ? 'index.html' : path);
    if (!file.startsWith(folder) || !existsSync(file)) return response.writeHead(404).end();
    response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH ?? '').split(delimiter)) {
    if (existsSync(join(folder, 'chromium'))) return join(folder, 'chromium');
  }
  throw new Error('chromium is not on PATH (set CHROMIUM to its path)');
}

const scratch = mkdtempSync(join(tmpdir(), 'page-compare-'));
const largest = join(scratch, 'largest.arr');
const fixtureWriter = join(resolve(root, process.env.ARRDUMP_BUILD ?? 'build'), 'make_fixture');
execFileSync(fixtureWriter, ['largest', largest]);
const small = join(scratch, 'small.arr');
execFileSync(fixtureWriter, ['plain', '4', small]);
const set = join(scratch, 'set.arr');
execFileSync(fixtureWriter, ['plain', '64', set]);

const ready = (page) => page.waitForFunction(
  () => document.body.dataset.state === 'ready' && document.body.dataset.file === 'largest.arr', null, { timeout: 60_000 });

// A key pressed on the focused slot: milliseconds from the key to the next frame after its
// handlers, and to the page ready again.
async function timedKey(page, key) {
  await page.evaluate((letter) => {
    window.timed = new Promise((done) => {
      addEventListener('keydown', function timing(event) {
        if (event.key.toLowerCase() !== letter) return; // not the Control key's own event
        removeEventListener('keydown', timing, { capture: true });
        const start = event.timeStamp;
        const times = {};
        requestAnimationFrame(() => setTimeout(() => {
          times.frame = performance.now() - start;
          if (document.body.dataset.state === 'ready') done({ ...times, current: times.frame });
        }));
        new MutationObserver((changes, observer) => {
          if (document.body.dataset.state !== 'ready' || times.frame === undefined) return;
          observer.disconnect();
          done({ ...times, current: performance.now() - start });
        }).observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
      }, { capture: true });
    });
  }, key.at(-1));
  await page.keyboard.press(key);
  const times = await page.evaluate(() => window.timed);
  await ready(page);
  return times;
}

// The page's status line says that the key did what is measured.
async function said(page, pattern) {
  const status = await page.textContent('#status');
  if (!pattern.test(status)) throw new Error(`page_compare: the page says "${status}"`);
}

async function once(browser, url) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector('body[data-state="idle"]', { timeout: 60_000 });
  await page.setInputFiles('#file', largest);
  await ready(page);
  const first = await page.evaluate(() => performance.getEntriesByName('first-arrangement')[0].duration);
  const opened = await page.evaluate(() => performance.getEntriesByName('dump-ready')[0].duration);
  await page.click('#slots button >> nth=0');
  await page.keyboard.press('Control+c');
  await page.click('#slots button >> nth=5');
  // Over the slot, as both pages can (the file is full, so it takes no slot in before one):
  // Ctrl+V where it pastes over a slot, Ctrl+Shift+V where Ctrl+V puts slots in before it.
  const over = /Ctrl\+Shift\+V over it/.test(await page.textContent('#status'));
  const paste = await timedKey(page, over ? 'Control+Shift+v' : 'Control+v');
  // A16, or its position where the label names several places (the library's position_label).
  await said(page, /put (at|over) (A16|6)\b/);
  const undo = await timedKey(page, 'Control+z');
  await said(page, /^Undone/);
  await context.close();
  return {
    first, opened, pasteFrame: paste.frame, pasteCurrent: paste.current, undoFrame: undo.frame, undoCurrent: undo.current,
    small: await smallFile(browser, url), ...await dropped(browser, url),
  };
}

async function fresh(browser, url) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector('body[data-state="idle"]', { timeout: 60_000 });
  return { context, page };
}

// The first arrangement of a 4-arrangement file, from choosing it.
async function smallFile(browser, url) {
  const { context, page } = await fresh(browser, url);
  await page.setInputFiles('#file', small);
  await page.waitForFunction(() => performance.getEntriesByName('first-arrangement').length > 0);
  const first = await page.evaluate(() => performance.getEntriesByName('first-arrangement')[0].duration);
  await context.close();
  return first;
}

// 100 files dropped at once: the time to all of them listed and painted, and the layouts.
async function dropped(browser, url) {
  const { context, page } = await fresh(browser, url);
  const client = await context.newCDPSession(page);
  await client.send('Performance.enable');
  const metrics = async () => Object.fromEntries((await client.send('Performance.getMetrics')).metrics.map(({ name, value }) => [name, value]));
  const bytes = [...readFileSync(set)];
  await page.evaluate((content) => {
    window.dropping = new DataTransfer();
    for (let i = 0; i < 100; ++i) window.dropping.items.add(new File([new Uint8Array(content)], `set-${String(i).padStart(3, '0')}.arr`));
  }, bytes);
  const before = await metrics();
  const drop = await page.evaluate(async () => {
    const start = performance.now();
    document.querySelector('main').dispatchEvent(new DragEvent('drop', { dataTransfer: window.dropping, bubbles: true, cancelable: true }));
    while (document.querySelectorAll('#files li').length < 100 || document.body.dataset.state !== 'ready') await new Promise((r) => setTimeout(r));
    await new Promise((painted) => requestAnimationFrame(() => setTimeout(painted)));
    return performance.now() - start;
  });
  const after = await metrics();
  await context.close();
  return { drop, layouts: after.LayoutCount - before.LayoutCount, layoutMs: (after.LayoutDuration - before.LayoutDuration) * 1000 };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const sites = [{ name: 'this', folder: resolve(siteArg) }];
if (peerArg) sites.push({ name: 'peer', folder: resolve(peerArg) });
const browser = await chromium.launch({
  executablePath: chromiumPath(),
  args: ['--disable-background-networking', '--disable-component-update', '--no-first-run'],
});
const served = await Promise.all(sites.map((site) => serve(site.folder)));
const results = sites.map(() => []);
try {
  for (let run = 0; run < runs; ++run) {
    // Turn about, so that neither build always goes first.
    const order = run % 2 === 0 ? sites.map((_, i) => i) : sites.map((_, i) => i).reverse();
    for (const i of order) results[i].push(await once(browser, served[i].url));
  }
} finally {
  await browser.close();
  served.forEach((server) => server.close());
  rmSync(scratch, { recursive: true, force: true });
}

const labels = {
  first: 'first arrangement shown', opened: 'dump pane current', pasteFrame: 'paste: key to next frame', pasteCurrent: 'paste: pane current',
  undoFrame: 'undo: key to next frame', undoCurrent: 'undo: pane current', small: '4 arrangements: first shown',
  drop: '100 files dropped: listed', layouts: '100 files dropped: layouts', layoutMs: '100 files: layout ms',
};
let missed = 0;
console.log(`page_compare: the largest file (32767 arrangements) but where named, medians of ${runs} runs, ms`);
console.log(`${'what'.padEnd(26)}${sites.map((s) => s.name.padStart(10)).join('')}      goal`);
for (const key of Object.keys(labels)) {
  const medians = results.map((list) => median(list.map((r) => r[key])));
  const figures = `${labels[key].padEnd(26)}${medians.map((m) => m.toFixed(0).padStart(10)).join('')}`;
  if (!(key in goals)) {
    console.log(`${figures}   (no goal)`);
    continue;
  }
  const ok = medians[0] <= goals[key];
  if (!ok) ++missed;
  console.log(`${figures}   <= ${String(goals[key]).padEnd(4)} ${ok ? 'met' : 'MISSED'}`);
}
for (const [i, site] of sites.entries()) {
  console.log(`# ${site.name} (${site.folder}): ${JSON.stringify(results[i].map((r) => Object.fromEntries(Object.entries(r).map(([k, v]) => [k, Math.round(v)]))))}`);
}
process.exit(missed > 0 ? 1 : 0);
