// Offline and installable: after one visit the service worker has kept the site, and the page
// loads and opens a file with the server gone; the manifest makes it installable and takes
// .arr files from the system.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { assertQuiet, fixture, launch, openFile, openPage, serve, site } from './support.mjs';

test('the page reloads without a network after its first visit, and opens a file', async () => {
  const server = await serve();
  const browser = await launch();
  try {
    const page = await openPage(browser, server.url);
    // Kept once the service worker is active.
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.waitForFunction(async () => (await (await caches.open('arrangement-files')).keys()).length >= 20);
    // Chromium's own judgement of whether the page can be installed; a test's context is a
    // private window, where nothing is installed.
    const cdp = await page.context().newCDPSession(page);
    const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
    assert.deepEqual(installabilityErrors.map((e) => e.errorId).filter((id) => id !== 'in-incognito'), []);
    server.close();
    await page.context().setOffline(true);
    await page.reload();
    await page.waitForSelector('body[data-state="idle"]');
    await openFile(page, fixture('demo.arr', 'demo'));
    assert.equal(await page.textContent('#file-title'), 'demo.arr');
    page.requestsAfterLoad.length = 0; // the reload's own, answered by the service worker
    await assertQuiet();
  } finally {
    await browser.close();
    server.close();
  }
});

test('the manifest: installable, with icons, opening .arr files', () => {
  const manifest = JSON.parse(readFileSync(join(site, 'manifest.webmanifest'), 'utf8'));
  assert.equal(manifest.display, 'standalone');
  assert.equal(manifest.start_url, './');
  const sizes = manifest.icons.map((icon) => icon.sizes);
  assert.ok(sizes.includes('192x192') && sizes.includes('512x512'));
  for (const icon of manifest.icons) assert.ok(readFileSync(join(site, icon.src)).length > 0, icon.src);
  assert.deepEqual(manifest.file_handlers[0].accept, { 'application/octet-stream': ['.arr'] });
  const page = readFileSync(join(site, 'index.html'), 'utf8');
  assert.match(page, /<link rel="manifest" href="manifest.webmanifest">/);
});
