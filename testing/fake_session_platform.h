#pragma once

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/display_source.h"
#include "capture/screen_grab.h"
#include "clipboard/clipboard.h"
#include "encode/tile_encoder.h"
#include "encode/video_encoder.h"
#include "indicator/indicator.h"
#include "session/system_services.h"
#include "testing/fake_clock.h"

// The order in which the fakes below were called, as short words ("capture.close", "com.uninit", ...). Safe
// from any thread: the receive and input threads add to it too.
struct EventLog {
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    size_t count(const std::string& event) const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& e : events_)
            n += e == event;
        return n;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// An output of the fake adapter "Fake Adapter" (LUID 0x1A2B).
inline OutputInfo fakeOutput(int32_t left, int32_t top, uint32_t width, uint32_t height) {
    OutputInfo output;
    output.left = left;
    output.top = top;
    output.width = width;
    output.height = height;
    output.adapterName = "Fake Adapter";
    output.adapterLuid = 0x1A2B;
    output.attached = true;
    return output;
}

// A capture whose acquire results are scripted. Each acquire advances the clock by `acquireCostMs`. It counts
// what a lease must get right: every Ok acquire given back once, no acquire and no change of the capture (open,
// reopen, retry, switch, close) while a frame is held.
class FakeCapture : public RetryableCapture {
  public:
    FakeCapture(EventLog& log, FakeClock& clock) : log_(log), clock_(clock) {}

    bool open(uint32_t display, std::string& error) override {
        log_.add("capture.open");
        noteChange();
        return openDisplay(display, error);
    }
    // Fails and succeeds as open does, logged apart so that tests tell a cheap retry from an open.
    bool retryOpen(uint32_t display, std::string& error) override {
        log_.add("capture.retry");
        noteChange();
        retryDisplays.push_back(display);
        clock_.advance(retryCostMs);
        return openDisplay(display, error);
    }
    bool reopen(std::string& error) override {
        log_.add("capture.reopen");
        noteChange();
        ++reopens;
        if (!reopenResults.empty()) {
            const bool ok = reopenResults.front();
            if (reopenResults.size() > 1)
                reopenResults.pop_front();
            if (!ok) {
                error = reopenError;
                failure_ = reopenFailureCode;
                initialized_ = false;
                return false;
            }
        }
        initialized_ = true;
        return true;
    }
    int32_t openFailure() const override { return failure_; }
    bool initialized() const override { return initialized_; }
    uint32_t displayIndex() const override { return display_; }
    OutputInfo output() const override { return outputs.at(display_); }
    AcquireResult acquireFrame(int timeoutMs, bool wantPixels, CapturedFrame& frame, std::string& error) override {
        ++acquires;
        acquiresWhileHeld += held ? 1 : 0;
        lastWantPixels = wantPixels;
        lastTimeout = timeoutMs;
        clock_.advance(acquireCostMs);
        if (!script.empty()) {
            Step step = script.front();
            if (script.size() > 1 || !repeatLast)
                script.pop_front();
            if (step.result != AcquireResult::Ok) {
                error = step.error;
                return step.result;
            }
            frame = step.frame;
        } else {
            frame = contentFrame();
        }
        // Like desktop duplication, a frame with a texture carries pixels only when they were asked for.
        if (frame.pixels == nullptr && !frame.pointerOnly && withPixels && (frame.texture == nullptr || wantPixels))
            frame.pixels = pixels_.data();
        held = true;
        ++okAcquires;
        return AcquireResult::Ok;
    }
    void releaseFrame() override {
        releasesWithoutHold += held ? 0 : 1;
        held = false;
        ++releases;
    }
    bool switchDisplay(uint32_t display, std::string& error) override {
        log_.add("capture.switch");
        noteChange();
        if (!openError.empty()) {
            // Like the duplication: nothing opens, neither the new display nor the old.
            error = openError;
            failure_ = openFailureCode;
            initialized_ = false;
            return false;
        }
        if (display >= outputs.size()) {
            error = "display " + std::to_string(display) + " does not exist";
            return false;
        }
        display_ = display;
        initialized_ = true;
        return true;
    }
    void close() override {
        log_.add("capture.close");
        noteChange();
        initialized_ = false;
    }
    GpuDevice gpuDevice() const override { return gpu; }
    const PointerState* pointer() const override { return seesPointer ? &pointerState : nullptr; }

