// The dump text in <pre id="dump">. A short dump is all in the pane, so that its textContent is
// the exact dump. A long one (the largest file's is 29 MB) would cost the browser seconds to
// lay out, so the pane holds only the records' parts in view and a few around them, made on
// demand from the file by the dump's own printer (web/dump_parts.cpp), placed where they lie
// in the whole text; Copy and Download as text take the whole dump from the worker. The worker
// counts each part's lines (the outline), off the page's thread, and after a change counts
// only the changed records' parts again.
import { bytesToText } from './lib.js';

// A dump of up to this many lines is all in the pane (about 200 arrangements).
const WHOLE_LINES = 5000;
// Lines made beyond those in view, above and below, so that a scroll finds them made.
const MARGIN_LINES = 150;
// The parts shown before the outline of a long file arrives.
const FIRST_PARTS = 4;
const NEWLINE = 10;

// The calls of web/dump_parts.hpp on the file that an instance of the library holds.
export class DumpParts {
  constructor(lib) {
    this.lib = lib;
    this.m = lib.module;
  }

  // The name that the header line gives the file, as its UTF-8 bytes.
  setPath(pathBytes) {
    const at = this.m._web_parts_path(pathBytes.length);
    this.m.HEAPU8.set(pathBytes, at);
  }

  bytes(length) {
    const at = this.m._web_parts_text();
    return this.m.HEAPU8.subarray(at, at + length);
  }

  text(length) {
    return length < 0 ? null : bytesToText(this.bytes(length));
  }

  // The lines before the records, and how many they are.
  head() {
    return this.text(this.m._web_parts_head());
  }

  headLines() {
    const length = this.m._web_parts_head();
    if (length < 0) return 0;
    let lines = 0;
    for (const byte of this.bytes(length)) if (byte === NEWLINE) ++lines;
    return lines;
  }

  // The parts of the records from first up to last, or null if one cannot be read.
  records(first, last) {
    return this.text(this.m._web_parts_records(first, last));
  }

  // How far the dump goes: {records, status, err}, records -1 for no arrangement file.
  extent() {
    const records = this.m._web_parts_extent();
    if (records < 0) return { records, status: 1, err: '' };
    return { records, status: this.m._web_parts_status(), err: this.text(this.m._web_parts_error_size()) };
  }

  // The line count of each record's part from first up to last.
  lines(first, last) {
    const count = this.m._web_parts_lines(first, last);
    if (count < 0) throw new Error(`the parts ${first} to ${last} cannot be printed`);
    return new Int32Array(this.m.HEAPU8.buffer, this.m._web_parts_counts(), count).slice();
  }

  // Keeps the file held now, for changed() once another is held.
  keep() {
    this.m._web_parts_keep();
  }

  changed() {
    if (this.m._web_parts_changed() < 0) return { same: 0, sameAtEnd: 0, count: 0, countBefore: 0 };
    const [same, sameAtEnd, count, countBefore] = new Int32Array(this.m.HEAPU8.buffer, this.m._web_parts_counts(), 4);
    return { same, sameAtEnd, count, countBefore };
  }
}

// Asks the worker and waits for its answer of the same type and number.
let asked = 0;
export function ask(worker, message, transfer = []) {
  const gen = ++asked;
  return new Promise((resolve) => {
    const answered = ({ data }) => {
      if (data.type !== message.type || data.gen !== gen) return;
      worker.removeEventListener('message', answered);
      resolve(data);
    };
    worker.addEventListener('message', answered);
    worker.postMessage({ ...message, gen }, transfer);
  });
}

export class DumpPane {
  // lib: the page's library, which hold(file) makes hold the file's bytes as they stand.
  constructor(pre, { lib, worker, hold }) {
    this.pre = pre;
    this.scroller = pre.parentElement;
    this.parts = new DumpParts(lib);
    this.worker = worker;
    this.hold = hold;
    this.file = null;
    this.outline = null; // {bytes, path, head, starts, total}: where the parts of those bytes' dump lie
    this.shown = null; // the lines in the pane: {whole: true}, or {whole: false, from, to}
    this.run = 0;
    this.whole = null; // {bytes, name, out}: the last whole dump made
    // The pane's height stands for all the lines, so that the scroll bar is the whole dump's.
    this.sizer = document.createElement('div');
    this.sizer.setAttribute('aria-hidden', 'true');
    this.sizer.style.cssText = 'position: absolute; top: 0; left: 0; width: 1px; height: 0; visibility: hidden;';
    this.scroller.style.position = 'relative';
    this.scroller.append(this.sizer);
    // Whether the pane stands scrolled from its top, as its scroll events tell (read then, when
    // the layout is current), so that clearing it asks for no layout where it is at the top.
    this.scrolled = false;
    this.scroller.addEventListener('scroll', () => {
      this.scrolled = this.scroller.scrollTop !== 0;
      this.render();
    }, { passive: true });
    new ResizeObserver(() => this.render()).observe(this.scroller);
  }

  clear() {
    ++this.run;
    this.file = null;
    this.outline = null;
    this.place(null);
    this.pre.textContent = '';
    if (this.scrolled) {
      this.scroller.scrollTop = 0;
      this.scrolled = false;
    }
  }

