#include "encode/access_unit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// NAL units behind a four-byte start code (nal_ref_idc 3 where it applies, as encoders write them).
const Bytes kSps{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F};
const Bytes kPps{0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
const Bytes kSlice{0, 0, 0, 1, 0x41, 0x9A, 0x02};
const Bytes kAud{0, 0, 0, 1, 0x09, 0xF0};
const Bytes kSei{0, 0, 0, 1, 0x06, 0x05, 0x01, 0x80};

TEST(AccessUnit, ReadsUpToTheFirstSlice) {
    const struct {
        const char* name;
        Bytes data;
        bool idr, sps;
    } cases[] = {
        {"key frame with its parameter sets", join({kSps, kPps, kIdr}), true, true},
        {"IDR alone", kIdr, true, false},
        {"IDR behind a three-byte start code", Bytes{0, 0, 1, 0x65, 0x88}, true, false},
        {"IDR behind delimiter and SEI", join({kAud, kSei, kIdr}), true, false},
        {"SPS behind a three-byte start code, then IDR", join({Bytes{0, 0, 1, 0x27, 0x42}, kIdr}), true, true},
        {"non-IDR slice", kSlice, false, false},
        {"parameter sets before a non-IDR slice", join({kSps, kPps, kSlice}), false, true},
        // The first slice decides; an SPS behind it is not part of the header.
        {"a non-IDR slice, then an IDR slice", join({kSlice, kIdr}), false, false},
        {"an IDR slice, then an SPS", join({kIdr, kSps}), true, false},
        {"no start code", Bytes{0x65, 0x88, 0x84, 0x00, 0x67}, false, false},
        {"a start code with nothing behind it", Bytes{0, 0, 0, 1}, false, false},
        {"empty", Bytes{}, false, false},
        {"zeros", Bytes(16, 0), false, false},
        {"parameter sets only", join({kSps, kPps}), false, true},
    };
    for (const auto& c : cases) {
        const AccessUnitFacts facts = inspectAccessUnit(c.data.data(), c.data.size());
        EXPECT_EQ(facts.idrSlice, c.idr) << c.name;
        EXPECT_EQ(facts.sequenceParameterSet, c.sps) << c.name;
    }
}

TEST(AccessUnit, FindsStartCodesWhereverTheySit) {
    // Payload bytes of every value around the start code, so that a scan which skips too far misses it.
    for (uint8_t filler : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{0xFF}}) {
        for (size_t lead = 0; lead < 5; ++lead) {
            Bytes data(lead, filler);
            data.insert(data.end(), {0, 0, 1, 0x65, 0x88});
            EXPECT_TRUE(inspectAccessUnit(data.data(), data.size()).idrSlice)
                << "filler " << int(filler) << " lead " << lead;
        }
    }
}

TEST(AccessUnit, CompletesIdrOutputsOnly) {
    const Bytes header = join({kSps, kPps});
    const struct {
        const char* name;
        Bytes data;
        bool cleanPoint;
        Bytes header;
        Bytes expected;
        bool key;
        int headerReads;
    } cases[] = {
        {"IDR without SPS gets the header and is a key frame", kIdr, false, header, join({header, kIdr}), true, 1},
        {"IDR behind a delimiter: the header goes before everything", join({kAud, kIdr}), true, header,
         join({header, kAud, kIdr}), true, 1},
        {"IDR with its SPS is left alone", join({kSps, kPps, kIdr}), false, header, join({kSps, kPps, kIdr}), true, 0},
        {"non-IDR keeps the encoder's flag", kSlice, true, header, kSlice, true, 0},
        {"non-IDR without the flag", kSlice, false, header, kSlice, false, 0},
        {"no header available", kIdr, false, Bytes{}, kIdr, true, 1},
        {"a header that is not Annex B", kIdr, false, Bytes{0x01, 0x42, 0xC0, 0x1F, 0xFF, 0xE1}, kIdr, true, 1},
        {"a header without an SPS", kIdr, false, kPps, kIdr, true, 1},
        {"a header behind a three-byte start code", kIdr, false, Bytes{0, 0, 1, 0x67, 0x42},
         join({Bytes{0, 0, 1, 0x67, 0x42}, kIdr}), true, 1},
    };
    for (const auto& c : cases) {
        EncodedSample sample{c.data, c.cleanPoint, 7};
        int reads = 0;
        const bool added = completeAccessUnit(sample, [&] {
            ++reads;
            return c.header;
        });
        EXPECT_EQ(sample.data, c.expected) << c.name;
        EXPECT_EQ(sample.keyFrame, c.key) << c.name;
        EXPECT_EQ(sample.time, 7) << c.name;
        EXPECT_EQ(reads, c.headerReads) << c.name;
        EXPECT_EQ(added, sample.data.size() != c.data.size()) << c.name;
    }
}

}  // namespace