    // The pixels of every frame that carries the capture's own.
    const uint8_t* framePixels() const { return pixels_.data(); }

    // A frame of the current output with one dirty rectangle.
    CapturedFrame contentFrame() const {
        CapturedFrame f;
        f.width = outputs.at(display_).width;
        f.height = outputs.at(display_).height;
        f.stride = f.width * 4;
        f.dirty = {Rect{0, 0, 64, 64}};
        f.texture = texture;
        f.textureRotation = textureRotation;
        return f;
    }

    struct Step {
        AcquireResult result = AcquireResult::Ok;
        CapturedFrame frame;
        std::string error;
    };
    std::deque<Step> script;  // empty: every acquire has content
    bool repeatLast = true;   // the last step repeats
    bool withPixels = true;
    std::string openError;
    int32_t openFailureCode = 0;     // the HRESULT of a failed open, retryOpen or switch
    std::deque<bool> reopenResults;  // empty: reopens succeed; the last entry repeats
    std::string reopenError = "DuplicateOutput: E_ACCESSDENIED";
    int32_t reopenFailureCode = 0;  // the HRESULT of a failed reopen
    int reopens = 0;
    std::vector<uint32_t> retryDisplays;  // the display of each retryOpen, in order
    int64_t retryCostMs = 0;
    std::vector<OutputInfo> outputs{fakeOutput(0, 0, 1920, 1080)};
    int64_t acquireCostMs = 5;
    void* texture = nullptr;  // the texture of every content frame; null: frames without one
    Rotation textureRotation = Rotation::Identity;
    GpuDevice gpu;  // what gpuDevice() lends
    // What pointer() answers while `seesPointer`; a test changes it as the capture would in acquire.
    bool seesPointer = false;
    PointerState pointerState;
    int acquires = 0;
    int okAcquires = 0;  // acquires that held a frame
    int releases = 0;
    bool held = false;
    int acquiresWhileHeld = 0;    // acquires made while the frame of the one before was still held
    int releasesWithoutHold = 0;  // releases with no frame held: a second release of one frame
    int changesWhileHeld = 0;     // opens, reopens, retries, switches and closes while a frame was held
    bool lastWantPixels = true;
    int lastTimeout = 0;

  private:
    void noteChange() { changesWhileHeld += held ? 1 : 0; }
    // What open and retryOpen share: `openError` fails them, else the capture serves `display`.
    bool openDisplay(uint32_t display, std::string& error) {
        if (!openError.empty()) {
            error = openError;
            failure_ = openFailureCode;
            return false;
        }
        initialized_ = true;
        display_ = display;
        return true;
    }

    EventLog& log_;
    FakeClock& clock_;
    int32_t failure_ = 0;
    bool initialized_ = false;
    uint32_t display_ = 0;
    std::vector<uint8_t> pixels_ = std::vector<uint8_t>(16, 0x80);
};

