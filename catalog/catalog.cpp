#include "catalog/catalog.hpp"
#include "catalog/schema.hpp"

#include "instrument/place.hpp"
#include "instrument/sha256.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <span>
#include <unordered_map>
#include <utility>

namespace catalog {
namespace {

// 16 MiB of page cache: a scan's pages kept, not spilled, and the same however large the source.
constexpr const char* cache_pragma = "PRAGMA cache_size = -16384";

Error error_of(sqlite3* db) { return {sqlite3_errmsg(db)}; }

std::optional<Error> exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return std::nullopt;
    Error error{message != nullptr ? message : sqlite3_errmsg(db)};
    sqlite3_free(message);
    return error;
}

// A prepared statement, finalized when it goes; values bound, never spliced into its text.
class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
            statement_ = nullptr;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(statement_); }

    bool ok() const { return statement_ != nullptr; }
    Statement& bind(int index, std::int64_t value) {
        sqlite3_bind_int64(statement_, index, value);
        return *this;
    }
    Statement& bind(int index, std::string_view text) {
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    // The text bound as it lies, not copied: it must outlive the statement's next step.
    Statement& bind_lasting(int index, std::string_view text) {
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
        return *this;
    }
    Statement& bind_null(int index) {
        sqlite3_bind_null(statement_, index);
        return *this;
    }
    // true for a row, false when done; error() after false tells a failure.
    bool step() {
        last_ = sqlite3_step(statement_);
        return last_ == SQLITE_ROW;
    }
    std::optional<Error> run() {
        step();
        return failed();
    }
    std::optional<Error> failed() const {
        if (statement_ == nullptr || (last_ != SQLITE_DONE && last_ != SQLITE_ROW))
            return error_of(db_);
        return std::nullopt;
    }
    void reset() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
        last_ = SQLITE_OK;
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    bool null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    std::string text(int column) const {
        const auto* bytes = sqlite3_column_text(statement_, column);
        return bytes == nullptr ? std::string{}
                                : std::string(reinterpret_cast<const char*>(bytes),
                                              static_cast<std::size_t>(
                                                  sqlite3_column_bytes(statement_, column)));
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    int last_ = SQLITE_OK;
};

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The address as walks print it: a folder's path and the file's below it, or the image's and
// its "::" or "@N" part.
std::string shown_address(const std::string& path, const std::string& kind,
                          const std::string& address) {
    if (kind == "folder") return path + "/" + address;
    return path + address;
}

std::optional<Error> migrate(sqlite3* db) {
    // Read in a statement of its own, finished before the lock is taken: a reader that still
    // holds the file cannot wait for a writer.
    std::int64_t have = 0;
    {
        Statement version(db, "PRAGMA user_version");
        if (!version.ok() || !version.step()) return error_of(db);
        have = version.integer(0);
    }
    if (have > schema_version)
        return Error{"was made by a newer arrtool (schema " + std::to_string(have) +
                     ", this one reads up to " + std::to_string(schema_version) + ")"};
    if (have == schema_version) return std::nullopt;
    if (auto failed = exec(db, "BEGIN IMMEDIATE")) return failed;
    // Another process may have migrated it while this one waited.
    std::int64_t from = 0;
    {
        Statement again(db, "PRAGMA user_version");
        if (!again.ok() || !again.step()) {
            Error error = error_of(db);
            exec(db, "ROLLBACK");
            return error;
        }
        from = again.integer(0);
    }
    for (std::int64_t step = from; step < schema_version; ++step) {
        if (auto failed = exec(db, migrations()[static_cast<std::size_t>(step)])) {
            exec(db, "ROLLBACK");
            return failed;
        }
    }
    const std::string set = "PRAGMA user_version = " + std::to_string(schema_version);
    if (auto failed = exec(db, set.c_str())) {
        exec(db, "ROLLBACK");
        return failed;
    }
    return exec(db, "COMMIT");
}

} // namespace

std::string default_path() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/')
        return std::string(data) + "/arrtool/catalog.sqlite";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share/arrtool/catalog.sqlite";
}

