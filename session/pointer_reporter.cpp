#include "session/pointer_reporter.h"

#include <algorithm>
#include <string>

namespace {

// FNV-1a over everything that makes two shapes the same; equal hashes are confirmed by comparing the shapes.
uint64_t hashOf(const PointerShape& shape) {
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto mix = [&hash](uint8_t byte) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    };
    for (uint32_t value : {shape.width, shape.height, shape.hotspotX, shape.hotspotY})
        for (int shift = 0; shift < 32; shift += 8)
            mix(static_cast<uint8_t>(value >> shift));
    for (uint8_t byte : shape.pixels)
        mix(byte);
    return hash;
}

bool samePlace(const PointerPosition& a, const PointerPosition& b) {
    return a.visible == b.visible && a.frameWidth == b.frameWidth && a.frameHeight == b.frameHeight && a.x == b.x &&
           a.y == b.y && a.shapeId == b.shapeId;
}

uint16_t clampedCoordinate(int32_t value, uint32_t side) {
    const int64_t last = side > 0 ? static_cast<int64_t>(side) - 1 : 0;
    return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, last));
}

}  // namespace

PointerReporter::PointerReporter(SessionContext& session, Capture& capture) : session_(session), capture_(capture) {}

int64_t PointerReporter::interval() const {
    const uint32_t maxFps = session_.control.maxFps;
    const uint32_t rate = maxFps >= 1 && maxFps <= kMaxPositionsPerSecond ? maxFps : kMaxPositionsPerSecond;
    return 1000 / rate;
}

PointerReporter::CachedShape* PointerReporter::cached(uint32_t id) {
    for (CachedShape& entry : shapes_)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

uint32_t PointerReporter::idOf(const PointerShape& shape) {
    const uint64_t hash = hashOf(shape);
    for (const CachedShape& entry : shapes_)
        if (entry.hash == hash && entry.shape == shape)
            return entry.id;
    if (shapes_.size() >= kShapeCacheSize) {
        // The one worn longest ago goes. Recency counts sent positions only, as the viewer's does, so a shape
        // this cache still counts as sent is one the viewer still keeps.
        const auto oldest = std::min_element(shapes_.begin(), shapes_.end(),
                                             [](const auto& a, const auto& b) { return a.lastWorn < b.lastWorn; });
        shapes_.erase(oldest);
    }
    // Ids are never reused within a session, so a viewer cannot mistake an old shape for a new one.
    shapes_.push_back(CachedShape{hash, nextId_++, false, 0, shape});
    return shapes_.back().id;
}

void PointerReporter::report() {
    if (session_.control.pointerResendRequested.exchange(false)) {
        // A new stream; its viewer may have none of the shapes.
        for (CachedShape& entry : shapes_)
            entry.sent = false;
        positionSent_ = false;
    }
    const PointerState* state = capture_.pointer();
    if (!state)
        return;
    if (state != source_ || state->shapeSerial != sourceSerial_) {
        source_ = state;
        sourceSerial_ = state->shapeSerial;
        shapeId_ = state->shapeSerial == 0 || state->shape.empty() ? 0 : idOf(state->shape);
    }

    const OutputInfo output = capture_.output();
    const uint32_t display = capture_.displayIndex();
    if (!displayKnown_ || display != displayIndex_ || output.width != displayWidth_ ||
        output.height != displayHeight_) {
        // Another picture: its shape and position go again, whatever the viewer had.
        displayKnown_ = true;
        displayIndex_ = display;
        displayWidth_ = output.width;
        displayHeight_ = output.height;
        positionSent_ = false;
        if (CachedShape* current = cached(shapeId_))
            current->sent = false;
    }

    PointerPosition next;
    next.frameWidth = static_cast<uint16_t>(output.width);
    next.frameHeight = static_cast<uint16_t>(output.height);
    next.visible = state->visible && shapeId_ != 0 && capture_.initialized();
    if (next.visible) {
        next.x = clampedCoordinate(state->x, output.width);
        next.y = clampedCoordinate(state->y, output.height);
        next.shapeId = shapeId_;
    }
    CachedShape* shape = next.visible ? cached(shapeId_) : nullptr;
    const bool shapeDue = shape && !shape->sent;
    if (positionSent_ && !shapeDue && samePlace(next, lastSent_))
        return;
    const int64_t now = session_.clock.nowMs();
    if (positionSent_ && now - lastSentAt_ < interval())
        return;

    std::string error;
    if (shapeDue) {
        if (!sendPointerShape(session_.transport, shape->id, shape->shape, error)) {
            session_.control.receiveEnded = true;
            return;
        }
        shape->sent = true;
    }
    next.frameNumber = session_.counters.frameNumber;
    next.timeMs = static_cast<uint64_t>(now);
    if (!sendPointerPosition(session_.transport, next, error)) {
        session_.control.receiveEnded = true;
        return;
    }
    if (shape)
        shape->lastWorn = ++wornCount_;
    lastSent_ = next;
    positionSent_ = true;
    lastSentAt_ = now;
}
