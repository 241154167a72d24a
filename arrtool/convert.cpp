// arrtool convert SRC DEST: a floppy image between its raw form (.img, sectors back to back) and
// an HFE file (each track as the cells a drive head sees), which way told by SRC's bytes.
#include "arrtool/tool.hpp"
#include "catalog/catalog.hpp"
#include "cli/input.hpp"
#include "cli/output.hpp"
#include "cli/text.hpp"
#include "instrument/hfe.hpp"
#include "instrument/stick.hpp"
#include "instrument/storage.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace arrtool {
namespace {

// Prints the line and hands back the failure status, so that each error below is a single return
// statement.
int failed(const std::string& line) {
    say(line);
    return cli::exit_failure;
}

std::string shown(const std::string& path) { return cli::shown_path(path); }

// A floppy's file is read whole: the largest HFE disk is a few MB.
constexpr std::size_t largest_source = std::size_t{64} << 20;

// 720 * 1024 is 737,280; every other count, 1,474,560 among them, reads as 1.44 MB, so a further
// disk size would need its own case here.
std::string size_text(std::size_t bytes) { return bytes == 737'280 ? "720 KB" : "1.44 MB"; }

} // namespace

// The result is built whole in memory before the destination is touched, so a source that cannot
// be read or converted leaves an existing destination as it was.
int convert(const Subcommand& command, const Arguments& arguments) {
    if (arguments.operands.size() != 2) return misuse(command, "give a source and a destination");
    const std::string& source = arguments.operands[0];
    const std::string& destination = arguments.operands[1];

    cli::InputFile input(source);
    if (input.stream() == nullptr) return failed(cli::errno_line(shown(source), input.error()));
    cli::Input held;
    if (const std::string line = held.read(input.stream(), largest_source).line(shown(source));
        !line.empty())
        return failed(line);
    const std::string_view text = held.bytes();
    // A view of the bytes in held, not a copy: held must stay alive and unchanged until the
    // conversion is done.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());

    std::vector<std::uint8_t> converted;
    std::string said;
    if (instrument::is_hfe(bytes)) {
        const auto disk = instrument::HfeDisk::open(bytes);
        if (!disk) return failed(instrument::message(shown(source), disk.error()));
        auto image = disk->image();
        if (!image) return failed(instrument::message(shown(source), image.error()));
        converted = std::move(*image);
        said = "a " + size_text(converted.size()) + " image";
    } else {
        if (!instrument::is_boot_sector(bytes))
            return failed(shown(source) + " is neither an HFE disk nor a floppy image");
        auto file = instrument::encode_hfe(bytes);
        if (!file) return failed(instrument::message(shown(source), file.error()));
        // The size comes from the raw image, here the source and above the result, since an HFE
        // file's own length is not the disk's capacity.
        said = "an HFE disk of " + size_text(bytes.size());
        converted = std::move(*file);
    }

    struct stat from {};
    struct stat to {};
    // Device and inode are compared, not paths, so a link or another spelling of the source is
    // recognised too. This comes before the test of replace, which therefore cannot override it,
    // and before input is closed, since fstat needs the open stream.
    if (::stat(destination.c_str(), &to) == 0) {
        if (::fstat(fileno(input.stream()), &from) == 0 && from.st_dev == to.st_dev &&
            from.st_ino == to.st_ino)
            return failed(shown(destination) + " is the file being converted");
        if (!arguments.has("replace")) return failed(cli::errno_line(shown(destination), EEXIST));
    }
    input.close();
    const bool dry_run = arguments.has("dry-run");
    // A dry run has by now done the full conversion and the checks above, so it reports their
    // errors too, but it takes no lock and writes nothing.
    if (!dry_run) {
        instrument::EditLock lock;
        const instrument::LockOptions options{
            !arguments.has("no-wait"),
            [&destination] { say(instrument::waiting_message(shown(destination))); }};
        if (const auto locked = lock.acquire(destination, options); !locked)
            return failed(instrument::message(shown(destination), locked.error()));
        if (const auto written = instrument::replace_file(destination, converted); !written)
            return failed(instrument::message(shown(destination), written.error()));
        lock.release();
        // Reached only once the replacement has succeeded, so a failed write is never noted.
        catalog::note_written(destination);
    }
    out_line((dry_run ? "would write " : "wrote ") + said + " to " + shown(destination) + " from " +
             shown(source));
    return finish(cli::exit_success);
}

} // namespace arrtool