std::string time_text(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

std::optional<Error> Catalogue::open(const std::string& path, bool create,
                                     std::unique_ptr<Catalogue>& out) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (!create) return Error{"no catalogue here: arrtool catalog PATH... makes one"};
        std::error_code failed;
        const auto folder = std::filesystem::path(path).parent_path();
        if (!folder.empty()) std::filesystem::create_directories(folder, failed);
        if (failed) return Error{failed.message()};
    }
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        Error error = db != nullptr ? error_of(db) : Error{"cannot be opened"};
        sqlite3_close(db);
        return error;
    }
    std::unique_ptr<Catalogue> opened(new Catalogue(db));
    // Another scan holds the lock for one source at a time: wait for it.
    sqlite3_busy_timeout(db, 60'000);
    // A scan writes many pages in one transaction: room to keep them, not spill them. The
    // references stay declared but unenforced: enforcing them would give every insert a
    // statement journal, several times the scan's cost, and only arrtool writes the rows.
    if (auto failed = exec(db, cache_pragma)) return failed;
    if (auto failed = migrate(db)) return failed;
    out = std::move(opened);
    return std::nullopt;
}

Catalogue::~Catalogue() { sqlite3_close(db_); }

// --- A scan --------------------------------------------------------------------------------------

// The scan's statements are prepared once; what it has seen is kept in a temporary table, so
// that its memory stays the same however large the source.
struct Scan::State {
    explicit State(sqlite3* database)
        : db(database), find_file(db, "SELECT id, size, mtime, sha256, gone IS NOT NULL FROM file "
                                      "WHERE source_id = ?1 AND address = ?2"),
          find_volume(db, "SELECT id, size, mtime, gone IS NOT NULL FROM volume "
                          "WHERE source_id = ?1 AND address = ?2"),
          see(db, "INSERT OR IGNORE INTO temp.seen (id) VALUES (?1)"),
          see_inside(db, "INSERT OR IGNORE INTO temp.seen (id) SELECT id FROM file "
                         "WHERE volume_id = ?1 AND gone IS NULL"),
          touch(db, "UPDATE file SET last_seen = ?1 WHERE id = ?2"),
          touch_inside(db, "UPDATE file SET last_seen = ?1 WHERE volume_id = ?2 AND gone IS NULL"),
          update_volume(db, "UPDATE volume SET label = ?1, size = ?2, mtime = ?3, last_seen = ?4, "
                            "gone = NULL WHERE id = ?5"),
          insert_volume(db, "INSERT INTO volume (source_id, address, image, floppy, label, size, "
                            "mtime, first_seen, last_seen) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                            "?8, ?8)"),
          update_file(db, "UPDATE file SET volume_id = ?1, size = ?2, mtime = ?3, sha256 = ?4, "
                          "arrangements = ?5, last_seen = ?6, gone = NULL WHERE id = ?7"),
          insert_file(db, "INSERT INTO file (source_id, volume_id, address, size, mtime, sha256, "
                          "arrangements, first_seen, last_seen) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                          "?7, ?8, ?8)"),
          clear_placements(db, "DELETE FROM placement WHERE file_id = ?1"),
          insert_sighting(db, "INSERT INTO sighting (file_id, seen, sha256, by) VALUES (?1, ?2, "
                              "?3, 'scan')"),
          find_name(db, "SELECT id FROM name WHERE text = ?1"),
          insert_name(db, "INSERT INTO name (text) VALUES (?1)"),
          search_name(db, "INSERT INTO name_search (rowid, text) VALUES (?1, ?2)") {}

