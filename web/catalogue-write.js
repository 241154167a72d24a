// Every write of the page to a catalogue, in this one module: a file the page opened recorded
// as `arrtool catalog` records it (catalog/catalog.cpp's scan, docs/catalogue.md), statement for
// statement, with what the catalogue's own code made of its bytes (web_catalog_seen: its
// SHA-256, its arrangements' contents, names and fields). catalogue.test.mjs holds the rows it
// writes to those that arrtool writes for the same files.
//
// The page sees only the files it opened, not a whole folder, image or stick: it adds and
// updates, and marks nothing gone. It knows a file by the name (and the path within a folder)
// the browser gives it, not by where it lies, and records its source under that. A volume's and
// a volume's file's time are recorded as 0, unknown, so that the next `arrtool catalog` of the
// image reads it whole.

// Each file ({source, volume, address, bytes, mtime, seen, fingerprint}) in one transaction per
// source, as a scan commits one source at a time; the number of files whose bytes were new.
export function recordFiles(db, files, now) {
  const bySource = new Map();
  for (const file of files) {
    const key = `${file.source.kind}\0${file.source.path}`;
    if (!bySource.has(key)) bySource.set(key, []);
    bySource.get(key).push(file);
  }
  let added = 0;
  for (const group of bySource.values()) {
    db.transaction('IMMEDIATE', () => {
      const source = sourceId(db, group[0], now);
      const volumes = new Map();
      for (const file of group) {
        let volume = null;
        if (file.volume) {
          volume = volumes.get(file.volume.address) ?? volumeId(db, source, file.volume, now);
          volumes.set(file.volume.address, volume);
        }
        if (recordFile(db, source, volume, file, now)) ++added;
      }
    });
  }
  return added;
}

const one = (db, sql, bind) => db.selectArray(sql, bind);
const lastId = (db) => Number(db.selectValue('SELECT last_insert_rowid()'));

// Catalogue::begin: the source by its path, made or brought up to date.
function sourceId(db, { source, fingerprint }, now) {
  const known = one(db, 'SELECT id FROM source WHERE path = ?1 AND kind = ?2', [source.path, source.kind]);
  if (!known) {
    db.exec({
      sql: 'INSERT INTO source (path, kind, label, fingerprint, first_seen, last_seen) VALUES (?1, ?2, ?3, ?4, ?5, ?5)',
      bind: [source.path, source.kind, source.label ?? '', fingerprint || null, now],
    });
    return lastId(db);
  }
  db.exec({
    sql: 'UPDATE source SET path = ?1, label = ?2, fingerprint = ?3, last_seen = ?4 WHERE id = ?5',
    bind: [source.path, source.label ?? '', fingerprint || null, now, known[0]],
  });
  return Number(known[0]);
}

// Scan::volume.
function volumeId(db, source, volume, now) {
  const known = one(db, 'SELECT id, size, mtime, gone IS NOT NULL FROM volume WHERE source_id = ?1 AND address = ?2',
    [source, volume.address]);
  if (known) {
    db.exec({
      sql: 'UPDATE volume SET label = ?1, size = ?2, mtime = ?3, last_seen = ?4, gone = NULL WHERE id = ?5',
      bind: [volume.label, volume.size, 0, now, known[0]],
    });
    return Number(known[0]);
  }
  db.exec({
    sql: 'INSERT INTO volume (source_id, address, image, floppy, label, size, mtime, first_seen, last_seen) ' +
      'VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)',
    bind: [source, volume.address, volume.image, volume.floppy ?? null, volume.label, volume.size, 0, now],
  });
  return lastId(db);
}

// Scan::file, and its name_id and arrangement_id: true where its bytes were new.
function recordFile(db, source, volume, file, now) {
  const { seen } = file;
  const known = one(db, 'SELECT id, size, mtime, sha256, gone IS NOT NULL FROM file WHERE source_id = ?1 AND address = ?2',
    [source, file.address]);
  const same = known !== undefined && known[3] === seen.sha256;
  let id;
  if (known) {
    id = Number(known[0]);
    db.exec({
      sql: 'UPDATE file SET volume_id = ?1, size = ?2, mtime = ?3, sha256 = ?4, arrangements = ?5, last_seen = ?6, ' +
        'gone = NULL WHERE id = ?7',
      bind: [volume, file.bytes.length, file.mtime, seen.sha256, seen.arrangements, now, id],
    });
    if (!same) db.exec({ sql: 'DELETE FROM placement WHERE file_id = ?1', bind: [id] });
  } else {
    db.exec({
      sql: 'INSERT INTO file (source_id, volume_id, address, size, mtime, sha256, arrangements, first_seen, last_seen) ' +
        'VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)',
      bind: [source, volume, file.address, file.bytes.length, file.mtime, seen.sha256, seen.arrangements, now],
    });
    id = lastId(db);
  }
  if (same) return false;
  db.exec({ sql: "INSERT INTO sighting (file_id, seen, sha256, by) VALUES (?1, ?2, ?3, 'scan')", bind: [id, now, seen.sha256] });
  for (const [position, label, name, content, style, tempo, split] of seen.placements) {
    const key = BigInt(content);
    // Its content is its key: one already there stays as it is.
    db.exec({
      sql: 'INSERT OR IGNORE INTO arrangement (content, style, tempo, split) VALUES (?1, ?2, ?3, ?4)',
      bind: [key, style, tempo, split],
    });
    db.exec({
      sql: 'INSERT INTO placement (file_id, position, label, name_id, content) VALUES (?1, ?2, ?3, ?4, ?5)',
      bind: [id, position, label, nameId(db, name), key],
    });
  }
  return true;
}

function nameId(db, name) {
  const known = one(db, 'SELECT id FROM name WHERE text = ?1', [name]);
  if (known) return Number(known[0]);
  db.exec({ sql: 'INSERT INTO name (text) VALUES (?1)', bind: [name] });
  const id = lastId(db);
  db.exec({ sql: 'INSERT INTO name_search (rowid, text) VALUES (?1, ?2)', bind: [id, name] });
  return id;
}
