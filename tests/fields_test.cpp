// The library's field table against docs/arrangement.schema.json: every field of the header,
// the arrangement, the track and the velocity window is a member there of its kind and range,
// in the same order, and the schema has no member that the table lacks.
#include "instrument/fields.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace {

using instrument::fields::Field;
using instrument::fields::Kind;
using instrument::fields::Structure;
using Tree = nlohmann::ordered_json;

const Tree& schema() {
    static const Tree tree = [] {
        std::ifstream in(ARRDUMP_SOURCE_DIR "/docs/arrangement.schema.json");
        return Tree::parse(in);
    }();
    return tree;
}

// A member's schema with its "$ref" followed (a member may add a description beside it).
Tree resolved(const Tree& member) {
    if (!member.contains("$ref")) return member;
    const std::string ref = member["$ref"];
    return resolved(schema()["$defs"][ref.substr(std::string("#/$defs/").size())]);
}

// A structure's name is its definition's in the schema.
std::string def_of(const Structure& structure) { return std::string(structure.name); }

void check_range(const Tree& number, const Field& f) {
    EXPECT_EQ(number["type"], "integer");
    EXPECT_EQ(number["minimum"], f.low);
    EXPECT_EQ(number["maximum"], f.high);
}

void check_field(const Field& f, const Tree& member) {
    SCOPED_TRACE(std::string(f.name));
    if (f.kind == Kind::list) {
        EXPECT_EQ(member["type"], "array");
        EXPECT_EQ(member["minItems"], f.count);
        EXPECT_EQ(member["maxItems"], f.count);
        EXPECT_EQ(member["items"]["$ref"], std::string("#/$defs/") + def_of(f.element));
        return;
    }
    if (f.count > 1) {
        EXPECT_EQ(member["type"], "array");
        EXPECT_EQ(member["minItems"], f.count);
        EXPECT_EQ(member["maxItems"], f.count);
        check_range(resolved(member["items"]), f);
        return;
    }
    switch (f.kind) {
    case Kind::number: check_range(member, f); break;
    case Kind::coded: {
        // A text of the dump's, or the number in the field's range.
        bool number = false;
        for (const Tree& form : member["oneOf"])
            if (form.value("type", "") == "integer") {
                check_range(form, f);
                number = true;
            }
        EXPECT_TRUE(number);
        break;
    }
    case Kind::flag: EXPECT_EQ(member["type"], "boolean"); break;
    case Kind::text:
        if (!f.only.empty()) {
            EXPECT_EQ(member["const"], std::string(f.only));
        } else {
            EXPECT_EQ(member["type"], "string");
            EXPECT_EQ(member["maxLength"], f.width);
        }
        break;
    case Kind::bytes:
        EXPECT_EQ(member["pattern"], "^([0-9A-Fa-f]{2}){" + std::to_string(f.width) + "}$");
        break;
    case Kind::list: break;
    }
}

TEST(Fields, AgreeWithTheSchema) {
    for (const Structure structure :
         {Structure::header, Structure::record, Structure::track, Structure::window}) {
        const Tree& def = schema()["$defs"][def_of(structure)];
        SCOPED_TRACE(def_of(structure));
        std::vector<std::string> names;
        std::vector<std::string> required;
        for (const Field& f : instrument::fields::fields_of(structure)) {
            names.emplace_back(f.name);
            // The names give the names' size, which a document may leave out.
            if (f.name != instrument::fields::header::names_size.name)
                required.emplace_back(f.name);
            ASSERT_TRUE(def["properties"].contains(std::string(f.name))) << f.name;
            check_field(f, resolved(def["properties"][std::string(f.name)]));
        }
        std::vector<std::string> given;
        for (const auto& [name, member] : def["properties"].items())
            given.push_back(name);
        EXPECT_EQ(given, names);
        EXPECT_EQ(def["required"].get<std::vector<std::string>>(), required);
        EXPECT_EQ(def["additionalProperties"], false);
    }
}

// Each byte of a structure is held by exactly one field, or by fields of bits that share it
// whole, so that decode then encode keeps every byte.
TEST(Fields, CoverEveryByteOnce) {
    const auto covered = [](Structure structure, std::size_t size) {
        std::vector<unsigned> bits(size, 0);
        for (const Field& f : instrument::fields::fields_of(structure)) {
            const std::size_t elements = f.kind == Kind::list ? 1 : f.count;
            const std::size_t width =
                f.kind == Kind::list ? std::size_t{f.count} * f.stride : f.width;
            for (std::size_t e = 0; e < elements; ++e)
                for (std::size_t i = 0; i < width; ++i) {
                    unsigned& at = bits.at(f.offset + e * f.stride + i);
                    const unsigned mask = f.mask == 0 ? 0xFF : f.mask;
                    EXPECT_EQ(at & mask, 0u) << f.name << " overlaps at " << f.offset + i;
                    at |= mask;
                }
        }
        for (std::size_t i = 0; i < size; ++i)
            EXPECT_EQ(bits[i], 0xFFu) << "byte " << i << " of a structure of " << size;
    };
    covered(Structure::header, instrument::header_size);
    covered(Structure::record, instrument::record_size);
    covered(Structure::track, 8);
    covered(Structure::window, 2);
}

} // namespace