    sqlite3* db;
    Statement find_file, find_volume, see, see_inside, touch, touch_inside, update_volume,
        insert_volume, update_file, insert_file, clear_placements, insert_sighting, find_name,
        insert_name, search_name;
    // A file's placements and arrangements go in by rows_at_once a statement: a statement's
    // own cost, not its rows', was most of the scan's. One statement for each count of rows.
    static constexpr std::size_t rows_at_once = 64;
    std::vector<std::unique_ptr<Statement>> insert_placements, insert_arrangements, stage;
    std::int64_t source = 0;
    std::string shown_prefix; // the source's path as addresses show it
    std::string kind;
    std::int64_t time = 0;
    std::int64_t newest = 0; // the highest file id before the scan: those above it are new
    bool verify = false;
    bool open = false;
    // The indexes of placement set aside while the scan fills an empty table, to be built once
    // at its end from the rows sorted, not kept up to date row by row: their statements. The
    // arrangements then wait in temp.staged, to go into their table in the order of its key.
    std::vector<std::string> deferred;
    Tally tally;
    std::optional<Error> failure; // the first write that failed: finish() then commits nothing
    // Names already looked up, most of them met again in every file: bounded, so that the
    // scan's memory does not grow with a collection of ever new names.
    std::unordered_map<std::string, std::int64_t> names;
    // Arrangements this scan recorded, the latest of those that share a slot: a collection's
    // copies of one arrangement cost a row no more. (0 stands for none: such a fingerprint is
    // only ever inserted again, which changes nothing.)
    std::vector<std::int64_t> recorded = std::vector<std::int64_t>(std::size_t{1} << 16);

    void note(std::optional<Error> failed) {
        if (failed && !failure) failure = std::move(failed);
    }
    void mark_seen(std::int64_t id) {
        see.reset();
        note(see.bind(1, id).run());
        touch.reset();
        note(touch.bind(1, time).bind(2, id).run());
    }
    std::optional<Error> placements(std::int64_t file, std::span<const Placement> placements);
    std::optional<Error> name_id(const std::string& name, std::int64_t& id);
    std::optional<Error> look_up_name(const std::string& name, std::int64_t& id);
    std::optional<Error> defer_indexes();
};

std::optional<Error> Scan::State::defer_indexes() {
    std::vector<std::string> dropping;
    {
        // Read whole, both statements done with, before the schema may change.
        Statement empty(db, "SELECT NOT EXISTS (SELECT 1 FROM placement)");
        if (!empty.step()) return error_of(db);
        if (empty.integer(0) == 0) return std::nullopt;
        Statement indexes(db, "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND "
                              "tbl_name = 'placement' AND sql IS NOT NULL ORDER BY name");
        while (indexes.step()) {
            dropping.push_back(indexes.text(0));
            deferred.push_back(indexes.text(1));
        }
        if (auto failed = indexes.failed()) return failed;
    }
    for (const std::string& name : dropping) {
        Statement drop(db, "DROP INDEX \"" + name + "\"");
        if (auto failed = drop.run()) return failed;
    }
    if (auto failed = exec(db, "CREATE TEMP TABLE IF NOT EXISTS staged (content INTEGER, style "
                               "TEXT, tempo INTEGER, split TEXT)"))
        return failed;
    return exec(db, "DELETE FROM temp.staged");
}

Scan::Scan(std::unique_ptr<State> state) : state_(std::move(state)) {}
Scan::Scan(Scan&&) noexcept = default;
Scan::~Scan() {
    if (state_ && state_->open) exec(state_->db, "ROLLBACK");
}

