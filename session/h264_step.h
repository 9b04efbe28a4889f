#pragma once

#include "capture/capture.h"
#include "encode/video_encoder.h"
#include "session/session_context.h"

// The session's H.264 path: what happens to a captured frame while the technician's codec is 3. It owns the
// decisions about the encoder (when to initialise it, at what bitrate, hardware or not) and whether a frame
// reaches it as a GPU texture converted to NV12 or as pixels; the encoder and the converter are borrowed.
// Without an encoder every frame goes to the JPEG step. Called on the session loop's thread only.
class H264Step {
  public:
    H264Step(SessionContext& session, Capture& capture, VideoEncoder* encoder, Nv12Converter* converter);

    // Whether the next acquire copies pixels to system memory: false only when the GPU path will take the
    // frame's texture (codec 3, an encoder ready that takes textures, the converter ready, the GPU path not
    // failed).
    bool wantPixels() const;

    // A held frame with content while codec 3 is selected, after its frame number was counted. True: the step
    // sent or dropped it and released it. False: the frame, still held, goes to the JPEG step.
    [[nodiscard]] bool handle(CapturedFrame& frame);

    // Releases the converter and the encoder; the session calls it before COM is uninitialised.
    void release();

  private:
    SessionContext& session_;
    Capture& capture_;
    VideoEncoder* const encoder_;
    Nv12Converter* const converter_;
    bool gpuFailed_ = false;  // the NV12 conversion failed once; never tried again in this session
};
