/*
 * Holds the SQL that creates the catalogue's tables and turns a Query into SELECT statements,
 * without opening a database itself. A Query goes through clauses_of, and the Clauses it gives are
 * embedded by where_select or sets_select; the texts and then the numbers are bound from ?1
 * upward. places_select takes the content of one arrangement as its ?1. The clause text calls the
 * arrangement table a, so a statement that embeds it must use that alias.
 */
#include "catalog/schema.hpp"

#include <iterator>
#include <utility>

namespace catalog {
namespace {

// A NULL gone means still there, as the selects below test it on files. Deleting a source takes
// its volumes, files, placements and sightings along only on a connection with foreign keys turned
// on, and leaves name and arrangement rows behind. No trigger feeds name_search, so code that adds
// a name must index it there too.
constexpr const char* steps[] = {
    R"sql(
CREATE TABLE source (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('folder', 'file', 'image', 'stick', 'device')),
  label TEXT NOT NULL DEFAULT '',
  fingerprint TEXT,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL
);
CREATE INDEX source_path ON source (path);
CREATE INDEX source_fingerprint ON source (fingerprint);
CREATE TABLE volume (
  id INTEGER PRIMARY KEY,
  source_id INTEGER NOT NULL REFERENCES source (id) ON DELETE CASCADE,
  address TEXT NOT NULL,
  image TEXT NOT NULL,
  floppy INTEGER,
  label TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  gone INTEGER,
  UNIQUE (source_id, address)
);
CREATE TABLE file (
  id INTEGER PRIMARY KEY,
  source_id INTEGER NOT NULL REFERENCES source (id) ON DELETE CASCADE,
  volume_id INTEGER REFERENCES volume (id) ON DELETE CASCADE,
  address TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  arrangements INTEGER NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  gone INTEGER,
  UNIQUE (source_id, address)
);
CREATE INDEX file_volume ON file (volume_id);
CREATE INDEX file_sha256 ON file (sha256);
CREATE TABLE arrangement (
  content INTEGER PRIMARY KEY,
  style TEXT NOT NULL,
  tempo INTEGER NOT NULL,
  split TEXT NOT NULL
);
CREATE TABLE name (
  id INTEGER PRIMARY KEY,
  text TEXT NOT NULL UNIQUE
);
CREATE VIRTUAL TABLE name_search USING fts5 (text, content = 'name', content_rowid = 'id',
                                             tokenize = 'trigram');
CREATE TABLE placement (
  file_id INTEGER NOT NULL REFERENCES file (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  label TEXT NOT NULL,
  name_id INTEGER NOT NULL REFERENCES name (id),
  content INTEGER NOT NULL REFERENCES arrangement (content),
  PRIMARY KEY (file_id, position)
) WITHOUT ROWID;
CREATE INDEX placement_content ON placement (content);
CREATE INDEX placement_name ON placement (name_id);
CREATE TABLE sighting (
  file_id INTEGER NOT NULL REFERENCES file (id) ON DELETE CASCADE,
  seen INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  by TEXT NOT NULL CHECK (by IN ('scan', 'edit'))
);
CREATE INDEX sighting_file ON sighting (file_id);
)sql",
};
// A step added without raising schema_version, or the reverse, stops the build.
static_assert(std::size(steps) == schema_version);

} // namespace

std::span<const char* const> migrations() { return steps; }

// SQLite's LIKE has no escape character by default, so the result works only beside ESCAPE '\':
// "50%" becomes "50\%". The backslash is escaped too, or a name ending in one would make a literal
// of the '%' appended after it.
std::string like_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Text clauses must come before number clauses, since parameters are numbered as they are written
// but bound texts first. Style "P2", name "gig" and tempos 90 to 120 give "P2%" as ?1, "%gig%" as
// ?2, 90 as ?3 and 120 as ?4.
Clauses clauses_of(const Query& query) {
    Clauses c;
    int index = 0;
    const auto parameter = [&index] {
        std::string name(1, '?');
        name += std::to_string(++index);
        return name;
    };
    // A true term to start from: each group can open with AND, and an empty query matches every
    // arrangement.
    std::string sql = "1";
    if (!query.styles.empty()) {
        sql += " AND (";
        for (std::size_t i = 0; i < query.styles.size(); ++i) {
            if (i > 0) sql += " OR ";
            sql += "a.style LIKE " + parameter() + " ESCAPE '\\'";
            c.texts.push_back(like_escaped(query.styles[i]) + "%");
        }
        sql += ")";
    }
    if (!query.names.empty()) {
        sql += " AND a.content IN (SELECT p.content FROM placement p WHERE p.name_id IN "
               "(SELECT rowid FROM name_search WHERE ";
        for (std::size_t i = 0; i < query.names.size(); ++i) {
            if (i > 0) sql += " OR ";
            sql += "text LIKE " + parameter() + " ESCAPE '\\'";
            std::string pattern(1, '%');
            pattern += like_escaped(query.names[i]);
            pattern += '%';
            c.texts.push_back(std::move(pattern));
        }
        sql += "))";
    }
    if (!query.tempos.empty()) {
        sql += " AND (";
        for (std::size_t i = 0; i < query.tempos.size(); ++i) {
            if (i > 0) sql += " OR ";
            // Two statements, because within one expression the two parameter() calls could run in
            // either order and swap the range's ends.
            sql += "a.tempo BETWEEN " + parameter();
            sql += " AND " + parameter();
            c.numbers.push_back(query.tempos[i].first);
            c.numbers.push_back(query.tempos[i].second);
        }
        sql += ")";
    }
    c.sql = std::move(sql);
    return c;
}

std::string where_select(const Clauses& clauses) {
    return "SELECT a.content, a.content, a.style, a.tempo, a.split FROM arrangement a WHERE " +
           clauses.sql + " ORDER BY a.style, a.tempo, a.content";
}

// The address as walks print it: a folder's path and the file's below it, or the image's and
// its "::" or "@N" part.
const char* const places_select =
    "SELECT CASE s.kind WHEN 'folder' THEN s.path || '/' || f.address ELSE s.path || f.address "
    "END, p.position, p.label, n.text, f.last_seen, f.gone IS NOT NULL FROM placement p "
    "JOIN file f ON f.id = p.file_id JOIN source s ON s.id = f.source_id "
    "JOIN name n ON n.id = p.name_id WHERE p.content = ?1 "
    "ORDER BY f.gone IS NOT NULL, s.path, f.address, p.position";

// A file with three matching arrangements joins to three rows, which DISTINCT makes one. The path
// and address come apart, with the kind that decides whether a '/' joins them.
std::string sets_select(const Clauses& clauses) {
    return "SELECT DISTINCT s.path, s.kind, f.address FROM arrangement a "
           "JOIN placement p ON p.content = a.content "
           "JOIN file f ON f.id = p.file_id JOIN source s ON s.id = f.source_id "
           "WHERE f.gone IS NULL AND " +
           clauses.sql + " ORDER BY s.path, f.address";
}

} // namespace catalog
