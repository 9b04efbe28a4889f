#pragma once

// The H.264 encoder and its GPU NV12 converter. The session loop owns one of each and releases them in a
// fixed order at its end; their streaming work plugs into the loop's H.264 step.
class VideoEncoder {
  public:
    virtual ~VideoEncoder() = default;
};

class Nv12Converter {
  public:
    virtual ~Nv12Converter() = default;
};
