#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "capture/capture.h"
#include "encode/video_encoder.h"
#include "session/session_context.h"
#include "transport/transport.h"

// The mean H.264 bitrate, bits per second, for width x height at `fps` (0: 30) and JPEG-style `quality`
// (0: 75): fps x width x height / 12 x quality / 75 in 64-bit integers, each division truncating, clamped
// to 400000 .. 20000000.
uint32_t bitrateFor(uint32_t width, uint32_t height, uint32_t fps, uint32_t quality);

// The time, in 100-ns units, of the frame at `sampleIndex` at `maxFps` (0: 30): (10000000 / fps) x index. A
// new rate changes the step of the later frames without re-basing the index.
int64_t sampleTime(uint32_t maxFps, uint64_t sampleIndex);

// Sends the output of one encoder call, one Frame message per sample in the order given: codec 3, flag = the
// sample's key-frame flag, the whole frame as its rectangle, `frameNumber`, and a fresh clock reading each.
// Samples without bytes are skipped; each sent sample adds its byte count to `bytesSent`. Stops at the first
// failed send and returns false with the transport's error; true when every sample with bytes went out
// (and for an empty list).
[[nodiscard]] bool sendVideoSamples(tova::Transport& transport,
                                    Clock& clock,
                                    const std::vector<EncodedSample>& samples,
                                    uint32_t frameWidth,
                                    uint32_t frameHeight,
                                    uint32_t frameNumber,
                                    int64_t& bytesSent,
                                    std::string& error);

// The session's H.264 path: what happens to a captured frame while the technician's codec is 3. It owns the
// decisions about the encoder (when to initialise it, at what bitrate, hardware or not) and whether a frame
// reaches it as a GPU texture converted to NV12 or as pixels; the encoder and the converter are borrowed.
// Without an encoder every frame goes to the JPEG step. Called on the session loop's thread only.
//
// Three fallbacks, each for the rest of the session unless said otherwise: a failed NV12 conversion turns
// the GPU path off; a hardware encoder that needs textures it cannot get, that outputs nothing for 30 frames,
// or that reports that it stopped, turns hardware encoders off; an encoder that cannot be initialised at all
// sets the codec to 2 (JPEG tiles) until a StartStream asks for 3 again. A fault of one frame (a texture of
// another size during a mode change) turns nothing off: the frame is dropped and the next one initialises
// again. A texture the encoder still holds is never converted into: that frame is dropped instead.
class H264Step {
  public:
    H264Step(SessionContext& session, Capture& capture, VideoEncoder* encoder, Nv12Converter* converter);

    // Whether the next acquire copies pixels to system memory: false only when the GPU path will take the
    // frame's texture (codec 3, an encoder ready that takes textures, the converter ready, the GPU path not
    // failed).
    bool wantPixels() const;

    // A held frame with content while codec 3 is selected, after its frame number was counted; the caller's
    // lease holds it until the call returns, which is as long as the encoder needs it: the GPU path converts the
    // texture into the converter's own NV12 textures (those are what an asynchronous encoder keeps), the CPU
    // path copies the pixels. True: the step sent or dropped it. False: the frame goes to the JPEG step (no
    // encoder, or the encoder could not be initialised).
    [[nodiscard]] bool handle(const CapturedFrame& frame);

    // A turn that brought no new picture while codec 3 is selected: sends the output the encoder finished since
    // the last frame (an asynchronous encoder's may come after its frame's call returned) under that frame's
    // number, so that a still screen shows its last change.
    void collectPending();

    // The picture now comes from another surface (display switch, layout change, rebuild, fallback): the next
    // frame initialises a new encoder for it.
    void surfaceChanged() { initialiseAgain(); }

    // Releases the converter and the encoder; the session calls it before COM is uninitialised.
    void release();

  private:
    // The next frame initialises the encoder (for a new surface, or after a fallback).
    void initialiseAgain() { ready_ = false; }
    // Starts the encoder (and, where it takes textures, the converter) for the frame's size. False: the
    // encoder is not available; reported, and the codec is set to 2.
    [[nodiscard]] bool initialise(const CapturedFrame& frame);
    // A StartStream asked for a key frame: the running encoder forces one, or is initialised again. False: that
    // initialisation failed (as initialise()).
    [[nodiscard]] bool takeKeyFrameRequest(bool justInitialised, const CapturedFrame& frame);
    void takeBitrateChange();
    // Feeds the frame through the GPU or the CPU path. False: the frame is dropped (and released).
    [[nodiscard]] bool encode(const CapturedFrame& frame, int64_t time, std::vector<EncodedSample>& samples);
    // The GPU path: the texture converted and encoded. False: the frame is dropped.
    [[nodiscard]] bool encodeOnGpu(const CapturedFrame& frame, int64_t time, std::vector<EncodedSample>& samples);
    void turnGpuPathOff(const std::string& error);
    // The encoder said it stopped: a software encoder from the next frame on.
    void encoderStopped(const std::string& error);
    // Sends the output of one encoder call under the current frame number; false when a send failed (the
    // session then ends).
    bool send(const std::vector<EncodedSample>& samples, uint32_t width, uint32_t height);
    void watchHardwareOutput(const std::vector<EncodedSample>& samples);

    SessionContext& session_;
    Capture& capture_;
    VideoEncoder* const encoder_;
    Nv12Converter* const converter_;
    bool ready_ = false;          // an encoder is initialised for encoderWidth_ x encoderHeight_
    bool forceSoftware_ = false;  // hardware encoders are no longer allowed in this session
    bool gpuFailed_ = false;      // the NV12 conversion failed once; never tried again in this session
    uint32_t encoderWidth_ = 0;
    uint32_t encoderHeight_ = 0;
    uint32_t gpuWidth_ = 0;  // the converter's frame size; 0 x 0 when it is not built
    uint32_t gpuHeight_ = 0;
    uint64_t sampleIndex_ = 0;  // the next frame given to the encoder since its initialisation
    int emptyOutputs_ = 0;      // consecutive frames a hardware encoder gave no output for
};