  // Shows the dump of file ({name, bytes}): afresh (another file, or another name), or after a
  // change of its bytes, from the outline of the bytes before. Resolves to {status, err} once
  // the pane holds the dump of these bytes, or to null when another call came first.
  async show(file, { changed = false } = {}) {
    const bytes = file.bytes;
    const path = new TextEncoder().encode(file.name);
    const afresh = !changed || this.file !== file || !this.outline;
    if (afresh) {
      this.clear();
      this.file = file;
      this.first(file, path);
    }
    const run = ++this.run;
    const outline = await ask(this.worker, { type: afresh ? 'outline' : 'edit', bytes, path });
    if (run !== this.run) return null;
    const starts = new Int32Array(outline.lines.length + 1);
    starts[0] = outline.head;
    for (let i = 0; i < outline.lines.length; ++i) starts[i + 1] = starts[i] + outline.lines[i];
    this.outline = { bytes, path, head: outline.head, starts, total: starts[outline.lines.length] };
    this.shown = null;
    this.render();
    return { status: outline.status, err: outline.err };
  }

  // Before the outline: the lines before the records and the first few parts, at the top.
  first(file, path) {
    this.hold(file);
    this.parts.setPath(path);
    const head = this.parts.head() ?? '';
    const parts = this.parts.records(0, FIRST_PARTS);
    this.place(null);
    this.pre.textContent = head + (parts ?? '');
  }

  lineHeight() {
    const style = getComputedStyle(this.pre);
    const height = parseFloat(style.lineHeight);
    return style.lineHeight.endsWith('px') ? height : height * parseFloat(style.fontSize);
  }

  // Where the pane stands: its first line at line from of the whole text, total lines in all;
  // null for a pane that holds the whole text as it flows.
  place(at, total = 0) {
    if (at === null) {
      this.pre.style.position = '';
      this.pre.style.transform = '';
      this.sizer.style.height = '0';
      delete this.pre.dataset.firstLine;
      return;
    }
    const lineHeight = this.lineHeight();
    const style = getComputedStyle(this.pre);
    const padding = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
    this.pre.style.position = 'absolute';
    this.pre.style.top = '0';
    this.pre.style.left = '0';
    this.pre.style.transform = `translateY(${at * lineHeight}px)`;
    this.sizer.style.height = `${total * lineHeight + padding}px`;
    this.pre.dataset.firstLine = String(at);
  }

  // The record whose part holds line, -1 for the lines before the records.
  partAt(line) {
    const { starts } = this.outline;
    if (line < starts[0]) return -1;
    let low = 0, high = starts.length - 1; // starts[low] <= line < starts[high]
    while (high - low > 1) {
      const middle = (low + high) >> 1;
      if (starts[middle] <= line) low = middle;
      else high = middle;
    }
    return low;
  }

  // Makes the lines in view, unless the pane holds them already.
  render() {
    const outline = this.outline;
    const file = this.file;
    if (!outline || !file || file.bytes !== outline.bytes) return;
    const records = outline.starts.length - 1;
    if (outline.total <= WHOLE_LINES) {
      if (this.shown?.whole) return;
      this.hold(file);
      this.parts.setPath(outline.path);
      this.place(null);
      this.pre.textContent = (this.parts.head() ?? '') + (this.parts.records(0, records) ?? '');
      this.shown = { whole: true };
      return;
    }
    const lineHeight = this.lineHeight();
    const top = Math.floor(this.scroller.scrollTop / lineHeight);
    const from = Math.max(0, top - MARGIN_LINES);
    const to = Math.min(outline.total, top + Math.ceil(this.scroller.clientHeight / lineHeight) + MARGIN_LINES);
    if (this.shown && !this.shown.whole && this.shown.from <= from && to <= this.shown.to) return;
    // Whole parts from the one that holds from, to the one that holds the last line.
    const first = this.partAt(from), last = this.partAt(Math.max(from, to - 1));
    this.hold(file);
    this.parts.setPath(outline.path);
    const head = first < 0 ? this.parts.head() ?? '' : '';
    const text = head + (last >= 0 ? this.parts.records(Math.max(0, first), last + 1) ?? '' : '');
    const at = first < 0 ? 0 : outline.starts[first];
    this.place(at, outline.total);
    this.pre.textContent = text;
    this.shown = { whole: false, from: at, to: last < 0 ? outline.starts[0] : outline.starts[last + 1] };
  }

  // For tests: the line at which each record's part starts, behind the lines before them.
  starts() {
    return this.outline ? [...this.outline.starts] : null;
  }

  // The whole dump of the file as it stands, as bytes: arrdump's standard output.
  async wholeDump(file) {
    if (this.whole?.bytes === file.bytes && this.whole.name === file.name) return this.whole.out;
    const bytes = file.bytes;
    const { out } = await ask(this.worker, { type: 'text', bytes, path: new TextEncoder().encode(file.name) });
    this.whole = { bytes, name: file.name, out };
    return out;
  }
}
