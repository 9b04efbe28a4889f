#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/capture.h"
#include "session/pointer_message.h"
#include "session/session_context.h"

// Tells the technician where the captured display's pointer is and what it looks like, from what the capture
// knows of it (Capture::pointer): a PointerPosition when the position, the visibility, the shape or the
// display changed, at most once per frame interval of the stream's maxFps (1 to 60; 0 and more than 60 count
// as 60), and before it a PointerShape when the shape is new to this stream. Shapes are known by their content:
// each gets an id the first time it is seen, and one seen again (the arrow after the I-beam) keeps its id and
// is not sent again. The kShapeCacheSize shapes last worn are kept; an older one that comes back gets a new id
// and is sent again (a viewer keeps at least twice as many). A StartStream (the viewer may be a new one) and a
// change of display send the shape and the position again.
//
// A change that the pacing holds back goes out on a later turn. A failed send ends the session, as a failed
// Frame does (the receive thread's flag). Used on the session loop's thread only; the session and the capture
// are borrowed for the reporter's life.
class PointerReporter {
  public:
    static constexpr size_t kShapeCacheSize = 32;
    static constexpr uint32_t kMaxPositionsPerSecond = 60;

    PointerReporter(SessionContext& session, Capture& capture);
    PointerReporter(const PointerReporter&) = delete;
    PointerReporter& operator=(const PointerReporter&) = delete;

    // One step of a streaming turn, after the capture step.
    void report();

  private:
    struct CachedShape {
        uint64_t hash = 0;
        uint32_t id = 0;
        bool sent = false;      // the viewer of this stream has it
        uint64_t lastWorn = 0;  // when a position wearing it was last sent; 0: never
        PointerShape shape;
    };

    // The id of `shape`, from the cache or new.
    uint32_t idOf(const PointerShape& shape);
    CachedShape* cached(uint32_t id);
    int64_t interval() const;

    SessionContext& session_;
    Capture& capture_;
    std::vector<CachedShape> shapes_;
    uint32_t nextId_ = 1;
    uint64_t wornCount_ = 0;
    // The capture's pointer as last looked at: its object and shape serial, and the id of that shape.
    const PointerState* source_ = nullptr;
    uint64_t sourceSerial_ = 0;
    uint32_t shapeId_ = 0;
    // The display the last position was about.
    bool displayKnown_ = false;
    uint32_t displayIndex_ = 0;
    uint32_t displayWidth_ = 0;
    uint32_t displayHeight_ = 0;
    bool positionSent_ = false;  // lastSent_ is what the viewer of this stream has
    PointerPosition lastSent_;
    int64_t lastSentAt_ = 0;
};
