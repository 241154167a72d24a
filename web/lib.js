// The library compiled to WebAssembly (web/entry.cpp), for the page and for its dump worker.
// Each holds its own copy of a file: the page one to read and change it, the worker one to dump.
import createArrweb from './arrweb.js';

// The number of each field that the library can set, by its JSON name ({tempo: 4, ...}): its
// place in web_fields()'s list, filled in when the library is loaded.
export const Field = {};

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
export function textToBytes(text) {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) {
    const code = text.charCodeAt(i);
    if (code > 0xff) return null;
    bytes[i] = code;
  }
  return bytes;
}

export async function loadLibrary() {
  const m = await createArrweb();
  // Memory grows, which replaces the buffer: take the view anew on every use.
  const heap = () => m.HEAPU8;
  const resultText = (length) => {
    const at = m._web_result();
    return bytesToText(heap().subarray(at, at + length));
  };
  const resultJson = (length) => (length < 0 ? null : JSON.parse(resultText(length)));
  // Copies bytes into an input buffer of their size; false for a text that has no bytes.
  const putInput = (bytes) => {
    if (bytes === null) return false;
    heap().set(bytes, m._web_input(bytes.length));
    return true;
  };
  // [{name, label, kind, low, high, track, hex}], in the order of the field numbers.
  const fields = resultJson(m._web_fields());
  fields.forEach((field, number) => { Field[field.name] = number; });
  Object.freeze(Field);

  return {
    fields,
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
    // {count, names} or null for a file that is not an arrangement file.
    summary: () => resultJson(m._web_summary()),
    slotLabel: (index) => resultText(m._web_slot_label(index)),
    // The name's text, or null if it cannot be read.
    name(index) {
      const length = m._web_name(index);
      return length < 0 ? null : resultText(length);
    },
    // The record as entry.cpp's JSON, or null if it cannot be read.
    record: (index) => resultJson(m._web_record(index)),
    check(field, text) {
      const bytes = textToBytes(text);
      return putInput(bytes) && m._web_check(field, bytes.length) === 1;
    },
    // track: 0 to 7 for a track's field, -1 for the record's. 0 when set, -1 for a text the
    // field cannot take, -2 for a record that cannot be changed, -3 for no such field or track.
    set(index, field, track, text) {
      const bytes = textToBytes(text);
      if (!putInput(bytes)) return -1;
      return m._web_set(index, field, track, bytes.length);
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
