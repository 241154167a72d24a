// The catalogue in the page: the SQLite file of `arrtool catalog`, opened through SQLite's own
// WebAssembly (sqlite/, from npm) and the catalogue's own code (arrcat.wasm: catalog/schema.hpp
// and catalog/seen.hpp behind web/catalogue.hpp). Both load when a catalogue is first opened,
// never at the first visit. The schema, the search's SQL and what a file's bytes record are the
// commands' own; the page's writes, which follow catalog.cpp's scan, are catalogue-write.js's.
import createArrcat from './arrcat.js';
import { recordFiles } from './catalogue-write.js';

const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder();

let loading = null;

// SQLite and the catalogue's code, loaded once.
export function loadCatalogueCode() {
  loading ??= (async () => {
    const [{ default: initSqlite }, cat] = await Promise.all([import('./sqlite/sqlite3.js'), createArrcat()]);
    const sqlite3 = await initSqlite({ print: () => {}, printErr: () => {} });
    const answer = (length) => {
      const at = cat._web_catalog_answer();
      return JSON.parse(fromUtf8.decode(cat.HEAPU8.subarray(at, at + length)));
    };
    const withInput = (bytes, run) => {
      const at = cat._web_catalog_input(bytes.length); // may grow the memory
      cat.HEAPU8.set(bytes, at);
      return answer(run(bytes.length));
    };
    return {
      sqlite3,
      schema: answer(cat._web_catalog_schema()),
      query: (text) => withInput(utf8.encode(text), (n) => cat._web_catalog_query(n)),
      seen: (bytes) => withInput(bytes, (n) => cat._web_catalog_seen(n)),
    };
  })();
  loading.catch(() => { loading = null; }); // tried again at the next opening
  return loading;
}

// A content key as where --json writes it: 16 lower-case hexadecimal digits of its 64 bits.
export const contentText = (value) => BigInt.asUintN(64, BigInt(value)).toString(16).padStart(16, '0');

// "2027-01-04 00:51" in local time, as where prints a time.
export function timeText(seconds) {
  const t = new Date(Number(seconds) * 1000);
  const two = (n) => String(n).padStart(2, '0');
  return `${t.getFullYear()}-${two(t.getMonth() + 1)}-${two(t.getDate())} ${two(t.getHours())}:${two(t.getMinutes())}`;
}

export class Catalogue {
  // The catalogue in bytes (null or empty: a new one), migrated to the schema as arrtool
  // migrates it; refused ({error}) where it is no SQLite file or a newer arrtool made it.
  static async open(bytes) {
    const code = await loadCatalogueCode();
    const { sqlite3 } = code;
    const db = new sqlite3.oo1.DB(':memory:');
    try {
      if (bytes && bytes.length > 0) {
        const at = sqlite3.wasm.allocFromTypedArray(bytes);
        const { capi } = sqlite3;
        const rc = capi.sqlite3_deserialize(db.pointer, 'main', at, bytes.length, bytes.length,
          capi.SQLITE_DESERIALIZE_FREEONCLOSE | capi.SQLITE_DESERIALIZE_RESIZEABLE);
        db.checkRc(rc);
      }
      const have = db.selectValue('PRAGMA user_version');
      const { version, migrations } = code.schema;
      if (have > version) {
        throw new Error(`was made by a newer arrtool (schema ${have}, this page reads up to ${version})`);
      }
      if (have < version) {
        db.transaction('IMMEDIATE', () => {
          for (let step = have; step < version; ++step) db.exec(migrations[step]);
          db.exec(`PRAGMA user_version = ${version}`);
        });
      }
      db.selectValue('SELECT count(*) FROM placement'); // a file of another schema fails here
      return new Catalogue(db, code);
    } catch (error) {
      db.close();
      return { error: /not a database|malformed/i.test(error.message) ? 'is no catalogue (not an SQLite file)' : error.message.replace(/^SQLITE_\w+: (sqlite3 result code \d+: )?/, '') };
    }
  }

  constructor(db, code) {
    this.db = db;
    this.code = code;
  }

  // The rows of `arrtool where --json` for the search typed: [{content, style, tempo, split,
  // places: [{path, position, slot, name, last_seen, gone}]}] in where's order, or {error}.
  search(text) {
    const asked = this.code.query(text);
    if (asked.error) return asked;
    const found = [];
    const places = this.db.prepare(asked.places);
    try {
      this.db.exec({
        sql: asked.select, bind: asked.values.length > 0 ? asked.values : undefined, rowMode: 'array',
        callback: ([key, content, style, tempo, split]) => {
          places.reset(true).bind(1, key);
          const row = { content: contentText(content), style, tempo: Number(tempo), split, places: [] };
          while (places.step()) {
            const [path, position, slot, name, seen, gone] = places.get([]);
            row.places.push({ path, position: Number(position), slot, name, last_seen: Number(seen), gone: Number(gone) !== 0 });
          }
          if (row.places.length > 0) found.push(row);
        },
      });
    } finally {
      places.finalize();
    }
    return found;
  }

  // {arrangements, places, files, sources} of what it holds now.
  counts() {
    const one = (sql) => Number(this.db.selectValue(sql));
    return {
      arrangements: one('SELECT count(DISTINCT content) FROM placement'),
      places: one('SELECT count(*) FROM placement'),
      files: one('SELECT count(*) FROM file WHERE gone IS NULL'),
      sources: one('SELECT count(*) FROM source'),
    };
  }

  // Records the files, each {source: {path, kind, label, first (its first 64 KiB or more)},
  // volume: {address, image, floppy, label, size} or null, address, bytes, mtime}, as a scan of
  // their sources records them (catalogue-write.js); the number whose bytes it did not hold.
  record(files, now = Math.floor(Date.now() / 1000)) {
    const prints = new Map();
    const fingerprint = (first) => prints.get(first) ??
      prints.set(first, this.code.seen(first.subarray(0, 65536)).fingerprint).get(first);
    return recordFiles(this.db, files.map((file) => ({
      ...file, seen: this.code.seen(file.bytes), fingerprint: fingerprint(file.source.first),
    })), now);
  }

  // The whole file as it now stands.
  bytes() {
    return this.code.sqlite3.capi.sqlite3_js_db_export(this.db);
  }

  close() {
    this.db.close();
  }
}
