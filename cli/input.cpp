#include "cli/input.hpp"

#include "cli/program.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>

namespace cli {

// The view need not end in a zero byte, so it is copied into a string before fopen. Standard input
// is never marked as owned, which is what keeps close() from closing it.
InputFile::InputFile(std::string_view path) {
    if (path == "-") {
        stream_ = stdin;
        return;
    }
    const std::string name(path);
    stream_ = std::fopen(name.c_str(), "rb");
    owned_ = stream_ != nullptr;
    if (stream_ == nullptr) error_ = errno;
}

InputFile::~InputFile() { close(); }

// May be called more than once: the flag and the pointer are cleared, so the destructor finds
// nothing left to close.
void InputFile::close() {
    if (owned_) std::fclose(stream_);
    owned_ = false;
    stream_ = nullptr;
}

bool can_seek(std::FILE* stream) {
    struct stat status {};
    return fstat(fileno(stream), &status) == 0 &&
           (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

int Slurp::read(std::FILE* stream, std::size_t limit) {
    try {
        // Goes on at exactly limit bytes, because only another read can tell an input that ends
        // there from one that is larger. With a limit of 64 MiB, 64 full chunks are followed by a
        // 65th read.
        while (size_ <= limit) {
            // Left unset: fread fills what is used.
            chunks_.emplace_back(new std::uint8_t[chunk_size]);
            errno = 0;
            const std::size_t count = std::fread(chunks_.back().get(), 1, chunk_size, stream);
            size_ += count;
            // A short count is either the end or an error, and ferror tells which. errno was
            // zeroed before the read, so an old value cannot be blamed; EIO stands in when none
            // was set.
            if (count < chunk_size) return std::ferror(stream) == 0 ? 0 : errno != 0 ? errno : EIO;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

// into needs room for size() bytes. The chunks are gone afterwards, so this works once.
void Slurp::move_to(std::uint8_t* into) {
    std::size_t at = 0;
    for (auto& chunk : chunks_) {
        // The last chunk is usually partly filled: 2.5 MiB copies 1, 1 and 0.5 MiB. It holds
        // nothing when the input ended on a chunk boundary.
        const std::size_t count = std::min(chunk_size, size_ - at);
        if (count > 0) std::memcpy(into + at, chunk.get(), count);
        at += count;
        chunk.reset();
    }
    chunks_.clear();
}

// The library's words for a reading fault, as every reader of the project says it.
std::string Read::line(std::string_view path) const {
    if (error != 0) return errno_line(path, error);
    if (too_large) return too_large_line(path);
    if (shrank)
        return instrument::message(path,
                                   instrument::ReadError{instrument::ReadError::Kind::shrank});
    return {};
}

std::string too_large_line(std::string_view path) {
    return instrument::message(path, instrument::ReadError{instrument::ReadError::Kind::too_large});
}

namespace {

int read_errno(std::FILE* stream) {
    return std::ferror(stream) == 0 ? 0 : errno != 0 ? errno : EIO;
}

} // namespace

Read Input::read_regular(std::FILE* stream, std::size_t expected) {
    // Left unset: fread fills what is used, and a short read is refused.
    data_.reset(new char[expected > 0 ? expected : 1]);
    errno = 0;
    size_ = std::fread(data_.get(), 1, expected, stream);
    // Fewer bytes than the size promised: a read error if the stream has one, otherwise the file
    // shrank.
    if (size_ < expected) {
        const int cause = read_errno(stream);
        return cause != 0 ? Read{cause} : Read{0, false, true};
    }
    // A file that grew meanwhile (or whose size says nothing, as in /proc) is read to its end.
    std::array<char, 4096> more{};
    // This extra read normally finds the end at once, and the buffer is kept without another copy.
    std::size_t got = std::fread(more.data(), 1, more.size(), stream);
    if (got == 0) return {read_errno(stream)};
    // The final size is unknown now, so a string collects the rest. With expected 0 and 5000 bytes
    // to come, pieces of 4096 and 904 might be appended.
    std::string whole(data_.get(), size_);
    for (; got > 0; got = std::fread(more.data(), 1, more.size(), stream))
        whole.append(more.data(), got);
    if (const int cause = read_errno(stream); cause != 0) return {cause};
    data_.reset(new char[whole.size()]);
    size_ = whole.size();
    std::memcpy(data_.get(), whole.data(), size_);
    return {};
}

Read Input::read_chunks(std::FILE* stream, std::size_t limit) {
    Slurp slurp;
    if (const int cause = slurp.read(stream, limit); cause != 0) return {cause};
    if (slurp.size() > limit) return {0, true};
    data_.reset(new char[slurp.size() > 0 ? slurp.size() : 1]);
    size_ = slurp.size();
    slurp.move_to(reinterpret_cast<std::uint8_t*>(data_.get()));
    return {};
}

Read Input::read(std::FILE* stream, std::size_t limit) {
    // The lambda gathers every return and the caught bad_alloc into one result, so no failure
    // bypasses the clearing below.
    const Read result = [&]() -> Read {
        try {
            struct stat status {};
            if (fstat(fileno(stream), &status) != 0) return {errno};
            if (!S_ISREG(status.st_mode)) return read_chunks(stream, limit);
            const off_t position = ftello(stream);
            const auto size = static_cast<std::uint64_t>(status.st_size);
            // Only what lies behind the stream's position is expected: size 100 at position 30
            // leaves 70. A failed ftello counts as 0, and a position past the end gives 0 instead
            // of wrapping round.
            const auto from = static_cast<std::uint64_t>(position > 0 ? position : 0);
            return read_regular(stream, size > from ? static_cast<std::size_t>(size - from) : 0);
        } catch (const std::bad_alloc&) {
            return {ENOMEM};
        }
    }();
    // What arrived of an input that was not read whole must not pass for all of it.
    if (result.error != 0 || result.too_large || result.shrank) {
        data_.reset();
        size_ = 0;
    }
    return result;
}

} // namespace cli

namespace cli {

namespace {

// The one guarded mapping; the handler reads these, so they are set before it is installed.
char* volatile guarded_begin = nullptr;
volatile std::size_t guarded_length = 0;
volatile std::sig_atomic_t guarded_fault = 0;
struct sigaction previous_bus_action {};

// A page of the mapping that the file no longer backs: from it to the mapping's end, zeros
// take the file's place, and the faulting read is made again on them.
void on_bus_error(int signal, siginfo_t* info, void* /*context*/) {
    char* const begin = guarded_begin;
    const std::size_t length = guarded_length;
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    if (begin != nullptr && at >= first && at - first < length) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t gone = (at - first) - (at - first) % page; // the mapping is aligned
        void* zeros = mmap(begin + gone, length - gone, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            guarded_fault = 1;
            return;
        }
    }
    // Not ours, or no zeros to be had: the fault ends the process as it would have.
    sigaction(signal, &previous_bus_action, nullptr);
}

} // namespace

class Input::Mapping {
  public:
    Mapping(char* base, std::size_t length, std::size_t skip)
        : base_(base), length_(length), skip_(skip) {
        guarded_fault = 0;
        guarded_length = length;
        guarded_begin = base;
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previous_bus_action);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        sigaction(SIGBUS, &previous_bus_action, nullptr);
        guarded_begin = nullptr;
        guarded_length = 0;
        munmap(base_, length_);
    }

    std::string_view bytes() const { return {base_ + skip_, length_ - skip_}; }

  private:
    char* base_;
    std::size_t length_;
    std::size_t skip_; // from the page boundary to where the stream stood
};

Input::Input() = default;
Input::~Input() = default;

std::string_view Input::bytes() const {
    return mapped_ ? mapped_->bytes() : std::string_view{data_.get(), size_};
}

bool Input::shrank() const { return mapped_ && guarded_fault != 0; }

Read Input::map(std::FILE* stream, std::size_t limit) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) return {errno};
    const off_t position = ftello(stream);
    if (!S_ISREG(status.st_mode) || position < 0 || status.st_size <= position)
        return read(stream, limit);
    const auto page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
    const off_t start = position - position % page;
    const auto length = static_cast<std::size_t>(status.st_size - start);
    void* base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fileno(stream), start);
    if (base == MAP_FAILED) return read(stream, limit);
    mapped_ = std::make_unique<Mapping>(static_cast<char*>(base), length,
                                        static_cast<std::size_t>(position - start));
    return {};
}

} // namespace cli
