// The JSON form on arbitrary bytes, taken both as an arrangement file and as a JSON text.
// Aborts when a run breaks one of these rules:
// - the bytes read whole as a file exactly when the dump dumps them whole, but for a name table
//   inside the header, and the error line of a file that does not is the dump's;
// - every document is one line, and the document of a whole file, indented or not, gives the
//   same bytes back; that of any other is refused;
// - a JSON text that json2arr takes gives a file whose document gives that file again.
#include "dump/dump.hpp"
#include "fuzz/support.hpp"
#include "instrument/arrangement.hpp"
#include "json/document.hpp"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using arrdump::fuzz::check;
using arrdump::fuzz::contents;
using arrdump::fuzz::memory_file;

constexpr const char* path = "input.arr";

struct Dump {
    int status;
    std::string err;
};

Dump dump(std::span<const std::uint8_t> bytes) {
    static std::FILE* const null = std::fopen("/dev/null", "w");
    check(null != nullptr, "/dev/null can be opened");
    std::FILE* err = memory_file();
    const bool whole = static_cast<bool>(arrdump::dump_arrangement_file(
        path, instrument::ArrangementReader::open(bytes), null, err));
    return {whole ? 0 : 1, contents(err)};
}

bool same(const std::vector<std::uint8_t>& a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void as_file(std::span<const std::uint8_t> bytes) {
    const arrjson::Json json = arrjson::to_json(bytes, path);
    check(json.text.find('\n') == std::string::npos, "a document is one line");
    const Dump dumped = dump(bytes);
    if (json.error.ends_with("lies inside the header")) {
        check(dumped.status == 0, "only files that dump whole are refused");
    } else {
        check(json.error.empty() == (dumped.status == 0),
              "the form is whole exactly when the dump is");
        if (!json.error.empty())
            check(json.error + "\n" == dumped.err, "the error line is the dump's");
    }
    const arrjson::File back = arrjson::from_json(json.text);
    if (!json.error.empty()) {
        check(!back.error.empty(), "the document of a file not read whole is refused");
        return;
    }
    check(back.error.empty() && same(back.bytes, bytes), "a whole file comes back");
    const arrjson::File indented = arrjson::from_json(arrjson::to_json(bytes, path, true).text);
    check(indented.error.empty() && same(indented.bytes, bytes), "indented, too");
}

void as_text(std::string_view text) {
    const arrjson::File file = arrjson::from_json(text);
    const arrjson::File in_pieces = arrjson::from_json(text, {3, 1});
    check(in_pieces.error == file.error && in_pieces.bytes == file.bytes,
          "read in pieces, a text gives what it gives read whole");
    if (!file.error.empty()) {
        check(file.error.find('\n') == std::string::npos, "a refusal is one line");
        return;
    }
    const arrjson::Json json = arrjson::to_json(file.bytes, path);
    check(json.error.empty(), "a file that json2arr writes reads whole");
    const arrjson::File again = arrjson::from_json(json.text);
    check(again.error.empty() && again.bytes == file.bytes, "and its document gives it again");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    as_file(std::span(data, size));
    as_text(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
