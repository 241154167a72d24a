// Why a read of one of the instrument's files stopped, and a value or that reason, for every
// file kind: the error names the kind it was reading and carries what its message needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace instrument {

// The words that a message uses for a file kind: "PATH is not a ZEVA arr file",
// "PATH is truncated: 2 of 4 arrangements read".
struct FileKind {
    const char* name;    // "ZEVA arr"
    const char* entries; // "arrangements"
    const char* table;   // "name table"
};

struct ReadError {
    enum class Kind : std::uint8_t {
        not_recognized,    // the header is short or is not the file kind's
        table_unreachable, // a table's offset lies before the file's start: nothing to seek to
        cut_short,         // the input ends inside or before what was asked for
        io_error,          // the stream failed; error_number holds the system's errno
        no_such_entry,     // an index outside 0..count-1
    };
    Kind kind;
    const FileKind* file = nullptr; // the kind being read, when it was known
    int error_number = 0;           // io_error: the errno
    std::int64_t offset = 0;        // table_unreachable: the table's offset
    int index = 0;                  // no_such_entry: the index asked for
    int read = 0;                   // cut_short: the entries that lie whole before the end
    int count = 0;                  // cut_short, no_such_entry: the entries the header counts

    bool operator==(const ReadError&) const = default;
};

// The line that says why the file at path was not read whole, without a line break: the
// system's message for an I/O error ("PATH: Is a directory"), "PATH is not a ZEVA arr file",
// "PATH is damaged: the name table at offset -5 cannot be reached", "PATH is truncated: 2 of
// 4 arrangements read".
std::string message(std::string_view path, const ReadError& error);

// A value or the error that kept it from being made, in the manner of LLVM's Expected: by
// default the ReadError of a read that stopped; other layers name their own error type.
template <typename T, typename E = ReadError>
class [[nodiscard]] Expected {
  public:
    // Implicit, so that a function returns a value or an error as it stands.
    // cppcheck-suppress noExplicitConstructor
    Expected(T value) : state_(std::move(value)) {}
    // cppcheck-suppress noExplicitConstructor
    Expected(E error) : state_(std::move(error)) {}
    explicit operator bool() const { return state_.index() == 0; }
    const T& operator*() const& { return std::get<0>(state_); }
    T& operator*() & { return std::get<0>(state_); }
    T&& operator*() && { return std::get<0>(std::move(state_)); }
    const T* operator->() const { return &std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const E& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Expected<void, E> {
  public:
    Expected() = default;
    // cppcheck-suppress noExplicitConstructor
    Expected(E error) : error_(std::move(error)) {}
    explicit operator bool() const { return !error_; }
    const E& error() const { return *error_; }

  private:
    std::optional<E> error_;
};

} // namespace instrument
