#include "session/session_loop.h"

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "capture/tiling.h"
#include "session/frame_message.h"
#include "base/log_line.h"
#include "session/message_type.h"
#include "session/receive_loop.h"

namespace {

constexpr int kAcquireWaitMs = 100;
constexpr int64_t kIdleSleepMs = 20;
constexpr int64_t kLayoutPollMs = 1000;
constexpr size_t kMaxTilesPerFrame = 64;
constexpr int kJpegFormat = 2;

}  // namespace

SessionLoop::SessionLoop(tova::Transport& transport,
                         SessionControl& control,
                         SessionArgs args,
                         SessionPlatform platform)
    : transport_(transport),
      control_(control),
      args_(std::move(args)),
      clock_(platform.clock),
      system_(platform.system),
      clipboard_(platform.clipboard),
      hooks_(platform.hooks),
      displays_(platform.displays),
      capture_(std::move(platform.capture)),
      jpeg_(std::move(platform.jpeg)),
      h264_(std::move(platform.h264)),
      nv12_(std::move(platform.nv12)),
      gdi_(std::move(platform.gdi)),
      injector_(std::make_unique<InputInjector>(platform.inputSink)),
      indicator_(std::move(platform.indicator)) {}

SessionLoop::~SessionLoop() {
    if (receiveThread_.joinable()) {
        transport_.close();
        receiveThread_.join();
    }
}

void SessionLoop::sendStatus(StatusFormat format, const std::string& message) {
    std::string ignored;
    (void)transport_.send(toByte(MessageType::Status), statusJson(format, message), ignored);
}

void SessionLoop::targetCapturedOutput() {
    if (!capture_ || !capture_->initialized())
        return;
    const OutputInfo output = capture_->output();
    injector_->setTarget({output.left, output.top, output.width, output.height});
}

int64_t SessionLoop::layoutSignature() {
    // Widened to 64 bits before the shifts, computed unsigned so that negative metrics shift cleanly.
    const auto monitors = static_cast<uint64_t>(static_cast<int64_t>(system_->monitorCount()));
    const auto width = static_cast<uint64_t>(static_cast<int64_t>(system_->virtualScreenWidth()));
    const auto height = static_cast<uint64_t>(static_cast<int64_t>(system_->virtualScreenHeight()));
    return static_cast<int64_t>((((monitors << 24) ^ width) << 24) ^ height);
}

void SessionLoop::run() {
    startUp();
    while (!control_.receiveEnded) {
        if (!turn())
            break;
    }
    finish();
}

void SessionLoop::startUp() {
    const int64_t openStart = clock_->nowMs();
    const bool opened = capture_ && capture_->open(0, error_);
    const int64_t openEnd = clock_->nowMs();
    if (opened) {
        announceDisplays();
        const OutputInfo output = capture_->output();
        logLine("capture pre-warmed in %lld ms, %ux%u on %s (luid %llX)\n", static_cast<long long>(openEnd - openStart),
                output.width, output.height,
                output.adapterName.empty() ? "(unnamed adapter)" : output.adapterName.c_str(),
                static_cast<unsigned long long>(output.adapterLuid));
        std::fflush(stdout);
    } else {
        sendStatus(StatusFormat::CaptureInit, error_);
        logLine("capture init failed: %s\n", error_.c_str());
        std::fflush(stdout);
        captureFailed_ = true;
        captureLossReported_ = true;
    }

    std::string stepError;
    if (!jpeg_ || !jpeg_->init(stepError)) {
        if (args_.verbose)
            logLine("encoder init failed: %s\n", stepError.c_str());
        sendStatus(StatusFormat::EncoderInit, stepError);
    }

    stepError.clear();
    if (!injector_->start(stepError)) {
        if (args_.verbose)
            logLine("input: %s\n", stepError.c_str());
        sendStatus(StatusFormat::InputInit, stepError);
    }
    if (opened)
        targetCapturedOutput();

    try {
        receiveThread_ = std::thread(receiveLoop, std::ref(transport_), std::ref(control_), std::ref(*injector_));
    } catch (const std::exception& e) {
        // Without a reader nothing can arrive; the session ends at once.
        logLine("could not start the receive thread: %s\n", e.what());
        std::fflush(stdout);
        control_.receiveEnded = true;
    }

    layoutSignature_ = layoutSignature();
    lastLayoutPollAt_ = clock_->nowMs();
    lastProgressAt_ = lastLayoutPollAt_;
    if (args_.timeLimitSeconds > 0) {
        hasDeadline_ = true;
        deadline_ = lastLayoutPollAt_ + static_cast<int64_t>(args_.timeLimitSeconds) * 1000;
    }
}

