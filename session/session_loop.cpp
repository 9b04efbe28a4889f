#include "session/session_loop.h"

#include <cstdio>
#include <exception>

#include "base/log_line.h"
#include "base/scheduling_point.h"
#include "base/thread_entry.h"
#include "capture/tiling.h"
#include "session/frame_message.h"
#include "session/message_type.h"
#include "session/receive_loop.h"

namespace {

constexpr int kAcquireWaitMs = 100;
constexpr int64_t kIdleSleepMs = 20;
constexpr int64_t kLayoutPollMs = 1000;
constexpr size_t kMaxTilesPerFrame = 64;

// What a frame changed, for tiles. Desktop duplication reports a window drag or a scroll as moves whose
// destination its dirty list does not cover (a client is expected to copy the moved pixels itself); the
// protocol has no move, so both ends of every move go out as tiles of the frame's own pixels.
std::vector<Rect> areasToSend(const CapturedFrame& frame) {
    std::vector<Rect> areas;
    areas.reserve(frame.dirty.size() + 2 * frame.moves.size());
    areas.insert(areas.end(), frame.dirty.begin(), frame.dirty.end());
    for (const MoveRect& move : frame.moves) {
        areas.push_back(move.destination);
        areas.push_back(move.source);
    }
    return areas;
}

}  // namespace

SessionLoop::SessionLoop(tova::Transport& transport,
                         SessionControl& control,
                         SessionArgs args,
                         const SessionPlatform& platform)
    : args_(std::move(args)),
      session_{transport, control, platform.clock, args_, {}},
      system_(platform.system),
      clipboard_(platform.clipboard),
      capture_(platform.capture),
      fallback_(platform.fallback),
      jpeg_(platform.jpeg),
      primerGrab_(platform.primerGrab),
      indicator_(platform.indicator),
      injector_(platform.inputSink),
      h264_(session_, platform.capture, platform.h264, platform.nv12),
      recovery_(session_,
                platform.capture,
                platform.displays,
                platform.primerGrab,
                platform.jpeg,
                platform.system,
                injector_,
                h264_),
      pointer_(session_, platform.capture),
      tileWorkers_(platform.tileWorkers),
      tiles_(platform.clock) {}

SessionLoop::~SessionLoop() {
    if (receiveThread_.joinable()) {
        session_.transport.close();
        receiveThread_.join();
    }
}

int64_t SessionLoop::layoutSignature() {
    // Widened to 64 bits before the shifts, computed unsigned so that negative metrics shift cleanly.
    const auto monitors = static_cast<uint64_t>(static_cast<int64_t>(system_.monitorCount()));
    const auto width = static_cast<uint64_t>(static_cast<int64_t>(system_.virtualScreenWidth()));
    const auto height = static_cast<uint64_t>(static_cast<int64_t>(system_.virtualScreenHeight()));
    return static_cast<int64_t>((((monitors << 24) ^ width) << 24) ^ height);
}

void SessionLoop::run() {
    startUp();
    while (!session_.control.receiveEnded) {
        if (!turn())
            break;
    }
    finish();
}

