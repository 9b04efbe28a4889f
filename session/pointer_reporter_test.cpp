// The pointer reporter over a fake capture, transport and clock: what goes out when, the pacing at each maxFps,
// shapes sent once per stream and known again by their content, the resends of a new stream and a new display,
// the cache's bound, and failed sends.

#include "session/pointer_reporter.h"

#include <gtest/gtest.h>

#include "session/message_type.h"
#include "testing/fake_cursor_source.h"
#include "testing/fake_session_platform.h"
#include "testing/fake_transport.h"

namespace {

constexpr uint8_t kPosition = toByte(MessageType::PointerPosition);
constexpr uint8_t kShape = toByte(MessageType::PointerShape);

uint32_t get(const std::string& s, size_t at, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

PointerPosition parsePosition(const std::string& p) {
    using O = PointerPositionOffset;
    PointerPosition out;
    if (p.size() != kPointerPositionSize) {
        ADD_FAILURE() << "a position of " << p.size() << " bytes";
        return out;
    }
    out.visible = (p[O::kFlags] & kPointerVisible) != 0;
    out.frameWidth = static_cast<uint16_t>(get(p, O::kFrameWidth, 2));
    out.frameHeight = static_cast<uint16_t>(get(p, O::kFrameHeight, 2));
    out.frameNumber = get(p, O::kFrameNumber, 4);
    out.timeMs = (static_cast<uint64_t>(get(p, O::kTime, 4)) << 32) | get(p, O::kTime + 4, 4);
    out.x = static_cast<uint16_t>(get(p, O::kX, 2));
    out.y = static_cast<uint16_t>(get(p, O::kY, 2));
    out.shapeId = get(p, O::kShapeId, 4);
    return out;
}

struct SentShape {
    uint32_t id;
    PointerShape shape;
};

SentShape parseShape(const std::string& p) {
    using O = PointerShapeOffset;
    if (p.size() < kPointerShapeHeaderSize) {
        ADD_FAILURE() << "a shape of " << p.size() << " bytes";
        return {};
    }
    SentShape out{get(p, O::kId, 4), {}};
    out.shape.width = get(p, O::kWidth, 2);
    out.shape.height = get(p, O::kHeight, 2);
    out.shape.hotspotX = get(p, O::kHotspotX, 2);
    out.shape.hotspotY = get(p, O::kHotspotY, 2);
    out.shape.pixels.assign(p.begin() + O::kPixels, p.end());
    return out;
}

struct Fixture {
    Fixture() {
        capture.seesPointer = true;
        std::string error;
        (void)capture.open(0, error);
        capture.outputs.push_back(fakeOutput(1920, 0, 1280, 720));
        capture.outputs.push_back(fakeOutput(-1920, 0, 1920, 1080));  // of display 0's size
    }

    EventLog log;
    FakeClock clock;
    FakeTransport transport;
    SessionControl control;
    SessionArgs args;
    SessionContext session{transport, control, clock, args, {}};
    FakeCapture capture{log, clock};
    PointerReporter reporter{session, capture};
    uint64_t serial = 0;

    // The capture now sees the pointer at (x, y) wearing `shape` (a new serial when the shape is another).
    void show(int32_t x, int32_t y, const PointerShape& shape) {
        PointerState& p = capture.pointerState;
        if (p.shape != shape || p.shapeSerial == 0) {
            p.shape = shape;
            p.shapeSerial = ++serial;
        }
        p.visible = true;
        p.x = x;
        p.y = y;
    }
    std::vector<PointerPosition> positions() const {
        std::vector<PointerPosition> out;
        for (const auto& m : transport.sentOfType(kPosition))
            out.push_back(parsePosition(m.payload));
        return out;
    }
    std::vector<SentShape> shapes() const {
        std::vector<SentShape> out;
        for (const auto& m : transport.sentOfType(kShape))
            out.push_back(parseShape(m.payload));
        return out;
    }
    std::vector<uint8_t> types() const {
        std::vector<uint8_t> out;
        for (const auto& m : transport.sent())
            out.push_back(m.type);
        return out;
    }
    // Reports once a frame interval later than the last report could have sent.
    void reportLater(int64_t ms = 1000) {
        clock.advance(ms);
        reporter.report();
    }
};

const PointerShape kArrow = solidShape(12, 19, 0, 0, 0x11);
const PointerShape kBeam = solidShape(9, 16, 4, 8, 0x22);

TEST(PointerReporter, TheShapeGoesFirstThenThePositionThenNothingWhileNothingChanges) {
    Fixture f;
    f.session.counters.frameNumber = 42;
    f.show(100, 200, kArrow);
    f.reporter.report();
    EXPECT_EQ(f.types(), (std::vector<uint8_t>{kShape, kPosition}));
    ASSERT_EQ(f.shapes().size(), 1u);
    EXPECT_EQ(f.shapes()[0].id, 1u);
    EXPECT_EQ(f.shapes()[0].shape, kArrow);
    const PointerPosition expected{true, 1920, 1080, 42, static_cast<uint64_t>(f.clock.nowMs()), 100, 200, 1};
    EXPECT_EQ(f.positions(), std::vector<PointerPosition>{expected});

    for (int i = 0; i < 5; ++i)
        f.reportLater();
    EXPECT_EQ(f.transport.sent().size(), 2u) << "an unchanged pointer is not sent again";

    f.show(101, 200, kArrow);
    f.reportLater();
    EXPECT_EQ(f.types(), (std::vector<uint8_t>{kShape, kPosition, kPosition})) << "a move sends no shape";
    EXPECT_EQ(f.positions().back().x, 101);
    EXPECT_EQ(f.positions().back().timeMs, static_cast<uint64_t>(f.clock.nowMs()));
}

TEST(PointerReporter, PositionsArePacedToTheStreamsFrameRate) {
    struct Case {
        uint32_t maxFps;
        int64_t interval;
    } cases[] = {{1, 1000}, {10, 100}, {30, 33}, {59, 16}, {60, 16}, {0, 16}, {61, 16}, {1000, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxFps);
        Fixture f;
        f.control.maxFps = c.maxFps;
        f.show(0, 0, kArrow);
        f.reporter.report();
        ASSERT_EQ(f.positions().size(), 1u);
        // Moving every millisecond: held back until the interval has passed, then the latest position goes.
        for (int64_t t = 1; t < c.interval; ++t) {
            f.show(static_cast<int32_t>(t), 0, kArrow);
            f.reportLater(1);
        }
        EXPECT_EQ(f.positions().size(), 1u);
        f.clock.advance(1);
        f.reporter.report();
        ASSERT_EQ(f.positions().size(), 2u);
        EXPECT_EQ(f.positions()[1].x, c.interval - 1) << "the latest position, not the first held back";
    }
}

TEST(PointerReporter, AShapeSeenBeforeKeepsItsIdAndIsNotSentAgain) {
    Fixture f;
    f.show(10, 10, kArrow);
    f.reporter.report();
    f.show(10, 10, kBeam);
    f.reportLater();
    f.show(10, 10, kArrow);
    f.reportLater();
    // The same arrow read again (a new serial, the same pixels).
    f.capture.pointerState.shapeSerial = ++f.serial;
    f.capture.pointerState.x = 11;
    f.reportLater();
    ASSERT_EQ(f.shapes().size(), 2u);
    EXPECT_EQ(f.shapes()[0].id, 1u);
    EXPECT_EQ(f.shapes()[0].shape, kArrow);
    EXPECT_EQ(f.shapes()[1].id, 2u);
    EXPECT_EQ(f.shapes()[1].shape, kBeam);
    std::vector<uint32_t> worn;
    for (const PointerPosition& p : f.positions())
        worn.push_back(p.shapeId);
    EXPECT_EQ(worn, (std::vector<uint32_t>{1, 2, 1, 1}));
    EXPECT_EQ(f.types(), (std::vector<uint8_t>{kShape, kPosition, kShape, kPosition, kPosition, kPosition}));

    // A shape that differs only by its hotspot is another shape.
    PointerShape moved = kArrow;
    moved.hotspotX = 1;
    f.show(11, 10, moved);
    f.reportLater();
    ASSERT_EQ(f.shapes().size(), 3u);
    EXPECT_EQ(f.shapes()[2].id, 3u);
}

TEST(PointerReporter, ANewStreamSendsTheShapeAndPositionAgain) {
    Fixture f;
    f.show(10, 10, kArrow);
    f.reporter.report();
    f.show(10, 10, kBeam);
    f.reportLater();
    f.control.pointerResendRequested = true;
    f.reportLater(1);  // also inside the pacing interval: a new viewer waits for nothing
    EXPECT_FALSE(f.control.pointerResendRequested) << "the request is taken";
    ASSERT_EQ(f.shapes().size(), 3u);
    EXPECT_EQ(f.shapes()[2].id, 2u) << "the shape worn now, with its id";
    EXPECT_EQ(f.positions().size(), 3u);
    // The arrow the new viewer never got goes again when it is worn again.
    f.show(10, 10, kArrow);
    f.reportLater();
    ASSERT_EQ(f.shapes().size(), 4u);
    EXPECT_EQ(f.shapes()[3].id, 1u);
    f.reportLater();
    EXPECT_EQ(f.shapes().size(), 4u);
}

TEST(PointerReporter, AnotherDisplaySendsTheShapeAndPositionAgainWithItsSize) {
    Fixture f;
    f.show(10, 10, kArrow);
    f.reporter.report();
    std::string error;
    ASSERT_TRUE(f.capture.switchDisplay(1, error));
    f.reportLater(1);
    ASSERT_EQ(f.shapes().size(), 2u);
    ASSERT_EQ(f.positions().size(), 2u);
    EXPECT_EQ(f.positions()[1].frameWidth, 1280);
    EXPECT_EQ(f.positions()[1].frameHeight, 720);
    // Another display of the first one's size is another display too.
    ASSERT_TRUE(f.capture.switchDisplay(0, error));
    f.reportLater();
    ASSERT_TRUE(f.capture.switchDisplay(2, error));
    f.reportLater();
    EXPECT_EQ(f.shapes().size(), 4u);
    EXPECT_EQ(f.positions().size(), 4u);
}

TEST(PointerReporter, HiddenOrShapelessPointersAreSentAsHidden) {
    struct Case {
        const char* what;
        bool visible;
        bool withShape;
        bool initialized;
    } cases[] = {
        {"hidden", false, true, true},
        {"no shape known", true, false, true},
        {"capture closed", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        if (c.withShape)
            f.show(10, 20, kArrow);
        f.capture.pointerState.visible = c.visible;
        f.capture.pointerState.x = 10;
        if (!c.initialized)
            f.capture.close();
        f.reporter.report();
        EXPECT_TRUE(f.shapes().empty()) << "no shape for a pointer the viewer does not draw";
        EXPECT_EQ(
            f.positions(),
            (std::vector<PointerPosition>{{false, 1920, 1080, 0, static_cast<uint64_t>(f.clock.nowMs()), 0, 0, 0}}));
        f.reportLater();
        EXPECT_EQ(f.positions().size(), 1u) << "still hidden: nothing more";
    }
    // Shown, then hidden: one position each.
    Fixture f;
    f.show(10, 20, kArrow);
    f.reporter.report();
    f.capture.pointerState.visible = false;
    f.reportLater();
    f.reportLater();
    ASSERT_EQ(f.positions().size(), 2u);
    EXPECT_FALSE(f.positions()[1].visible);
    f.capture.pointerState.visible = true;
    f.reportLater();
    EXPECT_EQ(f.types(), (std::vector<uint8_t>{kShape, kPosition, kPosition, kPosition}))
        << "shown again: the viewer still has the shape";
}

TEST(PointerReporter, ACaptureThatDoesNotSeeThePointerSendsNothing) {
    Fixture f;
    f.capture.seesPointer = false;
    f.control.pointerResendRequested = true;
    f.reporter.report();
    f.reportLater();
    EXPECT_TRUE(f.transport.sent().empty());
}

TEST(PointerReporter, CoordinatesStayOnTheDisplay) {
    struct Case {
        int32_t x, y;
        uint16_t sentX, sentY;
    } cases[] = {{0, 0, 0, 0}, {1919, 1079, 1919, 1079}, {5000, -3, 1919, 0}, {-1, 70000, 0, 1079}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        Fixture f;
        f.show(c.x, c.y, kArrow);
        f.reporter.report();
        ASSERT_EQ(f.positions().size(), 1u);
        EXPECT_EQ(f.positions()[0].x, c.sentX);
        EXPECT_EQ(f.positions()[0].y, c.sentY);
    }
}

TEST(PointerReporter, TheCacheKeepsTheShapesWornLastAndGivesAReturningOldOneANewId) {
    Fixture f;
    std::vector<PointerShape> many;
    for (size_t i = 0; i < PointerReporter::kShapeCacheSize + 1; ++i)
        many.push_back(solidShape(4, 4, 0, 0, static_cast<uint8_t>(i + 1)));
    // Shape 0 is worn first and once; shapes 1.. each after it; shape 1 is worn again before the last comes.
    for (size_t i = 0; i < PointerReporter::kShapeCacheSize; ++i) {
        f.show(static_cast<int32_t>(i), 0, many[i]);
        f.reportLater();
    }
    f.show(0, 0, many[1]);
    f.reportLater();
    f.show(0, 0, many[PointerReporter::kShapeCacheSize]);  // a new one: the cache is full
    f.reportLater();
    const size_t sent = f.shapes().size();
    EXPECT_EQ(sent, PointerReporter::kShapeCacheSize + 1);
    f.show(0, 0, many[1]);
    f.reportLater();
    EXPECT_EQ(f.shapes().size(), sent) << "worn lately: still cached";
    EXPECT_EQ(f.positions().back().shapeId, 2u);
    f.show(0, 0, many[0]);
    f.reportLater();
    ASSERT_EQ(f.shapes().size(), sent + 1) << "worn longest ago: it had left the cache";
    EXPECT_EQ(f.shapes().back().id, PointerReporter::kShapeCacheSize + 2) << "a new id, never an old one";
    EXPECT_EQ(f.shapes().back().shape, many[0]);
}

TEST(PointerReporter, ASightingThatWasNotSentDoesNotKeepAShapeCached) {
    // The cache is full of worn shapes, the first worn longest ago. It is seen again for a moment, within the
    // pacing interval, and never sent: the viewer's order has it oldest still, so it is the one that goes.
    Fixture f;
    f.control.maxFps = 1;
    std::vector<PointerShape> many;
    for (size_t i = 0; i < PointerReporter::kShapeCacheSize + 1; ++i)
        many.push_back(solidShape(4, 4, 0, 0, static_cast<uint8_t>(i + 1)));
    for (size_t i = 0; i < PointerReporter::kShapeCacheSize; ++i) {
        f.show(0, static_cast<int32_t>(i), many[i]);
        f.reportLater();
    }
    const size_t positions = f.positions().size();
    f.show(0, PointerReporter::kShapeCacheSize - 1, many[0]);
    f.reportLater(1);
    f.show(0, PointerReporter::kShapeCacheSize - 1, many[PointerReporter::kShapeCacheSize - 1]);
    f.reportLater();
    EXPECT_EQ(f.positions().size(), positions) << "the sighting was never sent";
    f.show(0, 0, many[PointerReporter::kShapeCacheSize]);  // a new one: one has to go
    f.reportLater();
    const size_t shapes = f.shapes().size();
    f.show(0, 1, many[1]);
    f.reportLater();
    EXPECT_EQ(f.shapes().size(), shapes) << "the second stays";
    f.show(0, 2, many[0]);
    f.reportLater();
    EXPECT_EQ(f.shapes().size(), shapes + 1) << "the first went";
}

TEST(PointerReporter, AShapeSeenButNeverSentLeavesTheCacheFirst) {
    Fixture f;
    f.control.maxFps = 1;
    f.show(0, 0, kArrow);
    f.reporter.report();
    // Many shapes flash by within one pacing interval: none of them is sent; the arrow, worn, stays cached.
    for (size_t i = 0; i < 2 * PointerReporter::kShapeCacheSize; ++i) {
        f.show(0, 0, solidShape(4, 4, 0, 0, static_cast<uint8_t>(i + 1)));
        f.reportLater(1);
    }
    f.show(0, 0, kArrow);
    f.reportLater(1000);
    EXPECT_EQ(f.shapes().size(), 1u);
    ASSERT_EQ(f.positions().size(), 1u) << "back to the arrow where the viewer last saw it: nothing to send";
}

TEST(PointerReporter, AFailedSendEndsTheSession) {
    for (uint8_t type : {kShape, kPosition}) {
        SCOPED_TRACE(int(type));
        Fixture f;
        f.transport.failSendsOfType(type, 0, "send failed (0x00002efe)");
        f.show(10, 10, kArrow);
        f.reporter.report();
        EXPECT_TRUE(f.control.receiveEnded);
        EXPECT_TRUE(f.positions().empty());
    }
}

}  // namespace
