// axe-core's check of every view of the page, at desktop and phone widths: no finding of
// serious or critical impact.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { fixture, openFiles, samples, session, waitReady } from './support.mjs';

const web = session();
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The serious and critical findings, each as its rule and the first elements it names.
async function findings(page) {
  // Through the DevTools protocol, which the page's Content-Security-Policy does not govern.
  await page.evaluate(axeSource);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
}

for (const [width, sized] of [
  ['desktop', { viewport: { width: 1280, height: 900 } }],
  ['phone', { viewport: { width: 360, height: 780 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true }],
]) for (const scheme of ['light', 'dark']) {
  test(`every view at ${width} width, ${scheme}: no serious or critical finding`, async (t) => {
    const page = await web.open({ ...sized, colorScheme: scheme });
    const views = {};
    views.empty = await findings(page);
    await openFiles(page, [fixture('demo.arr', 'demo'), fixture('plain-70.arr', 'plain', '70')]);
    await page.getByLabel('Tempo', { exact: true }).fill('fast'); // a refused text and its reason
    views.file = await findings(page);
    await page.getByLabel('Tempo', { exact: true }).press('Escape');
    await page.click('#slots button >> nth=1');
    await page.keyboard.press('Shift+F10');
    views.menu = await findings(page);
    await page.keyboard.press('Escape');
    await page.click('#tab-library');
    await page.fill('#library-filter', 'arr');
    views.library = await findings(page);
    await page.click('#tab-compare');
    views.compare = await findings(page);
    await page.click('#tab-stage');
    await page.waitForSelector('#stage li.current');
    views.stage = await findings(page);
    // A new catalogue, which the open files are added to.
    await page.click('#tab-catalogue');
    await page.click('#catalogue-new');
    await page.waitForSelector('#catalogue-table tbody tr');
    views.catalogue = await findings(page);
    await page.click('#tab-file');
    await page.setInputFiles('#file', samples().find((s) => s.name === 'cut-in-record.arr').path);
    await waitReady(page, 'cut-in-record.arr');
    views.damaged = await findings(page);
    t.diagnostic(`views checked: ${Object.keys(views).join(', ')}`);
    assert.deepEqual(views, Object.fromEntries(Object.keys(views).map((view) => [view, []])));
  });
}
