#include "input/parse_input_events.h"

namespace {

constexpr size_t kHeaderSize = 2;  // the big-endian record count
constexpr size_t kRecordSize = 16;
constexpr size_t kMaxRecords = 64;

uint16_t readU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

bool parseInputEvents(const uint8_t* data, size_t length, std::vector<InputEvent>& out) {
    out.clear();
    if (data == nullptr || length < kHeaderSize)
        return false;
    const size_t count = readU16(data);
    if (count == 0 || count > kMaxRecords)
        return false;
    if (length < kHeaderSize + kRecordSize * count)
        return false;

    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* r = data + kHeaderSize + kRecordSize * i;
        InputEvent event;
        event.kind = r[0];
        event.reserved = r[1];
        event.button = r[2];
        event.down = (r[3] & 0x01) != 0;
        event.extended = (r[3] & 0x02) != 0;
        event.x = readU16(r + 4);
        event.y = readU16(r + 6);
        // The wheel deltas are two's complement on the wire; the conversion to int16_t is modular.
        event.wheelX = static_cast<int16_t>(readU16(r + 8));
        event.wheelY = static_cast<int16_t>(readU16(r + 10));
        event.code = readU16(r + 12);
        out.push_back(event);
    }
    return true;
}