// A tile encoder whose tiles are `tileBytes` bytes of 0xD8. With a clock, each encode takes `encodeCostMs` of
// it (only on the thread that owns the clock).
class FakeTileEncoder : public TileEncoder {
  public:
    explicit FakeTileEncoder(EventLog& log, FakeClock* clock = nullptr) : log_(log), clock_(clock) {}
    bool init(std::string& error) override {
        if (!initError.empty()) {
            error = initError;
            return false;
        }
        return true;
    }
    bool encode(const uint8_t* pixels,
                uint32_t stride,
                uint32_t frameHeight,
                const Rect& rect,
                int format,
                uint8_t quality,
                EncodedTile& tile,
                std::string& error) override {
        ++encodes;
        if (duringEncode)
            duringEncode(pixels);
        if (clock_ && encodeCostMs > 0)
            clock_->advance(encodeCostMs);
        lastPixels = pixels;
        lastStride = stride;
        lastFrameHeight = frameHeight;
        lastRect = rect;
        lastFormat = format;
        lastQuality = quality;
        if (failEncodes) {
            error = "encode failed";
            return false;
        }
        tile.rect = rect;
        tile.bytes.assign(tileBytes, 0xD8);
        return true;
    }
    void release() override { log_.add("jpeg.release"); }
    std::string initError;
    bool failEncodes = false;
    std::function<void(const uint8_t* pixels)> duringEncode;  // called in every encode, with what it reads
    size_t tileBytes = 100;
    int64_t encodeCostMs = 0;
    int encodes = 0;
    const uint8_t* lastPixels = nullptr;
    uint32_t lastStride = 0;
    uint32_t lastFrameHeight = 0;
    Rect lastRect;
    int lastFormat = 0;
    int lastQuality = -1;

  private:
    EventLog& log_;
    FakeClock* clock_;
};

// An H.264 encoder whose outcomes are scripted and whose calls are recorded. By default no encoder is
// available (init fails as on a machine without one); a test makes a hardware and/or a software encoder
// available. init gives the hardware one when hardware is allowed and available, else the software one, and
// refuses odd sizes as the real encoder does.
//
// Like a hardware encoder it may hold the textures it was given: with `holdsTextures` N, the last N textures fed
// are busy and admitTexture refuses them. stopAtCall makes the encoder stop (as after an error event) at an
// encode call or a collectPending; from then on every such call fails with `stopError` and lastFault Stopped.
class FakeVideoEncoder : public VideoEncoder {
  public:
    explicit FakeVideoEncoder(EventLog& log) : log_(log) {}

    struct InitCall {
        uint32_t width, height, fps, bitrate;
        bool allowHardware;
        void* device;  // the shared device offered before this init
    };
    struct EncodeCall {
        bool texture;       // encodeTexture (else encodeFrame)
        const void* input;  // the pixels or the NV12 texture
        uint32_t stride;
        int64_t time;
        bool hardware;  // fed to the hardware encoder
    };

