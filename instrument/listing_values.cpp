// Values as the JSON form writes them, for listings of arrangements.
#include "instrument/arrangement_file.hpp"

#include "instrument/fields.hpp"
#include "instrument/instrument.hpp"
#include "instrument/json_form.hpp"

namespace instrument {
namespace {

std::string quoted_label(const char* label) {
    std::string out = "\"";
    out += label;
    out += '"';
    return out;
}

} // namespace

std::string shown_name(const ArrangementName& name, bool quoted) {
    std::string text = quoted ? "\"" : "";
    const std::string_view bytes = quoted ? name_text(name) : listed_name(name);
    // Runs of bytes shown as they are copied whole: a listing shows every name through here.
    std::size_t from = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\' && !(quoted && byte == '"')) continue;
        text.append(bytes.substr(from, i - from));
        char escape[4] = {'\\', 'x'};
        put_hex_digits(escape + 2, byte);
        text.append(escape, sizeof escape);
        from = i + 1;
    }
    text.append(bytes.substr(from));
    if (quoted) text += '"';
    return text;
}

std::string json_bytes(std::string_view bytes) { return json_form::quoted_bytes(bytes); }

std::string json_text(std::string_view text) { return json_form::quoted(text); }

std::string json_name(const ArrangementName& name) {
    std::string_view kept(name.data(), name.size());
    while (!kept.empty() && kept.back() == '\0')
        kept.remove_suffix(1);
    return json_bytes(kept);
}

namespace {

// The JSON form's value of a coded field: its text in quotes, or the number.
std::string json_coded(const fields::Field& f, long stored) {
    const char* label = fields::coded_text(f, stored);
    return label != nullptr ? quoted_label(label) : std::to_string(stored + f.unit);
}

} // namespace

std::string json_style(std::uint16_t style) { return json_coded(fields::record::style, style); }

std::string json_split(std::uint8_t split) { return json_coded(fields::record::split, split); }

} // namespace instrument
