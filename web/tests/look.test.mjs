// What the page looks like, kept as screenshots in build-web/screenshots/, and what makes it
// usable by everyone: a label on every control, no page-wide sideways scrolling on a phone or
// at 200 % zoom.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fixture, openFile, openFiles, samples, saveScreenshot, session } from './support.mjs';

const web = session();

// Controls whose accessible name is empty.
const unlabelled = (page) => page.$$eval('input, select, button, [tabindex="0"]', (controls) =>
  controls.filter((control) => {
    const labelled = control.labels?.length > 0 || control.getAttribute('aria-label') ||
      control.getAttribute('aria-labelledby') || (control.tagName === 'BUTTON' && control.textContent.trim());
    return !labelled;
  }).map((control) => control.outerHTML.slice(0, 80)));

// The page scrolls sideways as a whole (the dump pane may, inside itself).
const overflows = (page) => page.evaluate(() =>
  document.documentElement.scrollWidth > document.documentElement.clientWidth);

test('the demo\'s arrangement view', async () => {
  const page = await web.open({ viewport: { width: 1280, height: 900 } });
  await openFile(page, fixture('demo.arr', 'demo'));
  await page.click('#slots button >> nth=1');
  saveScreenshot('demo-arrangement.png', await page.locator('#file-view').screenshot());
  assert.deepEqual(await unlabelled(page), []);
  assert.equal(await overflows(page), false);
});

test('a damaged file: the alert above what could be read', async () => {
  const page = await web.open({ viewport: { width: 1280, height: 900 } });
  await openFile(page, samples().find((s) => s.name === 'cut-in-record.arr').path);
  await page.click('#slots button >> nth=1');
  saveScreenshot('damaged-file.png', await page.screenshot());
  // And the pane, with the dump up to the damage.
  await page.locator('#dump-view').scrollIntoViewIfNeeded();
  await page.evaluate(() => new Promise((shown) => requestAnimationFrame(() => requestAnimationFrame(shown))));
  saveScreenshot('damaged-file-dump.png', await page.locator('#dump-view').screenshot());
});