std::optional<Error> Catalogue::begin(const Source& source, bool verify,
                                      std::unique_ptr<Scan>& out) {
    if (auto failed = exec(db_, "CREATE TEMP TABLE IF NOT EXISTS seen (id INTEGER PRIMARY KEY)"))
        return failed;
    if (auto failed = exec(db_, "BEGIN IMMEDIATE")) return failed;
    auto state = std::make_unique<Scan::State>(db_);
    state->time = now();
    state->verify = verify;
    state->kind = source.kind;
    state->open = true;
    Scan scan(std::move(state));
    Scan::State& s = *scan.state_;
    if (auto failed = exec(db_, "DELETE FROM temp.seen")) return failed;
    if (auto failed = s.defer_indexes()) return failed;

    // By its path; else, for a device or a file no longer where it was, by its first bytes.
    Statement by_path(db_, "SELECT id FROM source WHERE path = ?1 AND kind = ?2");
    by_path.bind(1, source.path).bind(2, source.kind);
    if (by_path.step()) {
        s.source = by_path.integer(0);
    } else if (auto failed = by_path.failed()) {
        return failed;
    } else if (!source.fingerprint.empty()) {
        Statement by_print(db_, "SELECT id, path FROM source WHERE fingerprint = ?1 AND kind = ?2");
        by_print.bind(1, source.fingerprint).bind(2, source.kind);
        while (by_print.step()) {
            struct stat status {};
            const std::string old = by_print.text(1);
            if (source.kind == "device" || ::stat(old.c_str(), &status) != 0) {
                s.source = by_print.integer(0);
                break;
            }
        }
    }
    if (s.source == 0) {
        Statement insert(db_, "INSERT INTO source (path, kind, label, fingerprint, first_seen, "
                              "last_seen) VALUES (?1, ?2, ?3, ?4, ?5, ?5)");
        insert.bind(1, source.path).bind(2, source.kind).bind(3, source.label);
        source.fingerprint.empty() ? insert.bind_null(4) : insert.bind(4, source.fingerprint);
        insert.bind(5, s.time);
        if (auto failed = insert.run()) return failed;
        s.source = sqlite3_last_insert_rowid(db_);
    } else {
        Statement update(db_, "UPDATE source SET path = ?1, label = ?2, fingerprint = ?3, "
                              "last_seen = ?4 WHERE id = ?5");
        update.bind(1, source.path).bind(2, source.label);
        source.fingerprint.empty() ? update.bind_null(3) : update.bind(3, source.fingerprint);
        update.bind(4, s.time).bind(5, s.source);
        if (auto failed = update.run()) return failed;
    }
    s.shown_prefix = source.path;
    Statement newest(db_, "SELECT coalesce(max(id), 0) FROM file");
    if (!newest.step()) return error_of(db_);
    s.newest = newest.integer(0);
    out = std::make_unique<Scan>(std::move(scan));
    return std::nullopt;
}

namespace {

// The row at address: id, stamp, whether gone; id 0 where there is none.
struct Recorded {
    std::int64_t id = 0;
    Stamp stamp;
    std::string sha256;
    bool gone = false;
};

Recorded file_row(Statement& find, std::int64_t source, std::string_view address) {
    find.reset();
    find.bind(1, source).bind(2, address);
    if (!find.step()) return {};
    return {
        find.integer(0), {find.integer(1), find.integer(2)}, find.text(3), find.integer(4) != 0};
}

Recorded volume_row(Statement& find, std::int64_t source, std::string_view address) {
    find.reset();
    find.bind(1, source).bind(2, address);
    if (!find.step()) return {};
    return {find.integer(0), {find.integer(1), find.integer(2)}, {}, find.integer(3) != 0};
}

} // namespace

bool Scan::unchanged(std::string_view address, const Stamp& stamp) const {
    if (state_->verify || stamp.mtime == 0) return false;
    const Recorded row = file_row(state_->find_file, state_->source, address);
    return row.id != 0 && !row.gone && row.stamp == stamp;
}

bool Scan::volume_unchanged(std::string_view address, const Stamp& stamp) const {
    if (state_->verify || stamp.mtime == 0) return false;
    const Recorded row = volume_row(state_->find_volume, state_->source, address);
    return row.id != 0 && !row.gone && row.stamp == stamp;
}

void Scan::seen(std::string_view address) {
    State& s = *state_;
    const Recorded row = file_row(s.find_file, s.source, address);
    if (row.id == 0) return;
    s.mark_seen(row.id);
    ++s.tally.files;
}

void Scan::seen_volume(std::string_view address) {
    State& s = *state_;
    const Recorded row = volume_row(s.find_volume, s.source, address);
    if (row.id == 0) return;
    ++s.tally.volumes;
    s.update_volume.reset();
    // The volume's own row keeps what it had; only its sighting moves.
    Statement touch(s.db, "UPDATE volume SET last_seen = ?1 WHERE id = ?2");
    s.note(touch.bind(1, s.time).bind(2, row.id).run());
    s.see_inside.reset();
    s.note(s.see_inside.bind(1, row.id).run());
    s.tally.files += sqlite3_changes(s.db);
    s.touch_inside.reset();
    s.note(s.touch_inside.bind(1, s.time).bind(2, row.id).run());
}