void SessionLoop::startUp() {
    Clock& clock = session_.clock;
    std::string error;
    const int64_t openStart = clock.nowMs();
    const bool opened = capture_.open(0, error);
    const int64_t openEnd = clock.nowMs();
    recovery_.startUp(opened);
    if (opened) {
        const OutputInfo output = capture_.output();
        logLine("capture pre-warmed in %lld ms, %ux%u on %s (luid %llX)\n", static_cast<long long>(openEnd - openStart),
                output.width, output.height,
                output.adapterName.empty() ? "(unnamed adapter)" : output.adapterName.c_str(),
                static_cast<unsigned long long>(output.adapterLuid));
    } else {
        session_.sendStatus(StatusFormat::CaptureInit, error);
        logLine("capture init failed: %s\n", error.c_str());
    }

    std::string stepError;
    if (!jpeg_.init(stepError)) {
        logVerbose("encoder init failed: %s\n", stepError.c_str());
        session_.sendStatus(StatusFormat::EncoderInit, stepError);
    }
    if (tileWorkers_ && tileWorkers_->count > 0) {
        // Without its workers the loop encodes every tile itself: slower, but the session goes on.
        stepError.clear();
        const unsigned ready = tiles_.start(*tileWorkers_, stepError);
        logVerbose("tile encoders: %u of %u ready%s%s\n", ready, tileWorkers_->count, stepError.empty() ? "" : ": ",
                   stepError.c_str());
    }

    stepError.clear();
    if (!injector_.start(stepError)) {
        logVerbose("input: %s\n", stepError.c_str());
        session_.sendStatus(StatusFormat::InputInit, stepError);
    }
    if (opened) {
        const OutputInfo output = capture_.output();
        injector_.setTarget({output.left, output.top, output.width, output.height});
    }
    reportCaptureKind();

    SessionControl& control = session_.control;
    try {
        receiveThread_ = std::thread([this, &control] {
            runThreadBody(
                "receive", [&] { receiveLoop(session_.transport, control, injector_); },
                [&] { control.receiveEnded = true; });
        });
    } catch (const std::exception& e) {
        // Without a reader nothing can arrive; the session ends at once.
        logLine("could not start the receive thread: %s\n", e.what());
        control.receiveEnded = true;
    }

    layoutSignature_ = layoutSignature();
    lastLayoutPollAt_ = clock.nowMs();
    if (args_.timeLimitSeconds > 0)
        deadline_ = lastLayoutPollAt_ + static_cast<int64_t>(args_.timeLimitSeconds) * 1000;
}

bool SessionLoop::turn() {
    schedulingPoint();
    if (deadlinePassed() || !answerPing())
        return false;
    switchDisplayIfAsked();
    pollLayout();
    schedulingPoint();
    startIndicatorIfAsked();
    reportInputNotices();
    writeClipboardIfAsked();
    if (!readClipboardIfAsked())
        return false;
    const bool streaming = session_.control.streaming;
    followPowerRequest(streaming);
    if (!streaming) {
        recovery_.pauseStallWatch();
        session_.clock.sleepMs(kIdleSleepMs);
        return true;
    }
    paceToMaxFps();
    const bool goOn = recovery_.captureDown() ? recovery_.retry() : captureAndSend();
    if (goOn) {
        reportCaptureKind();
        pointer_.report();
    }
    return goOn;
}

void SessionLoop::reportCaptureKind() {
    if (!fallback_ || !capture_.initialized())
        return;
    const CaptureKind kind = fallback_->activeKind();
    if (kind == reportedKind_)
        return;
    reportedKind_ = kind;
    if (kind == CaptureKind::Gdi) {
        const std::string reason = fallback_->fallbackReason();
        session_.sendStatus(StatusFormat::CaptureGdi, reason);
        logLine("capture: GDI, desktop duplication unavailable: %s\n", reason.c_str());
    } else {
        session_.sendStatus(StatusFormat::CaptureDuplication, {});
        logLine("capture: desktop duplication again\n");
    }
    // Another surface: the injector's target, a primer and a new H.264 encoder.
    recovery_.surfaceChanged();
}

bool SessionLoop::deadlinePassed() {
    return deadline_ != 0 && session_.clock.nowMs() >= deadline_;
}

bool SessionLoop::answerPing() {
    if (!session_.control.pingPending.exchange(false))
        return true;
    std::string sendError;
    return session_.transport.send(toByte(MessageType::Pong), std::string(), sendError);
}

void SessionLoop::switchDisplayIfAsked() {
    SessionControl& control = session_.control;
    if (!control.displaySwitchRequested.exchange(false) || !capture_.initialized())
        return;
    const uint32_t wanted = control.monitorId;
    if (wanted == capture_.displayIndex())
        return;
    std::string switchError;
    if (capture_.switchDisplay(wanted, switchError)) {
        logVerbose("switched to display %u\n", wanted);
        recovery_.surfaceChanged();
    } else {
        logVerbose("switch to display %u failed: %s\n", wanted, switchError.c_str());
        session_.sendStatus(StatusFormat::MonitorSwitch, switchError);
        control.monitorId = capture_.displayIndex();
    }
    recovery_.refreshLayout();
}

