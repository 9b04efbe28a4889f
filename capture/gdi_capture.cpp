#include "capture/gdi_capture.h"

#include <algorithm>
#include <cstring>
#include <utility>

GdiCapture::GdiCapture(ScreenGrab& grab,
                       OutputLocator locate,
                       BoundsReader readBounds,
                       Clock& clock,
                       CursorSource* cursor)
    : grab_(grab), locate_(std::move(locate)), readBounds_(std::move(readBounds)), clock_(clock), cursor_(cursor) {}

bool GdiCapture::open(uint32_t displayIndex, std::string& error) {
    OutputInfo output;
    if (!locate_(displayIndex, output, error))
        return false;
    if (output.width == 0 || output.height == 0) {
        error = "gdi: zero-sized display";
        return false;
    }
    // The recheck compares the reader's bounds with its own from now, not with the locator's description, so
    // that two sources that disagree slightly cannot ask for a reopen every second.
    Rect bounds;
    if (!readBounds_(output, bounds, error))
        return false;
    // One grab proves the display can be read. Where it cannot (a secure desktop, a locked session) an open
    // that succeeded anyway would fail at the first acquire, and the caller's rebuild would open it again on
    // the next turn, with no pause between: a failed grab here lets the caller's paced retry take over.
    const uint8_t* pixels = nullptr;
    uint32_t stride = 0;
    ++grabs_;
    if (!grab_.grab(output, output.width, output.height, GrabUse::Stream, pixels, stride, error))
        return false;
    bounds_ = bounds;
    output_ = std::move(output);
    displayIndex_ = displayIndex;
    open_ = true;
    fullFrame_ = true;
    previous_.clear();
    nextGrabAt_ = 0;
    idleInterval_ = kIdleGrabMinMs;
    lastRecheckAt_ = clock_.nowMs();
    forgetPointer();
    return true;
}

bool GdiCapture::reopen(std::string& error) {
    close();
    return open(displayIndex_, error);
}

bool GdiCapture::switchDisplay(uint32_t displayIndex, std::string& error) {
    // open changes nothing when it fails.
    return open(displayIndex, error);
}

void GdiCapture::close() {
    open_ = false;
    forgetPointer();
    previous_.clear();
    previous_.shrink_to_fit();
    grab_.release();
}

bool GdiCapture::grabOnce(CapturedFrame& frame, AcquireResult& result, std::string& error) {
    const uint8_t* pixels = nullptr;
    uint32_t stride = 0;
    ++grabs_;
    const int64_t grabStart = clock_.nowUs();
    const bool grabbed = grab_.grab(output_, output_.width, output_.height, GrabUse::Stream, pixels, stride, error);
    const int64_t grabEnd = clock_.nowUs();
    grabUs_ += grabEnd - grabStart;
    if (!grabbed) {
        result = AcquireResult::NeedsRebuild;
        return false;
    }
    const uint32_t width = output_.width;
    const uint32_t height = output_.height;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::vector<Rect> changed;
    const bool whole = fullFrame_ || previous_.size() != rowBytes * height;
    if (!whole) {
        diff_.diff({previous_.data(), static_cast<uint32_t>(rowBytes)}, {pixels, stride}, width, height, changed);
        if (changed.empty()) {
            diffUs_ += clock_.nowUs() - grabEnd;
            result = AcquireResult::Timeout;
            return false;
        }
    }
    if (whole) {
        previous_.resize(rowBytes * height);
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(previous_.data() + y * rowBytes, pixels + static_cast<size_t>(y) * stride, rowBytes);
    } else {
        // Outside the changed cells the two grabs already agree in blue, green and red, all that the comparison
        // looks at, so only those cells are kept anew: a small change costs a small copy, not the whole
        // display's.
        for (const Rect& r : changed) {
            const size_t left = static_cast<size_t>(r.left) * 4;
            const size_t bytes = static_cast<size_t>(r.right - r.left) * 4;
            for (int32_t y = r.top; y < r.bottom; ++y)
                std::memcpy(previous_.data() + static_cast<size_t>(y) * rowBytes + left,
                            pixels + static_cast<size_t>(y) * stride + left, bytes);
        }
    }
    diffUs_ += clock_.nowUs() - grabEnd;

    frame = CapturedFrame{};
    frame.width = width;
    frame.height = height;
    frame.pixels = pixels;
    frame.stride = stride;
    frame.fullFrame = whole;
    frame.accumulatedFrames = 1;
    frame.grabUs = grabUs_;
    frame.diffUs = diffUs_;
    if (whole)
        frame.dirty.assign(1, Rect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)});
    else
        frame.dirty = std::move(changed);
    fullFrame_ = false;
    return true;
}

