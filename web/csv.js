// The library view's CSV, with no document in sight (tests/model.test.mjs runs it under Node).
// The filter is the library's own query grammar (model.matching, instrument/query.hpp).

// A CSV cell (RFC 4180) as arrtool's CSV writes it: a leading ' where the text begins with
// = + - @, Tab or CR, which a spreadsheet would take for a formula; quoted where it holds a
// comma, a quote or a line break.
export function csvField(value) {
  let text = String(value);
  if (/^[=+\-@\t\r]/.test(text)) text = `'${text}`;
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}
