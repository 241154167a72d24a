// Under Node, without a browser: where a file lies as the stage view and the set list say it
// (the model's where and its text), and the set list's type sized to fill one page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadLibrary } from '../../build-web/site/lib.js';
import { OpenFiles } from '../../build-web/site/model.js';
import { placeText } from '../../build-web/site/print.js';
import { fitSetList } from '../../build-web/site/set-list.js';
import { fixture, site } from './support.mjs';

const lib = await loadLibrary({ wasmBinary: readFileSync(join(site, 'arrweb.wasm')) });

test('where a file lies: the floppy of a stick with its label, a disk image, or nothing for a loose file', () => {
  const model = new OpenFiles(lib);
  const bytes = new Uint8Array(readFileSync(fixture('plain-16.arr', 'plain', '16')));
  const cases = [
    // [the file's disk, where, the text above the stage's list and the set list]
    [null, { disk: null, floppy: null, label: null }, ''],
    [{ name: 'gig.img', floppy: null, label: 'TONIGHT' }, { disk: 'gig.img', floppy: null, label: 'TONIGHT' }, 'disk gig.img TONIGHT'],
    [{ name: 'gig.img', floppy: null, label: '' }, { disk: 'gig.img', floppy: null, label: null }, 'disk gig.img'],
    [{ name: 'stick.img@12', floppy: 12, label: 'TONIGHT' }, { disk: 'stick.img@12', floppy: 12, label: 'TONIGHT' }, 'floppy 12 TONIGHT'],
    [{ name: 'stick.img@0', floppy: 0, label: '' }, { disk: 'stick.img@0', floppy: 0, label: null }, 'floppy 0'],
  ];
  for (const [disk, where, text] of cases) {
    const file = model.add({ name: 'SET.ARR', bytes });
    file.disk = disk;
    assert.deepEqual(model.where(file), where, JSON.stringify(disk));
    assert.equal(placeText(model.where(file)), text);
  }
});

test('the set list\'s type fills one A4 page for a set of any size up to what the smallest type fits', () => {
  const page = (297 - 24) * 72 / 25.4; // points inside the margins
  const width = (210 - 24) * 72 / 25.4;
  let before = Infinity;
  for (const [count, ems, head] of [[1, 12, 34], [3, 12, 78], [8, 13, 78], [16, 14, 78], [16, 14, 34], [24, 14, 78], [32, 15, 34], [48, 15, 78]]) {
    const { type, row } = fitSetList(count, ems, head);
    const used = head + count * row;
    assert.ok(used <= page, `${count} rows: ${used} of ${page} points`);
    assert.ok(type * ems <= width + 0.01 || type === 11, `${count} rows: as wide as the page at most`);
    assert.ok(row >= type * 1.2, `${count} rows: a row holds its type`);
    // From 8 rows on, the rows fill the page's height (above that, rows are capped, not posters).
    if (count >= 8) assert.ok(used >= 0.9 * page, `${count} rows fill ${Math.round(100 * used / page)} % of the page`);
    if (head === 78) {
      assert.ok(type <= before, 'more rows, no larger type');
      before = type;
    }
  }
  // Past what the smallest type fits, the rows run on to further pages in that type.
  const many = fitSetList(200, 15, 34);
  assert.equal(many.type, 11);
  assert.ok(many.row >= 11 * 1.2);
});