void SessionLoop::pollLayout() {
    const int64_t now = session_.clock.nowMs();
    if (now - lastLayoutPollAt_ <= kLayoutPollMs)
        return;
    lastLayoutPollAt_ = now;
    const int64_t signature = layoutSignature();
    if (signature == layoutSignature_)
        return;
    layoutSignature_ = signature;
    logVerbose("display layout changed\n");
    recovery_.refreshLayout();
    recovery_.surfaceChanged();
}

void SessionLoop::startIndicatorIfAsked() {
    SessionControl& control = session_.control;
    if (!control.streaming || !control.indicatorRequested.exchange(false))
        return;
    std::string name;
    {
        std::lock_guard lock(control.controlLock);
        name = control.technicianName;
    }
    std::string indicatorError;
    if (!indicator_.start(name, indicatorError)) {
        logVerbose("indicator: %s\n", indicatorError.c_str());
        session_.sendStatus(StatusFormat::Indicator, indicatorError);
    } else {
        logVerbose("indicator: requested for %s\n", name.empty() ? "<unnamed>" : name.c_str());
    }
}

void SessionLoop::reportInputNotices() {
    // The input thread only queues them: every message but the window's own leaves from this thread.
    injector_.takeNotices(inputNotices_);
    for (const std::string& notice : inputNotices_) {
        logVerbose("input: %s\n", notice.c_str());
        session_.sendStatus(StatusFormat::InputElevated, notice);
    }
    inputNotices_.clear();
}

void SessionLoop::writeClipboardIfAsked() {
    SessionControl& control = session_.control;
    if (!control.clipboardSetPending.exchange(false))
        return;
    std::string text;
    {
        std::lock_guard lock(control.clipboardLock);
        text.swap(control.pendingClipboard);
    }
    std::string clipError;
    if (!clipboard_.write(text, clipError)) {
        logVerbose("clipboard write failed: %s\n", clipError.c_str());
        session_.sendStatus(StatusFormat::ClipboardWrite, clipError);
    } else {
        logVerbose("clipboard: wrote %zu bytes\n", text.size());
    }
}

bool SessionLoop::readClipboardIfAsked() {
    if (!session_.control.clipboardGetRequested.exchange(false))
        return true;
    std::string text;
    std::string clipError;
    if (!clipboard_.read(text, clipError)) {
        logVerbose("clipboard read failed: %s\n", clipError.c_str());
        session_.sendStatus(StatusFormat::ClipboardRead, clipError);
        return true;
    }
    logVerbose("clipboard: read %zu bytes\n", text.size());
    std::string sendError;
    return session_.transport.sendBytes(toByte(MessageType::ClipboardText),
                                        reinterpret_cast<const uint8_t*>(text.data()), text.size(), sendError);
}

void SessionLoop::followPowerRequest(bool streaming) {
    if (streaming == powerHeld_)
        return;
    system_.setDisplayRequired(streaming);
    powerHeld_ = streaming;
    logVerbose("power: display request %s\n", streaming ? "held" : "released");
}

void SessionLoop::paceToMaxFps() {
    const uint32_t maxFps = session_.control.maxFps;
    if (maxFps < 1 || maxFps > 59)
        return;
    const int64_t interval = 1000 / maxFps;
    const int64_t elapsed = session_.clock.nowMs() - lastFrameAt_;
    if (elapsed < interval)
        session_.clock.sleepMs(interval - elapsed);
}

bool SessionLoop::captureAndSend() {
    std::string error;
    {
        // The frame is held until this scope ends, whichever step took it and however that step ended: the
        // tile encoders have finished with its pixels, the H.264 encoder with its texture.
        FrameLease lease = capture_.acquire(kAcquireWaitMs, h264_.wantPixels(), error);
        if (recovery_.stallWatch(lease))
            return true;
        switch (lease.result()) {
            case AcquireResult::Timeout:
                break;
            case AcquireResult::NeedsRebuild:
                return recovery_.accessLost(error);
            case AcquireResult::Fatal:
                return false;
            case AcquireResult::Ok:
                if (!hasContent(lease.frame()))
                    break;
                sendContent(lease.frame());
                return true;
        }
    }
    // Nothing new on the screen (the frame of a pointer-only change given back first).
    h264_.collectPending();
    recovery_.primeFrame();
    return true;
}