std::int64_t Scan::volume(const SeenVolume& volume) {
    State& s = *state_;
    ++s.tally.volumes;
    const Recorded row = volume_row(s.find_volume, s.source, volume.address);
    if (row.id != 0) {
        s.update_volume.reset();
        s.update_volume.bind(1, volume.label).bind(2, volume.stamp.size);
        s.update_volume.bind(3, volume.stamp.mtime).bind(4, s.time).bind(5, row.id);
        s.note(s.update_volume.run());
        return row.id;
    }
    s.insert_volume.reset();
    s.insert_volume.bind(1, s.source).bind(2, volume.address).bind(3, volume.image);
    volume.floppy ? s.insert_volume.bind(4, static_cast<std::int64_t>(*volume.floppy))
                  : s.insert_volume.bind_null(4);
    s.insert_volume.bind(5, volume.label).bind(6, volume.stamp.size);
    s.insert_volume.bind(7, volume.stamp.mtime).bind(8, s.time);
    s.note(s.insert_volume.run());
    return sqlite3_last_insert_rowid(s.db);
}

std::optional<Error> Scan::State::name_id(const std::string& name, std::int64_t& id) {
    if (const auto known = names.find(name); known != names.end()) {
        id = known->second;
        return std::nullopt;
    }
    if (names.size() >= 1U << 16) names.clear();
    auto failed = look_up_name(name, id);
    if (!failed) names.emplace(name, id);
    return failed;
}

std::optional<Error> Scan::State::look_up_name(const std::string& name, std::int64_t& id) {
    find_name.reset();
    find_name.bind(1, name);
    if (find_name.step()) {
        id = find_name.integer(0);
        return std::nullopt;
    }
    if (auto failed = find_name.failed()) return failed;
    insert_name.reset();
    if (auto failed = insert_name.bind(1, name).run()) return failed;
    id = sqlite3_last_insert_rowid(db);
    search_name.reset();
    return search_name.bind(1, id).bind(2, name).run();
}

namespace {

// "INSERT ... VALUES (?1, ..., ?columns), (...)" for rows rows, once for each count.
Statement& rows_statement(sqlite3* db, std::vector<std::unique_ptr<Statement>>& made,
                          const char* head, int columns, std::size_t rows) {
    if (made.size() < rows) made.resize(rows);
    auto& statement = made[rows - 1];
    if (!statement) {
        std::string sql = head;
        int parameter = 0;
        for (std::size_t row = 0; row < rows; ++row) {
            sql += row == 0 ? " VALUES (" : ", (";
            for (int column = 0; column < columns; ++column)
                sql += (column == 0 ? "?" : ", ?") + std::to_string(++parameter);
            sql += ')';
        }
        statement = std::make_unique<Statement>(db, sql);
    }
    statement->reset();
    return *statement;
}

} // namespace

