#include "session/h264_step.h"

#include "session/frame_message.h"

H264Step::H264Step(SessionContext& session, Capture& capture, VideoEncoder* encoder, Nv12Converter* converter)
    : session_(session), capture_(capture), encoder_(encoder), converter_(converter) {}

bool H264Step::wantPixels() const {
    return !(session_.control.codec == codecNumber(FrameCodec::H264) && session_.h264Ready && !gpuFailed_ &&
             encoder_ && converter_ && converter_->ready() && encoder_->acceptsTextures());
}

bool H264Step::handle(CapturedFrame&) {
    // No encoder in this build: the frame is streamed as JPEG tiles.
    return false;
}

void H264Step::release() {
    if (converter_)
        converter_->reset();
    if (encoder_)
        encoder_->reset();
}
