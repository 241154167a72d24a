// Reading the files that arrtool is given, walking folders, and standard output.
#include "arrtool/image.hpp"
#include "arrtool/tool.hpp"
#include "cli/input.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace arrtool {

namespace {

// Reads the file at path into held: the line that says why not, empty when it was read.
std::string read_into(const std::string& path, cli::Input& held, bool& missing) {
    cli::InputFile input(path);
    if (input.stream() == nullptr) {
        missing = input.error() == ENOENT;
        return cli::errno_line(path, input.error());
    }
    const std::size_t limit = cli::can_seek(input.stream()) ? std::string::npos : cli::pipe_limit;
    return held.read(input.stream(), limit).line(path);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

Bytes read_bytes(const std::string& path) {
    if (auto inside = read_inside(path)) return std::move(*inside);
    Bytes read;
    cli::Input held;
    read.line = read_into(path, held, read.missing);
    if (read.line.empty()) read.bytes = held.bytes();
    return read;
}

Loaded load(const std::string& path) {
    Loaded loaded;
    // Parsed from where the input lies (a regular file is mapped), without a copy first.
    cli::Input held;
    const std::optional<Bytes> inside = read_inside(path); // a file inside an image
    if (inside) loaded.missing = inside->missing;
    loaded.line = inside ? inside->line : read_into(path, held, loaded.missing);
    if (!loaded.line.empty()) {
        loaded.io_error = true;
        return loaded;
    }
    auto file = instrument::ArrangementFile::parse(bytes_of(inside ? inside->bytes : held.bytes()));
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

bool search(
    const std::vector<std::string>& paths, bool verbose,
    const std::function<void(const std::string&, const instrument::ArrangementFile&)>& visit) {
    bool trouble = false;
    const bool whole = walk(paths, [&](const std::string& path) {
        const Loaded loaded = load(path);
        if (loaded.file) {
            visit(path, *loaded.file);
        } else if (loaded.io_error) {
            std::fprintf(stderr, "%s\n", loaded.line.c_str());
            trouble = true;
        } else if (verbose) {
            std::fprintf(stderr, "skipped: %s\n", loaded.line.c_str());
        }
    });
    return whole && !trouble;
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
            if (path == "-" || !enter_image(path, visit, whole))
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
            if (entry->is_regular_file(kind) && !enter_image(entry->path().string(), visit, whole))
                visit(entry->path().string());
        }
    }
    return whole;
}

void out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int finish(int status) {
    const int written = cli::finish_output(name, stdout, stderr);
    return written == cli::exit_success ? status : written;
}

} // namespace arrtool