for (const [name, options] of [
  ['phone', { viewport: { width: 360, height: 780 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true }],
  // 200 % zoom of a 1280 pixel wide window: 640 CSS pixels, each two device pixels.
  ['zoom-200', { viewport: { width: 640, height: 450 }, deviceScaleFactor: 2 }],
]) {
  test(`the demo at ${name} width: readable, nothing cut off`, async () => {
    const page = await web.open(options);
    await openFile(page, fixture('demo.arr', 'demo'));
    assert.equal(await overflows(page), false);
    // Every slot and every track's controls are on the screen's width.
    const width = options.viewport.width;
    const outside = await page.$$eval('.slot, .strip input, .strip select, .settings input', (elements, w) =>
      elements.filter((e) => { const r = e.getBoundingClientRect(); return r.left < 0 || r.right > w; }).length, width);
    assert.equal(outside, 0);
    saveScreenshot(`demo-${name}.png`, await page.screenshot());
    await page.locator('.mixer').scrollIntoViewIfNeeded();
    saveScreenshot(`demo-${name}-tracks.png`, await page.screenshot());
  });
}

// Every control a finger aims at: at least 44 CSS pixels each way (a check box with its label).
const smallTargets = (page) => page.$$eval(
  'button:not([hidden]), select, input[type="text"], input[type="search"], input[type="range"], .field.check', (targets) =>
    targets.filter((target) => {
      const box = target.getBoundingClientRect();
      return box.width > 0 && (box.width < 44 || box.height < 44);
    }).map((target) => `${target.outerHTML.slice(0, 60)} ${Math.round(target.getBoundingClientRect().width)}x${Math.round(target.getBoundingClientRect().height)}`));

const phone = { viewport: { width: 360, height: 780 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true };

test('at phone width: names shown whole, every tap target 44 px or more, in every view', async () => {
  const page = await web.open(phone);
  await openFiles(page, [fixture('demo.arr', 'demo'), fixture('plain-70.arr', 'plain', '70')]);
  const cut = await page.$$eval('#slots .slot-name', (names) => names.filter((n) => n.scrollWidth > n.clientWidth).map((n) => n.textContent));
  assert.deepEqual(cut, []);
  assert.equal(await page.textContent('#slots button >> nth=0 >> .slot-name'), 'Pop Ballad');
  assert.deepEqual(await smallTargets(page), []);
  await page.locator('#slots').scrollIntoViewIfNeeded();
  saveScreenshot('phone-slots.png', await page.screenshot());
  await page.click('#tab-library');
  assert.deepEqual(await smallTargets(page), []);
  // Every column readable: file names whole, the Split column inside the window.
  assert.deepEqual(await page.$$eval('#library-table td.file', (cells) =>
    cells.filter((cell) => cell.scrollWidth > cell.clientWidth).map((cell) => cell.textContent)), []);
  const split = await page.$eval('#library-table th[data-key="split"]', (th) => th.getBoundingClientRect().right);
  assert.ok(split <= 360, `the Split column ends at ${split} px`);
  saveScreenshot('phone-library.png', await page.screenshot());
  await page.click('#tab-compare');
  assert.deepEqual(await smallTargets(page), []);
  saveScreenshot('phone-compare.png', await page.screenshot({ fullPage: true }));
  assert.equal(await overflows(page), false);
});

test('the views at desktop width, kept as screenshots', async () => {
  const page = await web.open({ viewport: { width: 1280, height: 900 } });
  await openFiles(page, [fixture('demo.arr', 'demo'), fixture('plain-70.arr', 'plain', '70')]);
  await page.getByLabel('Tempo', { exact: true }).fill('132');
  await page.getByLabel('Tempo', { exact: true }).press('Enter');
  await page.click('#slots button >> nth=1');
  await page.getByLabel('Tempo', { exact: true }).fill('fast');
  await page.getByLabel('Tempo', { exact: true }).press('Tab');
  saveScreenshot('desktop-file.png', await page.screenshot());
  await page.getByLabel('Tempo', { exact: true }).press('Escape');
  await page.click('#slots button >> nth=2', { button: 'right' });
  saveScreenshot('desktop-menu.png', await page.screenshot());
  await page.keyboard.press('Escape');
  await page.click('#tab-library');
  await page.click('#library-table th[data-key="tempo"] button');
  saveScreenshot('desktop-library.png', await page.screenshot());
  await page.click('#tab-compare');
  saveScreenshot('desktop-compare.png', await page.screenshot());
  assert.deepEqual(await unlabelled(page), []);
});

// Every view at a desktop's and a phone's size, light and dark, kept as screenshots to be looked
// at: the file with a changed slot, the slot menu, the library and its set, the comparison, the
// stage view; with no horizontal scrolling and every control labelled in each.
for (const [size, sized] of [
  ['desktop', { viewport: { width: 1280, height: 800 } }],
  ['phone', { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true }],
]) for (const scheme of ['light', 'dark']) {
  test(`every view at ${size} size, ${scheme}, kept as screenshots`, async () => {
    const page = await web.open({ ...sized, colorScheme: scheme });
    const shot = async (view) => saveScreenshot(`view-${size}-${scheme}-${view}.png`, await page.screenshot());
    await shot('empty');
    await openFiles(page, [fixture('demo.arr', 'demo'), fixture('plain-70.arr', 'plain', '70')]);
    await page.getByLabel('Tempo', { exact: true }).fill('132');
    await page.getByLabel('Tempo', { exact: true }).press('Enter');
    await shot('file');
    await page.locator('.keyboard').scrollIntoViewIfNeeded();
    await shot('keyboard');
    await page.locator('#slots').scrollIntoViewIfNeeded();
    await page.click('.slot-menu-button');
    await shot('menu');
    await page.keyboard.press('Escape');
    await page.click('#tab-library');
    await page.selectOption('#set-file', { label: 'demo.arr' });
    await shot('library');
    await page.locator('#set-pane').scrollIntoViewIfNeeded();
    await shot('set');
    await page.click('#tab-compare');
    await shot('compare');
    await page.click('#tab-stage');
    await page.waitForSelector('#stage li.current');
    await page.keyboard.press('ArrowRight');
    await shot('stage');
    await page.click('#tab-file');
    await page.click('#steps-button');
    await shot('steps');
    assert.deepEqual(await unlabelled(page), []);
    assert.equal(await overflows(page), false);
  });
}
