// libFuzzer target for the decoder of InputEvents payloads, which arrive from the network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "input/parse_input_events.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

uint16_t readU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Kept across inputs, so each decode starts from the previous one's events: none may leak into the
    // result, whichever way the decode ends.
    static std::vector<InputEvent> out;
    const bool ok = parseInputEvents(data, size, out);
    if (!ok) {
        check(out.empty());
        return 0;
    }

    check(size >= 2);
    const size_t count = readU16(data);
    check(count >= 1 && count <= 64);
    check(out.size() == count);
    check(size >= 2 + 16 * count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* r = data + 2 + 16 * i;
        const InputEvent& e = out[i];
        check(e.kind == r[0] && e.reserved == r[1] && e.button == r[2]);
        check(e.down == ((r[3] & 1) != 0) && e.extended == ((r[3] & 2) != 0));
        check(e.x == readU16(r + 4) && e.y == readU16(r + 6) && e.code == readU16(r + 12));
        check(static_cast<uint16_t>(e.wheelX) == readU16(r + 8) && static_cast<uint16_t>(e.wheelY) == readU16(r + 10));
    }
    return 0;
}