    void setSharedDevice(void* device) override { sharedDevice = device; }
    bool init(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate, bool allowHardware, std::string& error)
        override {
        reset();
        inits.push_back({width, height, fps, bitrate, allowHardware, sharedDevice});
        if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) {
            error =
                std::to_string(width) + "x" + std::to_string(height) + " cannot be NV12: both dimensions must be even";
            return false;
        }
        if (!initErrors.empty()) {
            const std::string scripted = initErrors.front();
            initErrors.pop_front();
            if (!scripted.empty()) {
                error = scripted;
                return false;
            }
        }
        if (allowHardware && hardwareAvailable) {
            hardware_ = true;
            accepts_ = hardwareAcceptsTextures;
            name_ = hardwareName;
        } else if (softwareAvailable) {
            name_ = softwareName;
        } else {
            error = initError;
            return false;
        }
        ready_ = true;
        bitrate_ = bitrate;
        return true;
    }
    bool setBitrate(uint32_t bitrate) override {
        bitrateCalls.push_back(bitrate);
        bool ok = ready_;
        if (!setBitrateResults.empty()) {
            ok = ok && setBitrateResults.front();
            setBitrateResults.pop_front();
        }
        if (ok)
            bitrate_ = bitrate;
        return ok;
    }
    bool forceKeyFrame() override {
        ++keyFrameForces;
        return ready_ && forceKeyFrameResult;
    }
    void reset() override {
        log_.add("h264.reset");
        ready_ = hardware_ = accepts_ = stopped_ = false;
        callsSinceInit_ = 0;
        fed_.clear();
        name_.clear();
    }
    bool acceptsTextures() const override { return accepts_; }
    bool isHardware() const override { return hardware_; }
    std::string name() const override { return name_; }
    uint32_t bitrate() const override { return bitrate_; }
    bool encodeFrame(const uint8_t* pixels,
                     uint32_t stride,
                     int64_t time,
                     std::vector<EncodedSample>& samples,
                     std::string& error) override {
        calls.push_back({false, pixels, stride, time, hardware_});
        if (duringEncode)
            duringEncode(pixels);
        if (stopsNow(error))
            return false;
        return output(encodeFrameErrors, time, samples, error);
    }
    bool encodeTexture(void* nv12Texture,
                       int64_t time,
                       std::vector<EncodedSample>& samples,
                       std::string& error) override {
        calls.push_back({true, nv12Texture, 0, time, hardware_});
        if (duringEncode)
            duringEncode(nullptr);
        if (stopsNow(error))
            return false;
        fed_.push_back(nv12Texture);
        return output(encodeTextureErrors, time, samples, error);
    }
    bool admitTexture(void* nv12Texture) override {
        admitted.push_back(nv12Texture);
        if (!holds(nv12Texture))
            return true;
        ++busyRefusals;
        return false;
    }
    bool collectPending(std::vector<EncodedSample>& samples, std::string& error) override {
        ++collects;
        if (!ready_)
            ++collectsWhileNotReady;
        if (stopsNow(error))
            return false;
        if (!pending.empty()) {
            for (const EncodedSample& sample : pending.front())
                samples.push_back(sample);
            pending.pop_front();
        }
        return true;
    }
    VideoFault lastFault() const override { return fault_; }
    // Whether one of the last `holdsTextures` textures fed is `texture`.
    bool holds(const void* texture) const {
        const size_t n = std::min(holdsTextures, fed_.size());
        return std::find(fed_.end() - static_cast<std::ptrdiff_t>(n), fed_.end(), texture) != fed_.end();
    }

    // Calls fed to the hardware (or the software) encoder.
    size_t callsTo(bool hardware) const {
        size_t n = 0;
        for (const auto& c : calls)
            n += c.hardware == hardware;
        return n;
    }

    bool hardwareAvailable = false;
    bool hardwareAcceptsTextures = false;
    bool softwareAvailable = false;
    std::string hardwareName = "Fake Hardware MFT";
    std::string softwareName = "Fake Software MFT";
    std::string initError = "no synchronous H.264 encoder MFT available";
    std::deque<std::string> initErrors;  // per init call: non-empty fails it with that text; then as above
    // Per encode call, whichever kind: the samples it outputs; when used up, the steady output of the kind.
    std::deque<std::vector<EncodedSample>> outputs;
    std::vector<EncodedSample> hardwareOutput{EncodedSample{std::vector<uint8_t>(40, 0x65), false, 0}};
    std::vector<EncodedSample> softwareOutput{EncodedSample{std::vector<uint8_t>(30, 0x41), false, 0}};
    std::deque<std::string> encodeFrameErrors;    // per call: non-empty fails it; then every call succeeds
    std::deque<std::string> encodeTextureErrors;  // the same for encodeTexture
    std::deque<bool> setBitrateResults;           // per call; then every call on a ready encoder succeeds
    bool forceKeyFrameResult = true;
    size_t holdsTextures = 0;
    // The encode or collect call (1 = the first since init) at which a hardware encoder stops; 0: never.
    int stopAtCall = 0;
    std::string stopError = "encoder event MEError failed with 0x887A0005";
    std::deque<std::vector<EncodedSample>> pending;  // per collectPending call: what it finds; then nothing
    int collects = 0;
    int collectsWhileNotReady = 0;
    int busyRefusals = 0;
    std::vector<void*> admitted;  // every texture asked about

    void* sharedDevice = nullptr;
    std::vector<InitCall> inits;
    std::vector<EncodeCall> calls;
    std::vector<uint32_t> bitrateCalls;
    int keyFrameForces = 0;
    // Called in every encodeFrame (with its pixels) and encodeTexture (with null).
    std::function<void(const uint8_t* pixels)> duringEncode;

  private:
    // Counts an encode or collect call of this encoder; true (with the stop's text) once it has stopped.
    bool stopsNow(std::string& error) {
        fault_ = VideoFault::Device;
        ++callsSinceInit_;
        if (stopAtCall > 0 && callsSinceInit_ >= stopAtCall && ready_ && hardware_)
            stopped_ = true;
        if (!stopped_)
            return false;
        error = stopError;
        fault_ = VideoFault::Stopped;
        return true;
    }
    bool output(std::deque<std::string>& errors,
                int64_t time,
                std::vector<EncodedSample>& samples,
                std::string& error) {
        if (!errors.empty()) {
            const std::string scripted = errors.front();
            errors.pop_front();
            if (!scripted.empty()) {
                error = scripted;
                return false;
            }
        }
        std::vector<EncodedSample> out = hardware_ ? hardwareOutput : softwareOutput;
        if (!outputs.empty()) {
            out = outputs.front();
            outputs.pop_front();
        }
        for (auto& sample : out) {
            sample.time = time;
            samples.push_back(sample);
        }
        return true;
    }

    EventLog& log_;
    bool ready_ = false;
    bool hardware_ = false;
    bool accepts_ = false;
    bool stopped_ = false;
    int callsSinceInit_ = 0;
    VideoFault fault_ = VideoFault::Device;
    std::vector<void*> fed_;  // textures fed since init, in order
    std::string name_;
    uint32_t bitrate_ = 0;
};