std::optional<Error> Scan::State::placements(std::int64_t file,
                                             std::span<const Placement> placements) {
    // The arrangements not yet recorded by this scan; its content is an arrangement's key, and
    // one already there stays as it is.
    std::vector<const Placement*> fresh;
    for (const Placement& placement : placements) {
        // A fingerprint's low bits are as good as any hash of it.
        std::int64_t& slot =
            recorded[static_cast<std::uint64_t>(placement.content) % recorded.size()];
        if (slot == placement.content && slot != 0) continue;
        slot = placement.content;
        fresh.push_back(&placement);
    }
    for (std::size_t from = 0; from < fresh.size(); from += rows_at_once) {
        const std::size_t count = std::min(rows_at_once, fresh.size() - from);
        Statement& arrangements =
            deferred.empty()
                ? rows_statement(db, insert_arrangements,
                                 "INSERT OR IGNORE INTO arrangement (content, style, tempo, split)",
                                 4, count)
                : rows_statement(db, stage,
                                 "INSERT INTO temp.staged (content, style, tempo, split)", 4,
                                 count);
        int at = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            const Placement& placement = *fresh[i];
            arrangements.bind(at + 1, placement.content).bind_lasting(at + 2, placement.style);
            arrangements.bind(at + 3, placement.tempo).bind_lasting(at + 4, placement.split);
            at += 4;
        }
        if (auto failed = arrangements.run()) return failed;
    }
    for (std::size_t from = 0; from < placements.size(); from += rows_at_once) {
        const auto some =
            placements.subspan(from, std::min(rows_at_once, placements.size() - from));
        Statement& rows = rows_statement(
            db, insert_placements,
            "INSERT OR FAIL INTO placement (file_id, position, label, name_id, content)", 5,
            some.size());
        int at = 0;
        for (const Placement& placement : some) {
            std::int64_t name = 0;
            if (auto failed = name_id(placement.name, name)) return failed;
            rows.bind(at + 1, file).bind(at + 2, placement.position);
            rows.bind_lasting(at + 3, placement.label);
            rows.bind(at + 4, name).bind(at + 5, placement.content);
            at += 5;
        }
        if (auto failed = rows.run()) return failed;
    }
    return std::nullopt;
}

void Scan::file(const SeenFile& file) {
    State& s = *state_;
    ++s.tally.files;
    ++s.tally.read;
    const Recorded row = file_row(s.find_file, s.source, file.address);
    std::int64_t id = row.id;
    const bool same = row.id != 0 && row.sha256 == file.sha256;
    if (row.id != 0) {
        if (!same) ++s.tally.changed;
        if (row.gone) ++s.tally.added;
        s.update_file.reset();
        file.volume != 0 ? s.update_file.bind(1, file.volume) : s.update_file.bind_null(1);
        s.update_file.bind(2, file.stamp.size).bind(3, file.stamp.mtime).bind(4, file.sha256);
        s.update_file.bind(5, file.arrangements).bind(6, s.time).bind(7, id);
        s.note(s.update_file.run());
        if (!same) {
            s.clear_placements.reset();
            s.note(s.clear_placements.bind(1, id).run());
        }
    } else {
        ++s.tally.added;
        s.insert_file.reset();
        s.insert_file.bind(1, s.source);
        file.volume != 0 ? s.insert_file.bind(2, file.volume) : s.insert_file.bind_null(2);
        s.insert_file.bind(3, file.address).bind(4, file.stamp.size).bind(5, file.stamp.mtime);
        s.insert_file.bind(6, file.sha256).bind(7, file.arrangements).bind(8, s.time);
        s.note(s.insert_file.run());
        id = sqlite3_last_insert_rowid(s.db);
    }
    s.see.reset();
    s.note(s.see.bind(1, id).run());
    if (same) return;
    s.insert_sighting.reset();
    s.note(s.insert_sighting.bind(1, id).bind(2, s.time).bind(3, file.sha256).run());
    s.note(s.placements(id, file.placements));
}