bool SessionLoop::hasContent(const CapturedFrame& frame) {
    return !frame.pointerOnly && (frame.pixels || frame.texture);
}

void SessionLoop::sendContent(const CapturedFrame& frame) {
    ++session_.counters.frameNumber;
    lastFrameAt_ = session_.clock.nowMs();
    if (session_.control.codec == codecNumber(FrameCodec::H264) && h264_.handle(frame))
        return;
    sendTiles(frame);
}

void SessionLoop::sendTiles(const CapturedFrame& frame) {
    if (!frame.pixels)
        return;
    StreamCounters& counters = session_.counters;
    Clock& clock = session_.clock;
    const Rect bounds{0, 0, static_cast<int32_t>(frame.width), static_cast<int32_t>(frame.height)};
    const TileSource source{frame.pixels, frame.stride, frame.height, kJpegTileFormat,
                            static_cast<uint8_t>(session_.control.quality & 0xFF)};
    const int64_t tilingStart = clock.nowUs();
    // One large change is cut into bands, so that it too is shared by the encoding threads.
    const std::vector<Rect> tiles = cutIntoBands(tileDirtyRects(areasToSend(frame), bounds, kMaxTilesPerFrame),
                                                 tiles_.threads(), kMaxTilesPerFrame);
    const int64_t encodeStart = clock.nowUs();
    int64_t sendUs = 0;
    int64_t workUs = 0;
    int64_t sent = 0;
    std::string error;
    // The tiles go out in their order as they are ready; the frame stays held until none is being encoded.
    tiles_.encodeFrame(source, tiles, jpeg_, [&](size_t, const TileResult& result) {
        workUs += result.encodeUs;
        if (!result.ok) {
            logVerbose("encode: %s\n", result.error.c_str());
            return true;
        }
        const int64_t sendBegan = clock.nowUs();
        const bool delivered = sendJpegTile(session_.transport, result.tile, frame.width, frame.height, frame.fullFrame,
                                            counters.frameNumber, static_cast<uint64_t>(clock.nowMs()), error);
        sendUs += clock.nowUs() - sendBegan;
        if (!delivered) {
            session_.control.receiveEnded = true;
            return false;
        }
        ++sent;
        ++counters.tilesSent;
        counters.bytesSent += static_cast<int64_t>(result.tile.bytes.size());
        return true;
    });
    if (verboseLogging()) {
        const int64_t encodeEnd = clock.nowUs();
        stages_.addFrame(frame.grabUs, frame.diffUs, encodeStart - tilingStart, encodeEnd - encodeStart - sendUs,
                         sendUs, workUs, sent);
        stages_.reportIfDue(clock.nowMs(), tiles_.threads());
    }
}

void SessionLoop::finish() {
    if (powerHeld_) {
        system_.setDisplayRequired(false);
        powerHeld_ = false;
    }
    indicator_.markDisconnected();
    injector_.stop();
    schedulingPoint();
    session_.transport.close();
    if (receiveThread_.joinable())
        receiveThread_.join();
    // Everything holding COM interfaces lets go of them before COM is uninitialised on this thread; the tile
    // encoders leave COM on their own threads as they end.
    tiles_.stop();
    h264_.release();
    jpeg_.release();
    capture_.close();
    if (args_.comInitialized)
        system_.uninitializeCom();
    if (args_.onSessionOver)
        args_.onSessionOver();
    indicator_.waitForExit();
    const StreamCounters& counters = session_.counters;
    logVerbose("%s done: %lld tiles, %lld bytes, %llu input events, indicator=%s\n", args_.buildLabel.c_str(),
               static_cast<long long>(counters.tilesSent), static_cast<long long>(counters.bytesSent),
               static_cast<unsigned long long>(injector_.injectedCount()),
               indicator_.everShown() ? "shown" : "NEVER SHOWN");
    primerGrab_.release();
}

void runSession(tova::Transport& transport,
                SessionControl& control,
                SessionArgs args,
                const SessionPlatform& platform) {
    SessionLoop loop(transport, control, std::move(args), platform);
    loop.run();
}
