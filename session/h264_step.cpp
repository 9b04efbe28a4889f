#include "session/h264_step.h"

#include <cstdio>

#include "base/log_line.h"
#include "encode/stream_defaults.h"
#include "session/frame_message.h"

namespace {

constexpr uint64_t kMinBitrate = 400000;
constexpr uint64_t kMaxBitrate = 20000000;
constexpr int64_t kTicksPerSecond = 10000000;  // sample times count 100 ns
// A hardware encoder that gives nothing for this many frames in a row is taken for broken.
constexpr int kMaxEmptyOutputs = 30;

}  // namespace

uint32_t bitrateFor(uint32_t width, uint32_t height, uint32_t fps, uint32_t quality) {
    const uint64_t f = fps == 0 ? kDefaultMaxFps : fps;
    const uint64_t q = quality == 0 ? kDefaultQuality : quality;
    const uint64_t b = f * width * height / 12 * q / 75;
    if (b < kMinBitrate)
        return static_cast<uint32_t>(kMinBitrate);
    if (b > kMaxBitrate)
        return static_cast<uint32_t>(kMaxBitrate);
    return static_cast<uint32_t>(b);
}

int64_t sampleTime(uint32_t maxFps, uint64_t sampleIndex) {
    const int64_t f = maxFps == 0 ? kDefaultMaxFps : maxFps;
    return kTicksPerSecond / f * static_cast<int64_t>(sampleIndex);
}

bool sendVideoSamples(tova::Transport& transport,
                      Clock& clock,
                      const std::vector<EncodedSample>& samples,
                      uint32_t frameWidth,
                      uint32_t frameHeight,
                      uint32_t frameNumber,
                      int64_t& bytesSent,
                      std::string& error) {
    for (const EncodedSample& sample : samples) {
        if (sample.data.empty())
            continue;
        if (!sendVideoSample(transport, sample, frameWidth, frameHeight, frameNumber,
                             static_cast<uint64_t>(clock.nowMs()), error))
            return false;
        bytesSent += static_cast<int64_t>(sample.data.size());
    }
    return true;
}

H264Step::H264Step(SessionContext& session, Capture& capture, VideoEncoder* encoder, Nv12Converter* converter)
    : session_(session), capture_(capture), encoder_(encoder), converter_(converter) {}

bool H264Step::wantPixels() const {
    return !(session_.control.codec == codecNumber(FrameCodec::H264) && ready_ && !gpuFailed_ && encoder_ &&
             converter_ && converter_->ready() && encoder_->acceptsTextures());
}

bool H264Step::handle(const CapturedFrame& frame) {
    if (!encoder_)
        return false;  // no encoder in this build: the frame is streamed as JPEG tiles
    bool justInitialised = false;
    if (!ready_ || frame.width != encoderWidth_ || frame.height != encoderHeight_) {
        if (!initialise(frame))
            return false;
        justInitialised = true;
    }
    if (!takeKeyFrameRequest(justInitialised, frame))
        return false;
    takeBitrateChange();

    const int64_t time = sampleTime(session_.control.maxFps, sampleIndex_);
    ++sampleIndex_;
    std::vector<EncodedSample> samples;
    if (!encode(frame, time, samples))
        return true;  // dropped: nothing to send, and no verdict on the hardware encoder

    send(samples, frame.width, frame.height);
    watchHardwareOutput(samples);
    return true;
}

void H264Step::collectPending() {
    if (!encoder_ || !ready_ || session_.control.codec != codecNumber(FrameCodec::H264))
        return;
    std::vector<EncodedSample> samples;
    std::string error;
    const bool running = encoder_->collectPending(samples, error);
    send(samples, encoderWidth_, encoderHeight_);
    if (!samples.empty())
        emptyOutputs_ = 0;  // the encoder works, only later than the wait for its frame
    if (!running && encoder_->lastFault() == VideoFault::Stopped)
        encoderStopped(error);
}

bool H264Step::send(const std::vector<EncodedSample>& samples, uint32_t width, uint32_t height) {
    StreamCounters& counters = session_.counters;
    std::string sendError;
    if (!sendVideoSamples(session_.transport, session_.clock, samples, width, height, counters.frameNumber,
                          counters.bytesSent, sendError)) {
        session_.control.receiveEnded = true;
        return false;
    }
    // Only samples with bytes became Frame messages.
    for (const EncodedSample& sample : samples)
        counters.tilesSent += sample.data.empty() ? 0 : 1;
    return true;
}

bool H264Step::initialise(const CapturedFrame& frame) {
    SessionControl& control = session_.control;
    const GpuDevice gpu = capture_.gpuDevice();
    const uint32_t fps = control.maxFps;
    encoder_->setSharedDevice(gpu.device);
    std::string error;
    if (!encoder_->init(frame.width, frame.height, fps, bitrateFor(frame.width, frame.height, fps, control.quality),
                        !forceSoftware_, error)) {
        // init began by resetting the encoder: none is running now.
        initialiseAgain();
        logVerbose("h264 init failed: %s\n", error.c_str());
        session_.sendStatus(StatusFormat::H264Init, error);
        control.codec = static_cast<uint32_t>(FrameCodec::Jpeg);
        return false;
    }
    emptyOutputs_ = 0;
    ready_ = true;
    encoderWidth_ = frame.width;
    encoderHeight_ = frame.height;
    sampleIndex_ = 0;
    if (converter_)
        converter_->reset();
    gpuWidth_ = gpuHeight_ = 0;
    if (converter_ && !gpuFailed_ && encoder_->acceptsTextures()) {
        std::string gpuError;
        if (converter_->init(gpu, frame.width, frame.height, fps, gpuError)) {
            gpuWidth_ = frame.width;
            gpuHeight_ = frame.height;
            logVerbose("h264: GPU pipeline active, %ux%u NV12 on the capture device\n", frame.width, frame.height);
        } else {
            gpuFailed_ = true;
            logVerbose("h264: GPU pipeline unavailable (%s), converting on the CPU\n", gpuError.c_str());
        }
    }
    logVerbose("h264: %ux%u @%u fps via %s (hardware=%d gpu=%d)\n", frame.width, frame.height, fps,
               encoder_->name().c_str(), encoder_->isHardware() ? 1 : 0, converter_ && converter_->ready() ? 1 : 0);
    return true;
}

