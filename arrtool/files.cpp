// Reading the files that arrtool is given, walking folders, and standard output.
#include "arrtool/tool.hpp"
#include "cli/input.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace arrtool {

Bytes read_bytes(const std::string& path) {
    Bytes read;
    cli::InputFile input(path);
    if (input.stream() == nullptr) {
        read.line = cli::errno_line(path, input.error());
        read.missing = input.error() == ENOENT;
        return read;
    }
    const std::size_t limit = cli::can_seek(input.stream()) ? std::string::npos : cli::pipe_limit;
    cli::Input held;
    read.line = held.read(input.stream(), limit).line(path);
    if (read.line.empty()) read.bytes = held.bytes();
    return read;
}

Loaded load(const std::string& path) {
    Loaded loaded;
    Bytes read = read_bytes(path);
    if (!read.line.empty()) {
        loaded.line = std::move(read.line);
        loaded.missing = read.missing;
        loaded.io_error = true;
        return loaded;
    }
    auto file = instrument::ArrangementFile::parse(
        std::span(reinterpret_cast<const std::uint8_t*>(read.bytes.data()), read.bytes.size()));
    if (!file) {
        const instrument::EditError& error = file.error();
        loaded.line = instrument::message(path, error);
        // A read error is the system's, not the file's.
        loaded.io_error = error.kind == instrument::EditError::Kind::unreadable &&
                          error.read.kind == instrument::ReadError::Kind::io_error;
        loaded.rejected = !loaded.io_error;
        return loaded;
    }
    loaded.file = std::move(*file);
    return loaded;
}

bool walk(const std::vector<std::string>& paths,
          const std::function<void(const std::string&)>& visit) {
    namespace fs = std::filesystem;
    bool whole = true;
    const auto trouble = [&](const std::string& path, const std::error_code& error) {
        std::fprintf(stderr, "%s\n", cli::errno_line(path, error.value()).c_str());
        whole = false;
    };
    for (const std::string& path : paths) {
        std::error_code error;
        if (path == "-" || !fs::is_directory(path, error)) {
            visit(path); // the reader says what is wrong with it, if anything
            continue;
        }
        fs::recursive_directory_iterator entry(path, error);
        if (error) {
            trouble(path, error);
            continue;
        }
        for (; entry != fs::recursive_directory_iterator(); entry.increment(error)) {
            if (error) {
                trouble(path, error);
                break;
            }
            std::error_code kind;
            // Only regular files (and links to them): a FIFO or a device in a folder is no
            // arrangement file, and reading one could wait forever.
            if (entry->is_regular_file(kind)) visit(entry->path().string());
        }
    }
    return whole;
}

void out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int finish(int status) {
    const int written = cli::finish_output(name, stdout, stderr);
    return written == cli::exit_success ? status : written;
}

std::string shown_name(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown += c;
            continue;
        }
        static constexpr char digits[] = "0123456789ABCDEF";
        shown += "\\x";
        shown += digits[byte >> 4];
        shown += digits[byte & 15];
    }
    return shown;
}

} // namespace arrtool
