// The one place that knows the record document's member names (web/page.cpp's web_record, the
// JSON form's names) and the fields that web_set changes (web_fields); the views and the page
// read a record through these and nothing else.

// The fields that web_set and web_typed take: {id (its number), member (its JSON name), label, word (in a sentence), track (a track's), hex (shown in hex),
// kind, low, high, hint (what it takes, in the instrument's texts: "P11 to P68, U1 to U4, ..."),
// words (a coded field's texts, where it has a few)}.
// Filled from the library when it is loaded (useFields).
export const FIELDS = [];
export function useFields(list) {
  FIELDS.splice(0, FIELDS.length, ...list.map((field, id) => ({
    id, member: field.name, label: field.label, word: field.label.toLowerCase(), track: field.track,
    hex: field.hex, kind: field.kind, low: field.low, high: field.high, hint: field.hint, words: field.words ?? null,
  })));
}
export const fieldByMember = (member) => FIELDS.find((field) => field.member === member);

// A record's values, as the page shows them.
export const R = {
  label: (r) => r.label,
  name: (r) => r.name,
  editable: (r) => r.editable,
  style: (r) => r.style,
  tempo: (r) => r.tempo,
  splitNote: (r) => r.values.split,
  splitText: (r) => r.split,
  value: (r, member) => r[member],
  drumMapping: (r) => r.drum_mapping,
  windows: (r) => r.vel_windows, // [{bottom, top}] for KBD1 and KBD2
  tracks: (r) => r.tracks,
};
export const T = {
  part: (t) => t.part,
  program: (t) => t.program,
  volume: (t) => t.volume,
  pan: (t) => t.pan,
  muted: (t) => t.muted,
  output: (t) => t.output,
  value: (t, member) => t[member],
};

// The text a field shows for a record (and track), as web_set takes it back.
export function fieldText(record, field, track) {
  const holder = field.track ? R.tracks(record)[track] : record;
  const value = holder[field.member];
  if (typeof value === 'boolean') return value ? '1' : '0';
  return String(value);
}