bool SessionLoop::turn() {
    if (hasDeadline_ && clock_->nowMs() >= deadline_)
        return false;

    if (control_.pingPending.exchange(false)) {
        std::string sendError;
        if (!transport_.send(toByte(MessageType::Pong), std::string(), sendError))
            return false;
    }

    if (control_.displaySwitchRequested.exchange(false) && capture_ && capture_->initialized()) {
        const uint32_t wanted = control_.monitorId;
        if (wanted != capture_->displayIndex()) {
            std::string switchError;
            if (capture_->switchDisplay(wanted, switchError)) {
                if (args_.verbose)
                    logLine("switched to display %u\n", wanted);
                targetCapturedOutput();
                control_.primePending = true;
                h264Ready_ = false;
                refreshLayout();
            } else {
                if (args_.verbose)
                    logLine("switch to display %u failed: %s\n", wanted, switchError.c_str());
                sendStatus(StatusFormat::MonitorSwitch, switchError);
                control_.monitorId = capture_->displayIndex();
                refreshLayout();
            }
        }
    }

    const int64_t pollNow = clock_->nowMs();
    if (pollNow - lastLayoutPollAt_ > kLayoutPollMs) {
        lastLayoutPollAt_ = pollNow;
        const int64_t signature = layoutSignature();
        if (signature != layoutSignature_) {
            layoutSignature_ = signature;
            if (args_.verbose)
                logLine("display layout changed\n");
            refreshLayout();
            targetCapturedOutput();
            control_.primePending = true;
            h264Ready_ = false;
        }
    }

    if (control_.streaming && control_.indicatorRequested.exchange(false)) {
        std::string name;
        {
            std::lock_guard lock(control_.controlLock);
            name = control_.technicianName;
        }
        std::string indicatorError;
        if (!indicator_ || !indicator_->start(name, indicatorError)) {
            if (args_.verbose)
                logLine("indicator: %s\n", indicatorError.c_str());
            sendStatus(StatusFormat::Indicator, indicatorError);
        } else if (args_.verbose) {
            logLine("indicator: requested for %s\n", name.empty() ? "<unnamed>" : name.c_str());
        }
    }

    if (control_.clipboardSetPending.exchange(false)) {
        std::string text;
        {
            std::lock_guard lock(control_.clipboardLock);
            text.swap(control_.pendingClipboard);
        }
        std::string clipError;
        if (!clipboard_->write(text, clipError)) {
            if (args_.verbose)
                logLine("clipboard write failed: %s\n", clipError.c_str());
            sendStatus(StatusFormat::ClipboardWrite, clipError);
        } else if (args_.verbose) {
            logLine("clipboard: wrote %zu bytes\n", text.size());
        }
    }

    if (control_.clipboardGetRequested.exchange(false)) {
        std::string text;
        std::string clipError;
        if (!clipboard_->read(text, clipError)) {
            if (args_.verbose)
                logLine("clipboard read failed: %s\n", clipError.c_str());
            sendStatus(StatusFormat::ClipboardRead, clipError);
        } else {
            if (args_.verbose)
                logLine("clipboard: read %zu bytes\n", text.size());
            std::string sendError;
            if (!transport_.sendBytes(toByte(MessageType::ClipboardText), reinterpret_cast<const uint8_t*>(text.data()),
                                      text.size(), sendError))
                return false;
        }
    }

    const bool streaming = control_.streaming;
    if (streaming != powerHeld_) {
        system_->setDisplayRequired(streaming);
        powerHeld_ = streaming;
        if (args_.verbose) {
            logLine("power: display request %s\n", streaming ? "held" : "released");
            std::fflush(stdout);
        }
    }

    if (!streaming) {
        clock_->sleepMs(kIdleSleepMs);
        return true;
    }

    const uint32_t maxFps = control_.maxFps;
    if (maxFps >= 1 && maxFps <= 59) {
        const int64_t interval = 1000 / maxFps;
        const int64_t elapsed = clock_->nowMs() - lastFrameAt_;
        if (elapsed < interval)
            clock_->sleepMs(interval - elapsed);
    }

    if (captureFailed_ || !capture_ || !capture_->initialized())
        return captureRetry();

    CapturedFrame frame;
    const AcquireResult result = capture_->acquire(kAcquireWaitMs, hooks_->wantPixels(*this), frame, error_);
    if (stallWatch(result, frame))
        return true;

    switch (result) {
        case AcquireResult::Timeout:
            primeFrame();
            break;
        case AcquireResult::NeedsRebuild:
            if (args_.verbose)
                logLine("rebuild: %s\n", error_.c_str());
            if (!recoverCapture("access lost"))
                captureFailed_ = true;
            break;
        case AcquireResult::Fatal:
            return false;
        case AcquireResult::Ok:
            if (frame.pointerOnly || (!frame.pixels && !frame.texture)) {
                capture_->releaseFrame();
                primeFrame();
                break;
            }
            ++frameNumber_;
            lastFrameAt_ = clock_->nowMs();
            if (control_.codec == 3 && hooks_->h264Step(*this, frame))
                break;
            jpegStep(frame);
            break;
    }
    return true;
}

