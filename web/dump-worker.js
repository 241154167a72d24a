// Runs the work on a whole file away from the page, so that the largest file (32767
// arrangements, 29 MB of dump) never stalls it: the outline of the dump (how many lines each
// record's part has, which the pane needs to place the lines in view), the whole dump for Copy
// and Download as text, the library's rows and arr2json's document.
//
// In:  {type: 'outline', gen, bytes, path}  a file, and its name as UTF-8 bytes
//      {type: 'edit', gen, bytes, path}     the same file after a change: only the changed
//                                           records' parts are counted again
//      {type: 'text', gen, bytes, path}     the whole dump
//      {type: 'rows', gen, bytes}           page.cpp's list of every arrangement
//      {type: 'json', gen, bytes, path}
// Out: {type: 'ready'}                      once the library is loaded
//      {type: 'outline' or 'edit', gen, head, lines, status, err}   head: the count of lines
//                                           before the records; lines: an Int32Array, each
//                                           printed record's count
//      {type: 'text', gen, out}             the dump's bytes (transferred)
//      {type: 'rows', gen, text}            the list as its JSON text, parsed where it is used
//      {type: 'json', gen, json}            the document's bytes (transferred)
import { loadLibrary } from './lib.js';
import { DumpParts } from './dump-pane.js';

const library = loadLibrary();

// The file whose outline was made last, and that outline.
let outlined = null; // {bytes, path, lines}
// The bytes the library holds, which an edit after an edit need not copy in again.
let held = null;

function hold(lib, bytes) {
  if (held === bytes) return;
  lib.open(bytes);
  held = bytes;
}

function outline(parts, bytes, path, extent, lines) {
  outlined = { bytes, path, lines };
  return { head: parts.headLines(), lines, status: extent.status, err: extent.err };
}

self.onmessage = async ({ data }) => {
  const lib = await library;
  const parts = new DumpParts(lib);
  if (data.type === 'outline' || (data.type === 'edit' && !outlined)) {
    hold(lib, data.bytes);
    parts.setPath(data.path);
    const extent = parts.extent();
    const lines = extent.records > 0 ? parts.lines(0, extent.records) : new Int32Array(0);
    post({ type: data.type, gen: data.gen, ...outline(parts, data.bytes, data.path, extent, lines) });
    return;
  }
  if (data.type === 'edit') {
    hold(lib, outlined.bytes);
    parts.keep();
    hold(lib, data.bytes);
    parts.setPath(outlined.path);
    const extent = parts.extent();
    const lines = remade(parts, extent.records, outlined.lines);
    post({ type: 'edit', gen: data.gen, ...outline(parts, data.bytes, outlined.path, extent, lines) });
    return;
  }
  if (data.type !== 'rows') hold(lib, data.bytes);
  if (data.type === 'text') {
    const { out } = lib.dump(data.path);
    self.postMessage({ type: 'text', gen: data.gen, out }, [out.buffer]);
  } else if (data.type === 'rows') {
    lib.putBuffer(0, data.bytes);
    const length = lib.module._web_list(0, 0);
    self.postMessage({ type: 'rows', gen: data.gen, text: length < 0 ? null : lib.answerText(length) });
  } else if (data.type === 'json') {
    const json = lib.json(data.path);
    self.postMessage({ type: 'json', gen: data.gen, json }, [json.buffer]);
  }
};

// The outline's line counts (without the copy that posting it takes).
function post(message) {
  const lines = message.lines.slice();
  self.postMessage({ ...message, lines }, [lines.buffer]);
}

// The line counts of the file now held, from those of the file kept before: the records that
// are the same at the start keep theirs, those the same at the end too (at their new places),
// and only those between are made again.
function remade(parts, records, before) {
  const { same, sameAtEnd, count, countBefore } = parts.changed();
  const lines = new Int32Array(Math.max(0, records));
  const head = Math.min(same, records, before.length);
  lines.set(before.subarray(0, head));
  // Record i of the tail was record i - shift before; its count is known if that one printed.
  const shift = count - countBefore;
  const tailFrom = Math.min(records, Math.max(head, count - sameAtEnd));
  const tailTo = Math.max(tailFrom, Math.min(records, before.length + shift));
  if (tailFrom > head) lines.set(parts.lines(head, tailFrom), head);
  if (tailTo > tailFrom) lines.set(before.subarray(tailFrom - shift, tailTo - shift), tailFrom);
  if (records > tailTo) lines.set(parts.lines(tailTo, records), tailTo);
  return lines;
}

library.then(() => self.postMessage({ type: 'ready' }));
