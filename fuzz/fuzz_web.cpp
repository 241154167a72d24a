// The page's calls (web/page.hpp) on arbitrary arguments and file bytes: the first bytes choose
// the arrangement, the field, the track and the typed text, the rest is the file. Aborts when a
// run breaks one of these rules:
// - every answer is whole JSON (the field list, the summary, the record);
// - a field or track out of range is refused, and a refused change leaves every byte;
// - an accepted change keeps the file's size and changes only the record and its name;
// - the dump and the document come whatever the bytes.
#include "fuzz/support.hpp"
#include "instrument/arrangement.hpp"
#include "web/page.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

using arrdump::fuzz::check;

bool whole_json(int length) {
    return length >= 0 &&
           nlohmann::json::accept(std::string_view(web_answer(), static_cast<std::size_t>(length)));
}

int signed16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t head = 7;
    if (size < head) return 0;
    const int index = signed16(data);
    const int field = signed16(data + 2);
    const int track = signed16(data + 4);
    const std::size_t text_size = std::min<std::size_t>(data[6] % 24, size - head);
    const std::uint8_t* text = data + head;
    const std::uint8_t* bytes = text + text_size;
    const std::size_t file_size = size - head - text_size;

    std::copy_n(bytes, file_size, web_file(file_size));
    check(whole_json(web_fields()), "the field list is JSON");
    const int summary = web_summary();
    check(summary == -1 || whole_json(summary), "the summary is JSON");
    const int record = web_record(index);
    check(record == -1 || whole_json(record), "a record is JSON");
    web_name(index);
    web_slot_label(index, static_cast<int>(text_size));

    std::memcpy(web_input(text_size), text, text_size);
    web_typed(field, text_size);
    const std::vector<std::uint8_t> before(web_file_data(), web_file_data() + web_file_size());
    const int set = web_set(index, field, track, text_size);
    const std::vector<std::uint8_t> after(web_file_data(), web_file_data() + web_file_size());
    check(after.size() == before.size(), "a change keeps the file's size");
    if (set != 0) check(after == before, "a refused change leaves every byte");
    if (set == 0) {
        check(record >= 0, "only a record that can be read is changed");
        const auto reader = instrument::ArrangementReader::open(
            std::span<const std::uint8_t>(before.data(), before.size()));
        check(static_cast<bool>(reader), "a changed file has a header");
        const std::int64_t record_at = instrument::record_offset(reader->header(), index);
        const std::int64_t name_at = instrument::name_offset(reader->header(), index);
        for (std::size_t i = 0; i < after.size(); ++i) {
            const auto at = static_cast<std::int64_t>(i);
            const bool in_record = at >= record_at && at < record_at + static_cast<std::int64_t>(
                                                                           instrument::record_size);
            const bool in_name =
                at >= name_at && at < name_at + static_cast<std::int64_t>(instrument::name_size);
            if (!in_record && !in_name) check(after[i] == before[i], "only the record changes");
        }
        check(whole_json(web_record(index)), "the changed record is JSON");
    }
    std::memcpy(web_input(text_size), text, text_size);
    web_dump(text_size);
    web_json(text_size);
    return 0;
}
