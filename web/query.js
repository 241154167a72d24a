// The library view's filter, with no document in sight (tests/model.test.mjs runs it under
// Node). Words match any column, as one types; a column's own term narrows that column, with
// the meaning of arrtool find's option of that name:
//   tempo:LOW-HIGH or tempo:N   the tempo lies from LOW to HIGH, both included (--tempo)
//   style:P11                   the style is P11, in any case (--style)
//   name:"slow dance"           the name holds the phrase, in any case (--name)
//   split:C4                    the split is C4, in any case
//   file:dance                  the file's path holds the text
// A quoted phrase is one word, and may follow a column's name.

const COLUMN_TERMS = new Set(['tempo', 'style', 'name', 'split', 'file']);

// The terms of a filter: {words: [...], tempo: {low, high}, style, name, split, file} (the
// columns' only where given), or {error} for a term that cannot be read.
export function parseQuery(text) {
  const query = { words: [] };
  const pattern = /(?:(\w+):)?(?:"([^"]*)"?|(\S+))/g;
  for (const [whole, column, phrase, word] of text.matchAll(pattern)) {
    const value = (phrase ?? word ?? '').toLowerCase();
    const key = column?.toLowerCase();
    if (!key || !COLUMN_TERMS.has(key)) {
      if (whole.trim()) query.words.push(whole.toLowerCase().replaceAll('"', ''));
      continue;
    }
    if (value === '') continue; // "tempo:" while it is being typed
    if (key === 'tempo') {
      const range = /^(\d+)(?:-(\d*))?$/.exec(value);
      if (!range) return { error: `tempo:${value} is not a tempo or a range of them (tempo:60-80).` };
      const low = Number(range[1]);
      const high = range[2] === undefined ? low : range[2] === '' ? Infinity : Number(range[2]);
      if (low > high) return { error: `tempo:${value}: the first tempo is above the second.` };
      query.tempo = { low, high };
    } else {
      query[key] = value;
    }
  }
  return query;
}

// Whether an entry {values: {file, path, slot, name, style, tempo, split}, text} answers the
// query; text is every column, lower case, apart by \u0001.
export function matches(query, entry) {
  const { values } = entry;
  if (query.tempo && (values.tempo === '' || values.tempo < query.tempo.low || values.tempo > query.tempo.high)) return false;
  if (query.style !== undefined && values.style.toLowerCase() !== query.style) return false;
  if (query.split !== undefined && values.split.toLowerCase() !== query.split) return false;
  if (query.name !== undefined && !values.name.toLowerCase().includes(query.name)) return false;
  if (query.file !== undefined && !(values.path ?? values.file).toLowerCase().includes(query.file)) return false;
  return query.words.every((word) => entry.text.includes(word));
}

// A CSV cell (RFC 4180) as arrtool's CSV writes it: a leading ' where the text begins with
// = + - @, Tab or CR, which a spreadsheet would take for a formula; quoted where it holds a
// comma, a quote or a line break.
export function csvField(value) {
  let text = String(value);
  if (/^[=+\-@\t\r]/.test(text)) text = `'${text}`;
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}