bool H264Step::takeKeyFrameRequest(bool justInitialised, const CapturedFrame& frame) {
    // An encoder initialised for this very frame starts with a key frame anyway.
    if (!session_.control.keyFrameRequested.exchange(false) || justInitialised || encoder_->forceKeyFrame())
        return true;
    logVerbose("h264: the encoder cannot force a key frame, re-initialising it\n");
    return initialise(frame);
}

void H264Step::takeBitrateChange() {
    SessionControl& control = session_.control;
    if (!control.settingsChanged.exchange(false))
        return;
    const uint32_t bitrate = bitrateFor(encoderWidth_, encoderHeight_, control.maxFps, control.quality);
    if (bitrate == encoder_->bitrate())
        return;
    const bool taken = encoder_->setBitrate(bitrate);
    if (taken)
        logVerbose("h264: bitrate now %u bps\n", bitrate);
    else
        logVerbose("h264: encoder refused a bitrate change to %u\n", bitrate);
}

bool H264Step::encode(const CapturedFrame& frame, int64_t time, std::vector<EncodedSample>& samples) {
    std::string error;
    // A rotated texture is in the display's native orientation while the frame's size and pixels are turned
    // to the desktop's: the converter cannot take it, so such a frame counts as one without a texture here.
    const bool usableTexture = frame.texture && frame.textureRotation == Rotation::Identity;
    const bool gpuReady = converter_ && converter_->ready();
    if (gpuReady && usableTexture && gpuWidth_ == frame.width && gpuHeight_ == frame.height &&
        encoder_->acceptsTextures())
        return encodeOnGpu(frame, time, samples);
    if (encoder_->acceptsTextures() && !forceSoftware_) {
        // This encoder is never given system-memory pixels; the next frame starts a software one.
        forceSoftware_ = true;
        initialiseAgain();
        logLine(
            "h264: %s expects textures and the GPU path is unavailable (gpu_ready=%d texture=%d size=%ux%u/%ux%u); "
            "re-initialising with software H.264 rather than feeding it system memory, which this encoder does not "
            "survive\n",
            encoder_->name().c_str(), gpuReady ? 1 : 0, usableTexture ? 1 : 0, gpuWidth_, gpuHeight_, frame.width,
            frame.height);
        return false;
    }
    if (!frame.pixels)
        return false;
    if (!encoder_->encodeFrame(frame.pixels, frame.stride, time, samples, error)) {
        if (encoder_->lastFault() == VideoFault::Stopped) {
            encoderStopped(error);
            return false;
        }
        logVerbose("h264 encode failed: %s\n", error.c_str());
        return false;
    }
    return true;
}

bool H264Step::encodeOnGpu(const CapturedFrame& frame, int64_t time, std::vector<EncodedSample>& samples) {
    // The ring texture the conversion would write may still be queued in the encoder: writing it would change
    // a frame it has not encoded yet. Such a frame is not converted; like one dropped for want of credit, it
    // counts as a frame the encoder gave nothing for.
    if (!encoder_->admitTexture(converter_->nextTexture()))
        return true;
    std::string error;
    void* nv12 = converter_->convert(frame.texture, error);
    if (!nv12) {
        if (converter_->lastFault() != VideoFault::Frame) {
            turnGpuPathOff(error);
            return false;
        }
        // The desktop image changed size before the output said so: this frame is lost, the GPU path is fine.
        initialiseAgain();
        logVerbose("h264: frame dropped (%s), re-initialising\n", error.c_str());
        return false;
    }
    if (encoder_->encodeTexture(nv12, time, samples, error))
        return true;
    if (encoder_->lastFault() == VideoFault::Stopped)
        encoderStopped(error);
    else
        turnGpuPathOff(error);
    return false;
}

void H264Step::turnGpuPathOff(const std::string& error) {
    gpuFailed_ = true;
    converter_->reset();
    gpuWidth_ = gpuHeight_ = 0;
    logVerbose("h264: GPU path failed (%s), reverting to the CPU path\n", error.c_str());
}

void H264Step::encoderStopped(const std::string& error) {
    forceSoftware_ = true;
    initialiseAgain();
    logLine("h264: %s stopped (%s); re-initialising with software H.264\n", encoder_->name().c_str(), error.c_str());
}

void H264Step::watchHardwareOutput(const std::vector<EncodedSample>& samples) {
    if (!samples.empty()) {
        emptyOutputs_ = 0;
        return;
    }
    if (!encoder_->isHardware() || forceSoftware_)
        return;
    if (++emptyOutputs_ < kMaxEmptyOutputs)
        return;
    forceSoftware_ = true;
    initialiseAgain();
    logLine("h264: hardware encoder produced nothing for %d frames, falling back to software\n", emptyOutputs_);
}

void H264Step::release() {
    if (converter_)
        converter_->reset();
    if (encoder_)
        encoder_->reset();
}