void GdiCapture::forgetPointer() {
    // The shape stays until the next one is read; the position belongs to the display that was open.
    pointer_.visible = false;
    shapeCursor_ = 0;
}

bool GdiCapture::pollPointer() {
    if (!cursor_)
        return false;
    CursorSample sample;
    bool visible = false;
    int32_t x = 0;
    int32_t y = 0;
    if (cursor_->sample(sample) && sample.showing && sample.cursor != 0) {
        // Computed in 64 bits: the pointer may be anywhere on the virtual desktop.
        const int64_t dx = static_cast<int64_t>(sample.x) - output_.left;
        const int64_t dy = static_cast<int64_t>(sample.y) - output_.top;
        if (dx >= 0 && dx < output_.width && dy >= 0 && dy < output_.height) {
            visible = true;
            x = static_cast<int32_t>(dx);
            y = static_cast<int32_t>(dy);
        }
    }
    bool changed = visible != pointer_.visible || (visible && (x != pointer_.x || y != pointer_.y));
    if (visible && sample.cursor != shapeCursor_) {
        // Read once per cursor: a picture costs GetIconInfo and two GetDIBits, a poll one GetCursorInfo.
        shapeCursor_ = sample.cursor;
        PointerShape shape;
        if (!cursor_->shape(sample.cursor, shape))
            shape = PointerShape{};
        pointer_.shape = std::move(shape);
        pointer_.shapeSerial = pointer_.shape.empty() ? 0 : nextShapeSerial_++;
        changed = true;
    }
    pointer_.visible = visible;
    if (visible) {
        pointer_.x = x;
        pointer_.y = y;
    }
    return changed;
}

bool GdiCapture::waitWatchingPointer(int64_t until) {
    if (!cursor_) {
        const int64_t now = clock_.nowMs();
        if (until > now)
            clock_.sleepMs(until - now);
        return false;
    }
    for (;;) {
        const int64_t now = clock_.nowMs();
        if (now >= until)
            return false;
        clock_.sleepMs(std::min(kPointerPollMs, until - now));
        if (pollPointer())
            return true;
    }
}

AcquireResult GdiCapture::pointerOnlyFrame(CapturedFrame& frame) const {
    frame = CapturedFrame{};
    frame.width = output_.width;
    frame.height = output_.height;
    frame.pointerOnly = true;
    return AcquireResult::Ok;
}

AcquireResult GdiCapture::acquireFrame(int timeoutMs, bool, CapturedFrame& frame, std::string& error) {
    if (!open_) {
        error = "capture is not initialised";
        return AcquireResult::Fatal;
    }
    int64_t now = clock_.nowMs();
    if (now - lastRecheckAt_ >= kRecheckMs) {
        lastRecheckAt_ = now;
        Rect bounds;
        std::string boundsError;
        if (!readBounds_(output_, bounds, boundsError)) {
            error = boundsError;
            return AcquireResult::NeedsRebuild;
        }
        if (bounds != bounds_) {
            error = "gdi: the display's position or size changed";
            return AcquireResult::NeedsRebuild;
        }
    }
    const int64_t deadline = now + std::max(timeoutMs, 0);
    grabUs_ = diffUs_ = 0;
    bool pointerChanged = pollPointer();
    for (;;) {
        if (now < nextGrabAt_) {
            if (pointerChanged)
                return pointerOnlyFrame(frame);
            const bool grabAfterDeadline = nextGrabAt_ > deadline;
            if (waitWatchingPointer(grabAfterDeadline ? deadline : nextGrabAt_))
                return pointerOnlyFrame(frame);
            if (grabAfterDeadline)
                return AcquireResult::Timeout;
        }
        AcquireResult result = AcquireResult::Ok;
        const bool ready = grabOnce(frame, result, error);
        now = clock_.nowMs();
        if (ready) {
            // A changing screen is grabbed again at once; the caller's pacing sets the rate.
            idleInterval_ = kIdleGrabMinMs;
            nextGrabAt_ = now;
            return AcquireResult::Ok;
        }
        if (result != AcquireResult::Timeout)
            return result;
        nextGrabAt_ = now + idleInterval_;
        idleInterval_ = std::min(idleInterval_ * 2, kIdleGrabMaxMs);
        if (now >= deadline)
            return AcquireResult::Timeout;
    }
}
