// The library compiled to WebAssembly (web/page.cpp), for the page and for its dump worker.
// Each holds its own copy of a file: the page one to read and change it, the worker one to dump.
import createArrweb from './arrweb.js';

// Each byte as the character of its code. TextDecoder has no such decoding: its 'latin1' is
// windows-1252, which maps 0x80-0x9F elsewhere.
export function bytesToText(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 8192) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  }
  return text;
}

// The inverse, for texts typed on the page; null if a character has no single byte.
function textToBytes(text) {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) {
    const code = text.charCodeAt(i);
    if (code > 0xff) return null;
    bytes[i] = code;
  }
  return bytes;
}

// options go to the module's factory: Node's tests hand it the wasm's bytes ({wasmBinary}).
export async function loadLibrary(options = {}) {
  const m = await createArrweb(options);
  // Memory grows, which replaces the buffer: take the view anew on every use.
  const heap = () => m.HEAPU8;
  // Every call answers in web_answer().
  const answerText = (length) => {
    const at = m._web_answer();
    return bytesToText(heap().subarray(at, at + length));
  };
  const answerJson = (length) => (length < 0 ? null : JSON.parse(answerText(length)));
  // Copies bytes into an input buffer of their size; false for a text that has no bytes.
  const putInput = (bytes) => {
    if (bytes === null) return false;
    const at = m._web_input(bytes.length); // may grow the memory, replacing the heap
    heap().set(bytes, at);
    return true;
  };
  // [{name, label, kind, low, high, hint, track, hex}], in the order of the field numbers.
  const fields = answerJson(m._web_fields());

  // The bytes each buffer holds. A file's bytes are never changed in place (model.js), so
  // bytes already in a buffer are not copied in again: a paste on the largest file would
  // otherwise copy its 4.6 MB in five times before the page shows it.
  const inBuffer = [null, null];
  // Copies a file's bytes into buffer which (0 or 1).
  const putBuffer = (which, bytes) => {
    if (inBuffer[which] === bytes) return;
    const at = m._web_buffer(which, bytes.length); // may grow the memory, replacing the heap
    heap().set(bytes, at);
    inBuffer[which] = bytes;
  };
  // A copy of buffer which; an operation leaves its answer in buffer 0, which then holds
  // that copy's bytes.
  const buffer = (which) => {
    const at = m._web_buffer_data(which);
    const bytes = heap().slice(at, at + m._web_buffer_size(which));
    inBuffer[which] = bytes;
    return bytes;
  };

  // The slots' labels, by the count of the file (up to 128 all alike) and the place.
  const labels = new Map();
  return {
    fields,
    // The text typed for field (its number) as the instrument shows it, by the library's own
    // setter: {ok: true, text} or {ok: false, reason}.
    typed(field, text) {
      // A character beyond one byte is refused as the library refuses 0x80 and up.
      putInput(textToBytes(text) ?? textToBytes(text.replace(/[^\0-\xff]/g, '\x80')));
      const ok = m._web_typed(field, text.length) === 1;
      const answer = answerText(m._web_answer_size());
      return ok ? { ok, text: answer } : { ok, reason: answer };
    },
    noteText: (value) => answerText(m._web_note_text(value)),
    // Every arrangement of a file: {count, rows: [[label, name, style, tempo, split, state,
    // fingerprint, ...tracks]]} (web_list), or null for a file that is no arrangement file.
    list(bytes, tracks = false) {
      putBuffer(0, bytes);
      const length = m._web_list(0, tracks ? 1 : 0);
      return length < 0 ? null : JSON.parse(answerText(length));
    },
    // The number of arrangements of a file (its header's count), -1 for no arrangement file;
    // read where the bytes are already, else in buffer 0, where an operation's answer lies.
    count(bytes) {
      const which = inBuffer[1] === bytes ? 1 : 0;
      putBuffer(which, bytes);
      return m._web_count(which);
    },
    // The positions of the file's arrangements that answer the filter's text, by the library's
    // one query grammar (instrument/query.hpp, arrtool find's): [index, ...], or {error}.
    query(bytes, path, text) {
      putBuffer(0, bytes);
      const pathBytes = new TextEncoder().encode(path);
      const textBytes = textToBytes(text) ?? new TextEncoder().encode(text);
      const at = m._web_input(pathBytes.length + textBytes.length); // may grow the memory
      heap().set(pathBytes, at);
      heap().set(textBytes, at + pathBytes.length);
      return answerJson(m._web_query(0, pathBytes.length, textBytes.length)) ?? [];
    },
    // The positions from from up to to where now and then differ.
    changed(now, then, from = 0, to = 2 ** 31 - 1) {
      putBuffer(0, now);
      putBuffer(1, then);
      const length = m._web_changed(from, to);
      return length < 0 ? [] : JSON.parse(answerText(length));
    },
    // The librarian's operations (the library's editable file).
    ops: makeOps(m, { putBuffer, buffer, answerText }),
    // For dump-pane.js and dump-worker.js, which call the module's dump parts themselves.
    putBuffer,
    answerText,
    module: m,
    // Takes a copy of the file's bytes.
    open(bytes) {
      const at = m._web_file(bytes.length);
      heap().set(bytes, at);
    },
    // A copy of the file as it now stands.
    fileBytes() {
      const at = m._web_file_data();
      return heap().slice(at, at + m._web_file_size());
    },
    // {count, names} of the file held, or null for a file that is not an arrangement file.
    summary: () => answerJson(m._web_summary()),
    // The library's label of the place at index in a file of count arrangements
    // (position_label): up to 128 one label a place, above them a place's position where its
    // label names several. Asked once for each, for the counts of the files shown last.
    slotLabel(index, count) {
      const key = count > 128 ? count : 0;
      let known = labels.get(key);
      if (!known) {
        if (labels.size > 8) labels.clear();
        labels.set(key, known = new Map());
      }
      return known.get(index) ?? known.set(index, answerText(m._web_slot_label(index, count))).get(index);
    },
    // The name's text, or null if it cannot be read.
    name(index) {
      const length = m._web_name(index);
      return length < 0 ? null : answerText(length);
    },
    // The record as web_record's JSON, or null if it cannot be read.
    record: (index) => answerJson(m._web_record(index)),
    // track: 0 to 7 for a track's field, -1 for the record's. {status, reason}: status 0 when
    // set, -1 for a text the field cannot take (the library's reason), -2 for a record that
    // cannot be changed, -3 for no such field or track.
    set(index, field, track, text) {
      const bytes = textToBytes(text);
      if (!putInput(bytes)) return { status: -1, reason: `“${text}” holds a character the instrument does not show` };
      const status = m._web_set(index, field, track, bytes.length);
      return { status, reason: status === -1 ? answerText(m._web_answer_size()) : '' };
    },
    // arr2json's document of the file under the name pathBytes, as bytes.
    json(pathBytes) {
      putInput(pathBytes);
      const length = m._web_json(pathBytes.length);
      const at = m._web_json_text();
      return heap().slice(at, at + length);
    },
    // The dump under the name pathBytes (the file's name as arrdump would be given it): the
    // exit status, standard output as bytes and standard error as text.
    dump(pathBytes) {
      putInput(pathBytes);
      const status = m._web_dump(pathBytes.length);
      const out = m._web_out(), err = m._web_err();
      return {
        status,
        out: heap().slice(out, out + m._web_out_size()),
        err: bytesToText(heap().subarray(err, err + m._web_err_size())),
      };
    },
  };
}

