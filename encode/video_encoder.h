#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/gpu_device.h"

// One output of the H.264 encoder: an access unit exactly as the encoder produced it.
struct EncodedSample {
    std::vector<uint8_t> data;
    bool keyFrame = false;  // the sample is a clean point
    int64_t time = 0;       // the sample's time in 100-ns units; 0 when it has none
};

// What a failed conversion or encode leaves behind, so that the caller knows what to give up.
enum class VideoFault {
    Device,   // the device, the converter or the encoder failed
    Frame,    // only this frame could not be taken (its texture's size is not the converter's, as during a mode
              // change): drop it and initialise again for what comes next
    Stopped,  // the encoder reported that it stopped (an error event): it gives nothing more and must be replaced
};

// The H.264 encoder of the session's video path: a hardware encoder driven asynchronously, or a software one.
// Used on the session loop's thread only. A failing call replaces `error` with its text.
class VideoEncoder {
  public:
    virtual ~VideoEncoder() = default;
    // The capture's device (an ID3D11Device*, or null), offered before every init; a hardware encoder that
    // accepts a device manager encodes textures of that device. Replaces the device offered before.
    virtual void setSharedDevice(void* d3d11Device) = 0;
    // Resets, then starts an encoder for width x height (both even and non-zero: NV12 has no odd sizes) at `fps`
    // (0: 30) and `bitrate` bits per second, trying hardware first when `allowHardware`.
    [[nodiscard]] virtual bool init(uint32_t width,
                                    uint32_t height,
                                    uint32_t fps,
                                    uint32_t bitrate,
                                    bool allowHardware,
                                    std::string& error) = 0;
    // True when the running encoder took the new mean bitrate.
    [[nodiscard]] virtual bool setBitrate(uint32_t bitrate) = 0;
    // Asks the running encoder to make its next output a key frame, so that a viewer that lost frames
    // recovers; false when it cannot (the caller then re-initialises it, which starts with a key frame too).
    [[nodiscard]] virtual bool forceKeyFrame() = 0;
    // Ends streaming and releases the encoder; init may run again.
    virtual void reset() = 0;
    // The encoder takes NV12 textures of the shared device (encodeTexture).
    virtual bool acceptsTextures() const = 0;
    virtual bool isHardware() const = 0;
    virtual std::string name() const = 0;  // UTF-8, for diagnostics
    virtual uint32_t bitrate() const = 0;  // the bitrate last given to the encoder; 0 until one was set
    // A BGRA frame in system memory of the size given to init; outputs are appended to `samples`.
    [[nodiscard]] virtual bool encodeFrame(const uint8_t* pixels,
                                           uint32_t stride,
                                           int64_t time,
                                           std::vector<EncodedSample>& samples,
                                           std::string& error) = 0;
    // An NV12 texture (ID3D11Texture2D*) of the shared device, from the NV12 converter.
    [[nodiscard]] virtual bool encodeTexture(void* nv12Texture,
                                             int64_t time,
                                             std::vector<EncodedSample>& samples,
                                             std::string& error) = 0;
    // Asked before a frame is converted into `nv12Texture`: false while the encoder still holds a frame it was
    // given in that texture (the conversion would overwrite a frame not yet encoded). A refusal counts as a
    // dropped frame.
    [[nodiscard]] virtual bool admitTexture(void* nv12Texture) = 0;
    // Appends the output the encoder finished since the last call (an asynchronous encoder's output may come
    // after an encode call returned). False when the encoder has stopped; `error` says why.
    [[nodiscard]] virtual bool collectPending(std::vector<EncodedSample>& samples, std::string& error) = 0;
    // What the last failed encodeFrame, encodeTexture or collectPending left behind.
    virtual VideoFault lastFault() const = 0;
};

// Converts the capture's BGRA textures into NV12 textures on the same device, for an encoder that takes
// textures. Used on the session loop's thread only; the device is lent, not owned.
class Nv12Converter {
  public:
    virtual ~Nv12Converter() = default;
    // Resets, then builds the conversion for width x height frames (both even) at `fps` (0: 30).
    [[nodiscard]] virtual bool init(const GpuDevice& device,
                                    uint32_t width,
                                    uint32_t height,
                                    uint32_t fps,
                                    std::string& error) = 0;
    // The NV12 texture (ID3D11Texture2D*) converted from `bgraTexture`, owned by the converter and valid
    // until six more conversions ran or reset; null with `error` on failure.
    virtual void* convert(void* bgraTexture, std::string& error) = 0;
    // The NV12 texture the next convert writes; null when the converter is not ready.
    virtual void* nextTexture() const = 0;
    // What the last failed convert left behind: Frame when only that texture did not fit, else Device.
    virtual VideoFault lastFault() const = 0;
    // Releases everything; ready() is false afterwards.
    virtual void reset() = 0;
    virtual bool ready() const = 0;
};