std::optional<Error> Scan::finish(Tally& tally) {
    State& s = *state_;
    if (s.failure) return s.failure;
    if (!s.deferred.empty()) {
        // The sort that builds an index takes as much memory as the page cache is allowed:
        // a smaller cache while it runs keeps the scan's peak where the inserts had it.
        std::optional<Error> failed = exec(s.db, "PRAGMA cache_size = -4096");
        if (!failed)
            failed = exec(s.db, "INSERT OR IGNORE INTO arrangement (content, style, tempo, split) "
                                "SELECT content, style, tempo, split FROM temp.staged "
                                "ORDER BY content");
        if (!failed) failed = exec(s.db, "DELETE FROM temp.staged");
        for (const std::string& index : s.deferred)
            if (!failed) failed = exec(s.db, index.c_str());
        // The cache as it was, for the sources that follow, whatever became of the indexes.
        auto restored = exec(s.db, cache_pragma);
        if (failed) return failed;
        if (restored) return restored;
    }
    // What was there and is not now; moved where a file first seen now holds its bytes.
    Statement lost(s.db, "SELECT f.id, f.address, (SELECT n.address FROM file n WHERE "
                         "n.source_id = f.source_id AND n.sha256 = f.sha256 AND n.id <> f.id AND "
                         "n.id > ?2 LIMIT 1) "
                         "FROM file f WHERE f.source_id = ?1 AND f.gone IS NULL AND f.id NOT IN "
                         "(SELECT id FROM temp.seen) ORDER BY f.address");
    lost.bind(1, s.source).bind(2, s.newest);
    std::vector<std::int64_t> ids;
    while (lost.step()) {
        ids.push_back(lost.integer(0));
        ++s.tally.gone;
        const std::string address = shown_address(s.shown_prefix, s.kind, lost.text(1));
        if (!lost.null(2)) {
            ++s.tally.moved;
            s.tally.lines.push_back("moved: " + address + " -> " +
                                    shown_address(s.shown_prefix, s.kind, lost.text(2)));
        } else {
            s.tally.lines.push_back("gone: " + address);
        }
    }
    if (auto failed = lost.failed()) return failed;
    Statement gone(s.db, "UPDATE file SET gone = ?1 WHERE source_id = ?2 AND gone IS NULL AND "
                         "id NOT IN (SELECT id FROM temp.seen)");
    if (auto failed = gone.bind(1, s.time).bind(2, s.source).run()) return failed;
    Statement volumes_gone(s.db, "UPDATE volume SET gone = ?1 WHERE source_id = ?2 AND gone IS "
                                 "NULL AND last_seen < ?1");
    if (auto failed = volumes_gone.bind(1, s.time).bind(2, s.source).run()) return failed;
    if (auto failed = exec(s.db, "COMMIT")) return failed;
    s.open = false;
    tally = std::move(s.tally);
    return std::nullopt;
}

// --- Questions -----------------------------------------------------------------------------------

namespace {

void bind_all(Statement& statement, const Clauses& clauses) {
    int index = 0;
    for (const auto& text : clauses.texts)
        statement.bind(++index, text);
    for (const auto number : clauses.numbers)
        statement.bind(++index, number);
}

} // namespace

std::optional<Error> Catalogue::where(const Query& query, std::vector<Found>& out) {
    const Clauses clauses = clauses_of(query);
    Statement select(db_, where_select(clauses));
    if (!select.ok()) return error_of(db_);
    bind_all(select, clauses);
    Statement places(db_, places_select);
    if (!places.ok()) return error_of(db_);
    while (select.step()) {
        Found found{select.integer(1),
                    select.text(2),
                    static_cast<int>(select.integer(3)),
                    select.text(4),
                    {}};
        places.reset();
        places.bind(1, select.integer(0));
        while (places.step())
            found.places.push_back({places.text(0), static_cast<int>(places.integer(1)),
                                    places.text(2), places.text(3), places.integer(4),
                                    places.integer(5) != 0});
        if (auto failed = places.failed()) return failed;
        if (!found.places.empty()) out.push_back(std::move(found));
    }
    return select.failed();
}

std::optional<Error> Catalogue::sets(const Query& query, std::vector<std::string>& out) {
    const Clauses clauses = clauses_of(query);
    Statement select(db_, sets_select(clauses));
    if (!select.ok()) return error_of(db_);
    bind_all(select, clauses);
    while (select.step())
        out.push_back(shown_address(select.text(0), select.text(1), select.text(2)));
    return select.failed();
}

