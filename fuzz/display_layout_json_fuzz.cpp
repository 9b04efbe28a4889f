// displayLayoutJson with hostile display names (quotes, backslashes, control characters, bytes that are
// not UTF-8) and extreme numbers. The text is read back with a strict JSON reader and every field compared
// with what went in: valid JSON for any well-formed UTF-8 names, and, whatever the name bytes, the same
// structure with the names coming back byte for byte.
//
// Input: active (four bytes); one byte whose bit 0 makes the names well-formed UTF-8 built from the input
// (otherwise the raw bytes); then up to 16 displays of id, x, y, width, height (four bytes each), flags
// (bit 0 primary, bit 1 attached), scalePercent (four bytes), name length (one byte) and the name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/display_layout.h"
#include "fuzz_input.h"
#include "json_checker.h"

namespace {

bool isUnsigned(const JsonValue* value, uint32_t expected) {
    int64_t number = 0;
    return jsonInteger(value, number) && number == int64_t{expected};
}

bool isSigned(const JsonValue* value, int32_t expected) {
    int64_t number = 0;
    return jsonInteger(value, number) && number == int64_t{expected};
}

bool isBool(const JsonValue* value, bool expected) {
    return value && value->kind == JsonValue::Kind::Bool && value->boolean == expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint32_t active = in.take32();
    const bool utf8Names = in.take8() & 1;
    std::vector<DisplayInfo> displays;
    bool namesAreUtf8 = true;
    while (!in.empty() && displays.size() < 16) {
        DisplayInfo d;
        d.id = in.take32();
        d.x = static_cast<int32_t>(in.take32());
        d.y = static_cast<int32_t>(in.take32());
        d.width = in.take32();
        d.height = in.take32();
        const uint8_t flags = in.take8();
        d.primary = flags & 1;
        d.attached = flags & 2;
        d.scalePercent = in.take32();
        const size_t nameLength = in.take8();
        d.name = utf8Names ? takeUtf8(in, nameLength) : std::string(in.takeBytes(nameLength));
        namesAreUtf8 = namesAreUtf8 && isValidUtf8(d.name);
        displays.push_back(std::move(d));
    }

    const std::string json = displayLayoutJson(displays, active);

    JsonValue layout;
    FUZZ_CHECK(CompactJsonReader(json, namesAreUtf8).read(layout));
    FUZZ_CHECK(layout.kind == JsonValue::Kind::Object && layout.members.size() == 2);
    FUZZ_CHECK(isUnsigned(layout.member(0, "active"), active));
    const JsonValue* monitors = layout.member(1, "monitors");
    FUZZ_CHECK(monitors && monitors->kind == JsonValue::Kind::Array);
    FUZZ_CHECK(monitors->items.size() == displays.size());
    for (size_t i = 0; i < displays.size(); ++i) {
        const DisplayInfo& d = displays[i];
        const JsonValue& m = monitors->items[i];
        FUZZ_CHECK(m.kind == JsonValue::Kind::Object && m.members.size() == 9);
        FUZZ_CHECK(isUnsigned(m.member(0, "id"), d.id));
        const JsonValue* name = m.member(1, "name");
        FUZZ_CHECK(name && name->kind == JsonValue::Kind::String && name->text == d.name);
        FUZZ_CHECK(isSigned(m.member(2, "x"), d.x));
        FUZZ_CHECK(isSigned(m.member(3, "y"), d.y));
        FUZZ_CHECK(isUnsigned(m.member(4, "width"), d.width));
        FUZZ_CHECK(isUnsigned(m.member(5, "height"), d.height));
        FUZZ_CHECK(isBool(m.member(6, "primary"), d.primary));
        FUZZ_CHECK(isBool(m.member(7, "attached"), d.attached));
        FUZZ_CHECK(isUnsigned(m.member(8, "scalePercent"), d.scalePercent));
    }
    return 0;
}
