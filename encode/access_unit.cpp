#include "encode/access_unit.h"

namespace {

constexpr uint8_t kNonIdrSlice = 1;
constexpr uint8_t kIdrSlice = 5;
constexpr uint8_t kSequenceParameterSet = 7;

// The offset just past the next start code (00 00 01) at or after `from`, or `size` when there is none. A
// 00 00 00 01 start code is a 00 00 01 one behind a zero byte.
size_t nextNalUnit(const uint8_t* data, size_t size, size_t from) {
    for (size_t i = from; i + 2 < size; ++i) {
        if (data[i + 2] > 1) {
            i += 2;  // none of the three bytes can start a start code ending before i + 3
            continue;
        }
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i + 3;
    }
    return size;
}

bool startsWithStartCode(const std::vector<uint8_t>& bytes) {
    const size_t n = bytes.size();
    return (n >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) ||
           (n >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1);
}

}  // namespace

AccessUnitFacts inspectAccessUnit(const uint8_t* data, size_t size) {
    AccessUnitFacts facts;
    for (size_t at = nextNalUnit(data, size, 0); at < size; at = nextNalUnit(data, size, at)) {
        const uint8_t type = data[at] & 0x1F;
        if (type == kSequenceParameterSet)
            facts.sequenceParameterSet = true;
        if (type >= kNonIdrSlice && type <= kIdrSlice) {
            facts.idrSlice = type == kIdrSlice;
            break;
        }
    }
    return facts;
}

bool completeAccessUnit(EncodedSample& sample, const std::function<std::vector<uint8_t>()>& sequenceHeader) {
    const AccessUnitFacts facts = inspectAccessUnit(sample.data.data(), sample.data.size());
    if (!facts.idrSlice)
        return false;
    sample.keyFrame = true;
    if (facts.sequenceParameterSet || !sequenceHeader)
        return false;
    const std::vector<uint8_t> header = sequenceHeader();
    if (!startsWithStartCode(header) || !inspectAccessUnit(header.data(), header.size()).sequenceParameterSet)
        return false;
    sample.data.insert(sample.data.begin(), header.begin(), header.end());
    return true;
}
