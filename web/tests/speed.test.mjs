// The speed figures, printed with the test results (as figures, not as timed assertions): how
// soon the first arrangement shows, how soon the page answers a click while it holds the
// largest file, and what the page downloads.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fixture, openFile, session } from './support.mjs';

const web = session();

const measures = (page) => page.evaluate(() => Object.fromEntries(
  performance.getEntriesByType('measure').map((m) => [m.name, Math.round(m.duration)])));

// The limit was 500 KB until the page grew its stage view, its set pane's reordering, its dark
// colours and its status line (528 KiB with them), and the WebAssembly the library's query
// grammar and its FAT volumes (604 KiB in all; uncompressed, as the test server sends it); 640 KB
// until it opened HFE disks, whose track decoder and encoder (the library's HFE layer) add 51 KiB
// of WebAssembly, and its volumes read a folder's sectors a run at a time (2 KiB; 691 KiB in all).
test('the page\'s download stays under 704 KB', async (t) => {
  web.served.clear();
  await web.open();
  const total = [...web.served.values()].reduce((sum, size) => sum + size, 0);
  const files = [...web.served].map(([path, size]) => `${path === '/' ? 'index.html' : path.slice(1)} ${size}`).join(', ');
  t.diagnostic(`download: ${total} bytes (${(total / 1024).toFixed(1)} KiB): ${files}`);
  assert.ok(web.served.has('/arrweb.wasm'));
  assert.ok(total < 704 * 1024, `${total} bytes`);
});

// Event Timing's duration runs from the input to the next paint after its handlers: what a
// person waits. Only events of 16 ms or more are reported at all; pointer moves are left out.
const INTERACTIONS = ['pointerdown', 'pointerup', 'click', 'keydown', 'keyup', 'input', 'change'];

function watchInteractions(page) {
  return page.evaluate((names) => {
    window.slowEvents = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        if (names.includes(entry.name)) window.slowEvents.push({ duration: entry.duration, state: document.body.dataset.state });
      }
    }).observe({ type: 'event', durationThreshold: 16, buffered: true });
  }, INTERACTIONS);
}

async function worst(page, filter = () => true) {
  const events = (await page.evaluate(() => window.slowEvents)).filter(filter);
  if (events.length === 0) return 'none over 16 ms';
  return `worst ${Math.round(Math.max(...events.map((e) => e.duration)))} ms`;
}

test('the demo: its first arrangement, and clicks for comparison', async (t) => {
  const page = await web.open();
  await openFile(page, fixture('demo.arr', 'demo'));
  const { 'first-arrangement': first, 'dump-ready': ready } = await measures(page);
  await watchInteractions(page);
  for (let i = 0; i < 10; ++i) await page.click(`#slots button >> nth=${i % 4}`);
  t.diagnostic(`demo: first arrangement ${first} ms after choosing the file, whole dump ${ready} ms; ` +
    `10 clicks on slots: ${await worst(page)}`);
  assert.ok(first >= 0);
});

test('clicks while the largest file opens and while it is shown', async (t) => {
  const page = await web.open();
  await watchInteractions(page);
  const path = fixture('largest.arr', 'largest');
  await page.setInputFiles('#file', path);
  await page.waitForSelector('#slots button');
  let whileOpening = 0;
  while ((await page.evaluate(() => document.body.dataset.state)) !== 'ready') {
    await page.click(`#slots button >> nth=${++whileOpening % 8}`);
  }
  let whileShown = 0;
  for (; whileShown < 20; ++whileShown) {
    await page.click(`#slots button >> nth=${whileShown % 64}`);
    if (whileShown === 10) await page.selectOption('#bank', '300');
  }
  // Scroll the dump pane, which lays out only the lines in view.
  await page.locator('.dump-scroller').hover();
  for (let i = 0; i < 5; ++i) await page.mouse.wheel(0, 20000);
  await page.click('#slots button >> nth=3');
  await page.evaluate(() => new Promise((painted) => requestAnimationFrame(() => setTimeout(painted))));
  assert.match(await page.textContent('#arrangement-title'), / Arr 19203$/);
  const { 'first-arrangement': first, 'dump-ready': ready } = await measures(page);
  t.diagnostic(`largest: first arrangement ${first} ms, whole dump ${ready} ms; ` +
    `${whileOpening} clicks while it opened: ${await worst(page, (e) => e.state !== 'ready')}; ` +
    `${whileShown + 1} clicks and a bank change while shown: ${await worst(page, (e) => e.state === 'ready')}`);
});

test('a paste and an undo on the largest file: how soon the page shows them', async (t) => {
  const page = await web.open();
  await openFile(page, fixture('largest.arr', 'largest'));
  await watchInteractions(page);
  const timed = async (name, key) => {
    await page.evaluate((n) => performance.clearMeasures(n), name);
    await page.keyboard.press(key);
    await page.waitForFunction((n) => performance.getEntriesByName(n).length > 0, name);
    return Math.round(await page.evaluate((n) => performance.getEntriesByName(n)[0].duration, name));
  };
  await page.click('#slots button >> nth=0');
  await page.keyboard.press('Control+c');
  await page.click('#slots button >> nth=5');
  const paste = [], undo = [];
  for (let i = 0; i < 5; ++i) {
    // The file is full: the paste replaces.
    paste.push(await timed('paste', 'Control+Shift+v'));
    undo.push(await timed('undo', 'Control+z'));
  }
  assert.match(await page.textContent('#files'), /largest\.arr32767 arrangements, unchanged/);
  t.diagnostic(`largest (32767 arrangements, 4.6 MB): paste ${paste.join(', ')} ms; undo ${undo.join(', ')} ms ` +
    `(from the key to the next frame); key events: ${await worst(page)}`);
});