// The librarian's operations, on files' bytes: each gives the changed file's
// bytes, or {error} with the library's message (naming the file by name).
function makeOps(m, { putBuffer, buffer, answerText }) {
  const encoder = new TextEncoder();
  // The file's name, then text behind it, into the input; the two lengths.
  const putTexts = (name, text = '') => {
    const nameBytes = encoder.encode(name);
    const textBytes = textToBytes(text) ?? new Uint8Array([0x80]);
    const at = m._web_input(nameBytes.length + textBytes.length); // may grow the memory
    m.HEAPU8.set(nameBytes, at);
    m.HEAPU8.set(textBytes, at + nameBytes.length);
    return [nameBytes.length, textBytes.length];
  };
  const putIndexes = (indexes) => {
    const at = m._web_indexes(indexes.length);
    new Int32Array(m.HEAPU8.buffer, at, indexes.length).set(indexes);
    return indexes.length;
  };
  const answer = (status) => (status === 0 ? buffer(0) : { error: answerText(m._web_answer_size()) });
  return {
    // Copies of source's arrangements at indexes put into target at index at (null: behind its
    // last), over what stands there (replace) or in before it.
    copy(source, indexes, target, at, { replace = true, name = 'the file' } = {}) {
      putBuffer(1, source);
      putBuffer(0, target);
      const count = putIndexes(indexes);
      const [nameLength] = putTexts(name);
      return answer(m._web_copy(at ?? -1, replace ? 1 : 0, count, nameLength));
    },
    move(bytes, indexes, at, name = 'the file') {
      putBuffer(0, bytes);
      const count = putIndexes(indexes);
      return answer(m._web_move(at, count, putTexts(name)[0]));
    },
    remove(bytes, indexes, name = 'the file') {
      putBuffer(0, bytes);
      const count = putIndexes(indexes);
      return answer(m._web_remove(count, putTexts(name)[0]));
    },
    rename(bytes, index, text, name = 'the file') {
      putBuffer(0, bytes);
      const [nameLength, length] = putTexts(name, text);
      return answer(m._web_rename(index, nameLength, length));
    },
    newFile() {
      m._web_new_file();
      return buffer(0);
    },
    // A file of one new arrangement, to draw a view on ahead of any file.
    blankFile() {
      m._web_blank_file();
      return buffer(0);
    },
    // The library's difference of arrangement first of a and second of b:
    // [{member, label, before, after}] (label: the File view's words), or {error}.
    compare(a, first, b, second, name = 'the file') {
      putBuffer(0, a);
      putBuffer(1, b);
      const length = m._web_compare(first, second, putTexts(name)[0]);
      return length < 0 ? { error: answerText(m._web_answer_size()) } : JSON.parse(answerText(length));
    },
    // a with the value of member of b's arrangement second taken into its arrangement first.
    take(a, first, b, second, member, name = 'the file') {
      putBuffer(0, a);
      putBuffer(1, b);
      const [nameLength, length] = putTexts(name, member);
      return answer(m._web_take(first, second, nameLength, length));
    },
  };
}