std::optional<Error> Catalogue::known_files(const std::vector<std::string>& paths,
                                            std::vector<Known>& out) {
    // With the bytes of each edit by these tools since the file was last scanned.
    Statement select(db_, "SELECT f.id, s.path, s.kind, f.address, f.sha256, f.last_seen, "
                          "(SELECT group_concat(g.sha256, ' ') FROM sighting g WHERE "
                          "g.file_id = f.id AND g.by = 'edit' AND g.seen >= f.last_seen), "
                          "EXISTS (SELECT 1 FROM sighting g WHERE g.file_id = f.id AND "
                          "g.by = 'edit' AND g.sha256 = '' AND g.seen >= f.last_seen) "
                          "FROM file f JOIN source s ON s.id = f.source_id WHERE f.gone IS NULL "
                          "ORDER BY s.path, f.address");
    if (!select.ok()) return error_of(db_);
    while (select.step()) {
        Known known{
            select.integer(0), shown_address(select.text(1), select.text(2), select.text(3)),
            select.text(4),    select.integer(5),
            select.text(6),    select.integer(7) != 0};
        const auto below = [&known](const std::string& path) {
            return known.address.compare(0, path.size(), path) == 0 &&
                   (known.address.size() == path.size() || path.ends_with('/') ||
                    known.address[path.size()] == '/' || known.address[path.size()] == '@' ||
                    known.address[path.size()] == ':');
        };
        if (paths.empty() || std::any_of(paths.begin(), paths.end(), below))
            out.push_back(std::move(known));
    }
    return select.failed();
}

std::optional<Error> Catalogue::edited(std::string_view address, const std::string& sha256) {
    // The file whose shown address this is: a folder's path and the rest, or an image's. Its
    // recorded bytes stay as the last scan saw them, so that the next scan reads it again.
    Statement sighting(db_, "INSERT INTO sighting (file_id, seen, sha256, by) "
                            "SELECT f.id, ?2, ?3, 'edit' FROM file f JOIN source s "
                            "ON s.id = f.source_id WHERE f.gone IS NULL AND "
                            "((s.kind = 'folder' AND s.path || '/' || f.address = ?1) OR "
                            "(s.kind <> 'folder' AND s.path || f.address = ?1))");
    sighting.bind(1, address).bind(2, now()).bind(3, sha256);
    return sighting.run();
}

void note_written(std::string_view address) {
    const std::string db_path = default_path();
    struct stat status {};
    if (::stat(db_path.c_str(), &status) != 0) return;
    auto place = instrument::parse_place(address);
    if (!place) return;
    std::string shown = std::filesystem::absolute(place->path).lexically_normal().string();
    if (!place->floppy.empty()) shown += "@" + place->floppy;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    sqlite3_busy_timeout(db, 2'000);
    Catalogue catalogue(db); // closes it
    const auto digest = [](const std::vector<std::uint8_t>& bytes) {
        return instrument::sha256_text(instrument::sha256(bytes));
    };
    if (place->kind == instrument::Address::Kind::inside) {
        // The path as the volume holds it, which a scan recorded: a name typed in any case. One
        // that is no more was removed, under the name the volume held (which rm gives).
        auto volume = instrument::open_volume(*place);
        if (!volume) return;
        auto entry = volume->volume().find(place->inside);
        if (!entry) {
            (void)catalogue.edited(shown + "::" + place->inside, "");
            return;
        }
        auto bytes = volume->volume().read(*entry);
        if (bytes) (void)catalogue.edited(shown + "::" + entry->path, digest(*bytes));
        return;
    }
    if (place->kind == instrument::Address::Kind::loose && !instrument::volumes_in(place->path)) {
        if (auto bytes = instrument::read_bytes(*place))
            (void)catalogue.edited(shown, digest(*bytes));
        return;
    }
    // An image or a floppy written whole (made, formatted, converted): each file recorded in
    // it, as it is now or, where it is no more, removed.
    std::vector<Catalogue::Known> known;
    if (catalogue.known_files({shown}, known)) return;
    for (const auto& file : known) {
        auto inside = instrument::parse_place(file.address);
        auto bytes = inside
                         ? instrument::read_bytes(*inside)
                         : instrument::Expected<std::vector<std::uint8_t>, instrument::PlaceError>(
                               inside.error());
        (void)catalogue.edited(file.address, bytes ? digest(*bytes) : std::string{});
    }
}

} // namespace catalog
