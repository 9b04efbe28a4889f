#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "encode/video_encoder.h"

// What an H.264 access unit in Annex B form (NAL units behind 00 00 01 or 00 00 00 01 start codes) carries up to
// its first slice: whether that slice is an IDR slice, and whether a sequence parameter set comes before it.
// Nothing after the first slice is read.
struct AccessUnitFacts {
    bool idrSlice = false;
    bool sequenceParameterSet = false;
};
AccessUnitFacts inspectAccessUnit(const uint8_t* data, size_t size);

// Makes an encoder's output one that a decoder can start at: an output whose first slice is an IDR slice is
// marked a key frame (whatever the encoder said), and when no sequence parameter set comes before that slice,
// the Annex B sequence header that `sequenceHeader` returns (the SPS and PPS from the encoder's output type) is
// put in front of it. A header that is not in Annex B form or holds no SPS is not used. `sequenceHeader` is
// called only for such an IDR output. Returns whether the header was put in front.
bool completeAccessUnit(EncodedSample& sample, const std::function<std::vector<uint8_t>()>& sequenceHeader);