void SessionLoop::jpegStep(CapturedFrame& frame) {
    if (!frame.pixels || !jpeg_) {
        capture_->releaseFrame();
        return;
    }
    const Rect bounds{0, 0, static_cast<int32_t>(frame.width), static_cast<int32_t>(frame.height)};
    const uint8_t quality = static_cast<uint8_t>(control_.quality & 0xFF);
    EncodedTile tile;
    for (const Rect& rect : tileDirtyRects(frame.dirty, bounds, kMaxTilesPerFrame)) {
        if (!jpeg_->encode(frame.pixels, frame.stride, frame.height, rect, kJpegFormat, quality, tile, error_)) {
            if (args_.verbose)
                logLine("encode: %s\n", error_.c_str());
            continue;
        }
        std::string sendError;
        if (!sendFrame(transport_, 0, static_cast<uint8_t>(FrameCodec::Jpeg), frame.fullFrame ? 1 : 0,
                       static_cast<uint16_t>(frame.width), static_cast<uint16_t>(frame.height), frameNumber_,
                       static_cast<uint64_t>(clock_->nowMs()), tile, sendError)) {
            control_.receiveEnded = true;
            break;
        }
        ++tilesSent_;
        bytesSent_ += static_cast<int64_t>(tile.bytes.size());
    }
    capture_->releaseFrame();
}

void SessionLoop::finish() {
    if (powerHeld_) {
        system_->setDisplayRequired(false);
        powerHeld_ = false;
    }
    if (indicator_)
        indicator_->markDisconnected();
    injector_->stop();
    transport_.close();
    if (receiveThread_.joinable())
        receiveThread_.join();
    // Everything holding COM interfaces goes before COM is uninitialised on this thread.
    nv12_.reset();
    h264_.reset();
    jpeg_.reset();
    if (capture_)
        capture_->close();
    capture_.reset();
    if (args_.comInitialized)
        system_->uninitializeCom();
    if (indicator_)
        indicator_->waitForExit();
    if (args_.verbose) {
        logLine("%s done: %lld tiles, %lld bytes, %llu input events, indicator=%s\n", args_.buildLabel.c_str(),
                static_cast<long long>(tilesSent_), static_cast<long long>(bytesSent_),
                static_cast<unsigned long long>(injector_->injectedCount()),
                indicator_ && indicator_->everShown() ? "shown" : "NEVER SHOWN");
    }
    indicator_.reset();
    injector_.reset();
    gdi_.reset();
}

void runSession(tova::Transport& transport, SessionControl& control, SessionArgs args, SessionPlatform platform) {
    SessionLoop loop(transport, control, std::move(args), std::move(platform));
    loop.run();
}
