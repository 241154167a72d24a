// The one place that knows the record document's member names (entry.cpp's web_record) and
// the numbers of the fields that web_set changes; the views and the page read a record through
// these and nothing else.
import { Field } from './lib.js';

// The changeable fields: the JSON form's member name (what library.cpp's web_typed takes),
// the word the page uses for it, and whether it belongs to a track.
export const FIELDS = [
  { id: Field.name, member: 'name', word: 'name', label: 'Name' },
  { id: Field.style, member: 'style', word: 'style', label: 'Style' },
  { id: Field.tempo, member: 'tempo', word: 'tempo', label: 'Tempo' },
  { id: Field.split, member: 'split', word: 'split', label: 'Split' },
  { id: Field.program, member: 'program', word: 'program', label: 'Program', track: true },
  { id: Field.volume, member: 'volume', word: 'volume', label: 'Volume', track: true },
  { id: Field.pan, member: 'pan', word: 'pan', label: 'Pan', track: true },
  { id: Field.mute, member: 'muted', word: 'mute', label: 'Mute', track: true },
  { id: Field.output, member: 'output', word: 'output', label: 'Output', track: true },
];
export const fieldById = (id) => FIELDS.find((field) => field.id === id);

// A record's values, as the page shows them.
export const R = {
  label: (r) => r.label,
  name: (r) => r.name,
  editable: (r) => r.editable,
  style: (r) => r.style,
  tempo: (r) => r.tempo,
  splitNote: (r) => r.split,
  splitText: (r) => r.splitText,
  variation: (r) => r.variation,
  intro: (r) => r.intro,
  kbdassign: (r) => r.kbdassign,
  octave: (r) => r.octave,
  transpose: (r) => r.transpose,
  drum: (r) => r.drum,
  drumMapping: (r) => r.drumMapping,
  fill1: (r) => r.fill1,
  fill2: (r) => r.fill2,
  windows: (r) => r.windows, // [{bottom, top}] for KBD1 and KBD2
  tracks: (r) => r.tracks,
};
export const T = {
  part: (t) => t.part,
  program: (t) => t.program,
  volume: (t) => t.volume,
  pan: (t) => t.pan,
  muted: (t) => t.muted,
  output: (t) => t.output,
  c: (t) => t.c,
  d: (t) => t.d,
  oct: (t) => t.oct,
  wrap: (t) => t.wrap,
};

// The text a field shows for a record (and track), as web_set takes it back.
export function fieldText(record, field, track) {
  const t = R.tracks(record)[track];
  switch (field.member) {
    case 'name': return R.name(record);
    case 'style': return R.style(record);
    case 'tempo': return String(R.tempo(record));
    case 'split': return R.splitText(record);
    case 'program': return T.program(t);
    case 'volume': return String(T.volume(t));
    case 'pan': return T.pan(t);
    case 'muted': return T.muted(t) ? '1' : '0';
    case 'output': return T.output(t);
  }
  return '';
}