// An NV12 converter whose outcomes are scripted and whose calls are recorded. By default it cannot be built
// (no video processor); `available` makes init succeed. Like the real one it writes a ring of six NV12 textures
// in turn (their addresses are those of `ring`).
class FakeNv12Converter : public Nv12Converter {
  public:
    explicit FakeNv12Converter(EventLog& log) : log_(log) {}

    struct InitCall {
        GpuDevice device;
        uint32_t width, height, fps;
    };

    bool init(const GpuDevice& device, uint32_t width, uint32_t height, uint32_t fps, std::string& error) override {
        reset();
        inits.push_back({device, width, height, fps});
        if (!available) {
            error = initError;
            return false;
        }
        ready_ = true;
        return true;
    }
    void* convert(void* bgraTexture, std::string& error) override {
        converts.push_back(bgraTexture);
        if (duringConvert)
            duringConvert();
        fault_ = VideoFault::Device;
        if (!ready_) {
            error = "the converter is not initialised";
            return nullptr;
        }
        if (!convertErrors.empty()) {
            const std::string scripted = convertErrors.front();
            convertErrors.pop_front();
            if (!scripted.empty()) {
                error = scripted;
                if (!convertFaults.empty()) {
                    fault_ = convertFaults.front();
                    convertFaults.pop_front();
                }
                return nullptr;
            }
        }
        void* written = &ring[next_];
        next_ = (next_ + 1) % ring.size();
        if (beforeWrite)
            beforeWrite(written);
        return written;
    }
    void* nextTexture() const override { return ready_ ? const_cast<int*>(&ring[next_]) : nullptr; }
    VideoFault lastFault() const override { return fault_; }
    void reset() override {
        log_.add("nv12.reset");
        ready_ = false;
        next_ = 0;
    }
    bool ready() const override { return ready_; }

    bool available = false;
    std::string initError = "the video processor cannot output NV12";
    std::deque<std::string> convertErrors;   // per call: non-empty fails it; then every call succeeds
    std::deque<VideoFault> convertFaults;    // per failing call: its fault; Device once used up
    std::function<void(void*)> beforeWrite;  // told of each ring texture just before a conversion writes it
    std::function<void()> duringConvert;     // called in every convert, before anything else
    std::vector<InitCall> inits;
    std::vector<void*> converts;
    std::array<int, 6> ring{};  // their addresses stand for the NV12 textures that convert returns

