// Why a read of one of the instrument's files stopped, and a value or that reason, for every
// file kind: the error names the kind it was reading and carries what its message needs.
#pragma once

#include "instrument/standard.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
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
        too_large,         // an input that cannot seek holds more than stream_limit bytes
        shrank,            // a regular file ended before its size: it was cut while read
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
// 4 arrangements read", "PATH is too large to read from a pipe", "PATH is cut short: it shrank
// while it was read".
std::string message(std::string_view path, const ReadError& error);

// What using an Expected that holds an error as a value throws (operator*, operator->, value()),
// and what error() throws on one that holds a value: a mistake of the caller's, as
// std::bad_optional_access is, reported as a C++ exception that a program can catch or let end
// it with its what(), never undefined behaviour.
class BadExpectedAccess : public std::logic_error {
  public:
    explicit BadExpectedAccess(const char* what) : std::logic_error(what) {}
};

namespace detail {
[[noreturn]] void throw_bad_access(bool wanted_value);
} // namespace detail

// A value or the error that kept it from being made, in the manner of std::expected (C++23) and
// LLVM's Expected: the one result type of every layer. E is the error of the layer: ReadError for
// a read that stopped (the default), EditError for an edit, a load or a save.
//
// Check it (has_value(), or the explicit bool) before taking the value; value_or() takes a
// fallback instead. Taking the value of one that holds an error throws BadExpectedAccess.
template <typename T, typename E = ReadError>
class [[nodiscard]] Expected {
  public:
    using value_type = T;
    using error_type = E;

    // Implicit, so that a function returns a value or an error as it stands.
    // cppcheck-suppress noExplicitConstructor
    Expected(T value) : state_(std::move(value)) {}
    // cppcheck-suppress noExplicitConstructor
    Expected(E error) : state_(std::move(error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // The value; BadExpectedAccess when it holds an error.
    const T& value() const& { return *checked(this); }
    T& value() & { return *checked(this); }
    T&& value() && { return std::move(*checked(this)); }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    const T* operator->() const { return checked(this); }
    T* operator->() { return checked(this); }

    // The value, or fallback when it holds an error.
    template <typename U>
    T value_or(U&& fallback) const& {
        return has_value() ? *std::get_if<0>(&state_) : static_cast<T>(std::forward<U>(fallback));
    }
    template <typename U>
    T value_or(U&& fallback) && {
        return has_value() ? std::move(*std::get_if<0>(&state_))
                           : static_cast<T>(std::forward<U>(fallback));
    }

    // The error; BadExpectedAccess when it holds a value.
    const E& error() const {
        if (const E* held = std::get_if<1>(&state_)) return *held;
        detail::throw_bad_access(false);
    }

  private:
    template <typename Self>
    static auto checked(Self* self) {
        if (auto* held = std::get_if<0>(&self->state_)) return held;
        detail::throw_bad_access(true);
    }

    std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Expected<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    Expected() = default;
    // cppcheck-suppress noExplicitConstructor
    Expected(E error) : error_(std::move(error)) {}
    bool has_value() const noexcept { return !error_; }
    explicit operator bool() const noexcept { return has_value(); }
    // Nothing to take; BadExpectedAccess when it holds an error, as for a value.
    void value() const {
        if (error_) detail::throw_bad_access(true);
    }
    // The error; BadExpectedAccess when it holds none.
    const E& error() const {
        if (!error_) detail::throw_bad_access(false);
        return *error_;
    }

  private:
    std::optional<E> error_;
};

} // namespace instrument
