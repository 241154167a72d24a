// Runs the dump away from the page, so that the largest file (29 MB of text) never stalls it,
// and cuts the text into pieces of whole lines that the page can add a few at a time.
//
// It also writes arr2json's document, which takes as long as the dump for a large file.
//
// In:  {type: 'dump', gen, bytes, path}   the file, and its name as UTF-8 bytes
//      {type: 'json', gen, bytes, path}
// Out: {type: 'ready'}                    once the library is loaded
//      {type: 'pieces', gen, pieces: [{text, lines}]}   in order, about 1 MB at a time
//      {type: 'done', gen, status, err, out}            out: the dump's bytes (transferred)
//      {type: 'json', gen, json}                        the document's bytes (transferred)
import { bytesToText, loadLibrary } from './lib.js';

const LINES_PER_PIECE = 400;
const BATCH_BYTES = 1 << 20;
const NEWLINE = 10;

const library = loadLibrary();

self.onmessage = async ({ data }) => {
  const lib = await library;
  lib.open(data.bytes);
  if (data.type === 'json') {
    const json = lib.json(data.path);
    self.postMessage({ type: 'json', gen: data.gen, json }, [json.buffer]);
    return;
  }
  const { status, out, err } = lib.dump(data.path);
  let batch = [], batchBytes = 0;
  for (let start = 0; start < out.length;) {
    let end = start, lines = 0;
    while (end < out.length && lines < LINES_PER_PIECE) {
      const next = out.indexOf(NEWLINE, end);
      end = next < 0 ? out.length : next + 1;
      ++lines;
    }
    batch.push({ text: bytesToText(out.subarray(start, end)), lines });
    batchBytes += end - start;
    start = end;
    if (batchBytes >= BATCH_BYTES) {
      self.postMessage({ type: 'pieces', gen: data.gen, pieces: batch });
      batch = [];
      batchBytes = 0;
    }
  }
  if (batch.length > 0) self.postMessage({ type: 'pieces', gen: data.gen, pieces: batch });
  self.postMessage({ type: 'done', gen: data.gen, status, err, out }, [out.buffer]);
};

library.then(() => self.postMessage({ type: 'ready' }));