  private:
    EventLog& log_;
    bool ready_ = false;
    VideoFault fault_ = VideoFault::Device;
    size_t next_ = 0;
};

// The primer's grab: every grab is the same grey at the size asked for.
class FakePrimerGrab : public ScreenGrab {
  public:
    explicit FakePrimerGrab(EventLog& log) : log_(log) {}
    bool grab(const OutputInfo& output,
              uint32_t width,
              uint32_t height,
              GrabUse use,
              const uint8_t*& pixels,
              uint32_t& stride,
              std::string& error) override {
        log_.add("primer.grab");
        grabs.push_back(output);
        uses.push_back(use);
        if (!grabError.empty()) {
            error = grabError;
            return false;
        }
        // The same grey every time: filled again only when the size changes (a whole 4K frame per primer
        // made the sanitizer builds' capture tests slow).
        const size_t size = static_cast<size_t>(width) * height * 4;
        if (surface_.size() != size)
            surface_.assign(size, 0x7F);
        pixels = surface_.data();
        stride = width * 4;
        return true;
    }
    void release() override { log_.add("primer.release"); }
    std::string grabError;
    std::vector<OutputInfo> grabs;
    std::vector<GrabUse> uses;  // of each grab, in order

  private:
    EventLog& log_;
    std::vector<uint8_t> surface_;
};

class FakeIndicator : public Indicator {
  public:
    explicit FakeIndicator(EventLog& log) : log_(log) {}
    bool start(const std::string& name, std::string& error) override {
        log_.add("indicator.start");
        names.push_back(name);
        if (!startError.empty()) {
            error = startError;
            return false;
        }
        shown_ = true;
        return true;
    }
    void markDisconnected() override { log_.add("indicator.disconnected"); }
    void waitForExit() override { log_.add("indicator.wait"); }
    bool everShown() const override { return shown_; }
    std::string startError;
    std::vector<std::string> names;

  private:
    EventLog& log_;
    bool shown_ = false;
};

class FakeClipboard : public Clipboard {
  public:
    bool read(std::string& out, std::string& error) override {
        if (!readError.empty()) {
            error = readError;
            return false;
        }
        out = text;
        return true;
    }
    bool write(const std::string& in, std::string& error) override {
        writes.push_back(in);
        if (!writeError.empty()) {
            error = writeError;
            return false;
        }
        text = in;
        return true;
    }
    std::string text;
    std::string readError, writeError;
    std::vector<std::string> writes;
};

class FakeSystemServices : public SystemServices {
  public:
    explicit FakeSystemServices(EventLog& log) : log_(log) {}
    int32_t monitorCount() override { return monitors; }
    int32_t virtualScreenWidth() override { return width; }
    int32_t virtualScreenHeight() override { return height; }
    void setDisplayRequired(bool required) override {
        log_.add(required ? "power.hold" : "power.release");
        power.push_back(required);
    }
    void uninitializeCom() override { log_.add("com.uninit"); }
    int32_t primaryScreenWidth() override { return primaryWidth; }
    int32_t primaryScreenHeight() override { return primaryHeight; }
    int32_t monitors = 1, width = 1920, height = 1080;
    int32_t primaryWidth = 1920, primaryHeight = 1080;
    std::vector<bool> power;

  private:
    EventLog& log_;
};

// The displays of a scripted computer.
class FakeDisplays : public DisplaySource {
  public:
    explicit FakeDisplays(EventLog& log) : log_(log) {}
    bool enumerate(std::vector<DisplayInfo>& out, std::string& error) override {
        log_.add("displays.enumerate");
        out.clear();
        if (!error_.empty()) {
            error = error_;
            return false;
        }
        out = displays;
        return !out.empty();
    }
    void fail(std::string error) { error_ = std::move(error); }
    std::vector<DisplayInfo> displays{DisplayInfo{0, "\\\\.\\DISPLAY1", 0, 0, 1920, 1080, true, true, 100}};

  private:
    EventLog& log_;
    std::string error_;
};
