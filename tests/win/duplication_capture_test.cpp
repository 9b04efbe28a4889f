// DuplicationCapture under Wine: a real D3D11 device, real textures, staging copies and maps, with a scripted
// duplication in place of IDXGIOutput1::DuplicateOutput (which Wine does not implement).
#include "capture/win/duplication_capture.h"

#include <d3d10.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <utility>

#include "base/error_text.h"
#include "encode/win/jpeg_tile_encoder.h"
#include "session/pointer_message.h"
#include "testing/capturing_log.h"
#include "testing/session_fixture.h"
#include "testing/win/d3d11_forwarding.h"
#include "testing/win/fake_output_duplication.h"
#include "testing/win/query_interface.h"
#include "testing/win/wic_decode.h"

using Microsoft::WRL::ComPtr;

// Readable rectangles in failure messages (found by argument-dependent lookup, so in Rect's namespace).
static void PrintTo(const Rect& r, std::ostream* os) {
    *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}
static void PrintTo(const MoveRect& m, std::ostream* os) {
    PrintTo(m.source, os);
    *os << " -> ";
    PrintTo(m.destination, os);
}

namespace {

// What DXGI itself reports for the first output. Under Xvfb this is normally 1920x1080, but the size is read
// rather than assumed: a Wine prefix whose first process ran without a display starts at 1024x768.
DXGI_OUTPUT_DESC firstOutput() {
    DXGI_OUTPUT_DESC desc{};
    ComPtr<IDXGIFactory1> factory;
    ComPtr<IDXGIAdapter1> adapter;
    ComPtr<IDXGIOutput> output;
    if (SUCCEEDED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))) && SUCCEEDED(factory->EnumAdapters1(0, &adapter)) &&
        SUCCEEDED(adapter->EnumOutputs(0, &output)))
        output->GetDesc(&desc);
    return desc;
}

Rect wholeOutput() {
    const RECT r = firstOutput().DesktopCoordinates;
    return Rect{0, 0, r.right - r.left, r.bottom - r.top};
}

// A presented frame whose desktop image has the output's own size, as a real duplication delivers it.
FakeDuplicationFrame outputFrame(std::vector<RECT> dirty = {}, std::vector<DXGI_OUTDUPL_MOVE_RECT> moves = {}) {
    const Rect whole = wholeOutput();
    return FakeDuplicationFrame::presented(static_cast<uint32_t>(whole.right), static_cast<uint32_t>(whole.bottom),
                                           std::move(dirty), std::move(moves));
}

RECT rect(LONG left, LONG top, LONG right, LONG bottom) {
    return RECT{left, top, right, bottom};
}

DXGI_OUTDUPL_MOVE_RECT move(LONG x, LONG y, RECT to) {
    DXGI_OUTDUPL_MOVE_RECT m{};
    m.SourcePoint = POINT{x, y};
    m.DestinationRect = to;
    return m;
}

// A pattern where every pixel of a 1920x1080 image differs from its row and column neighbours.
uint32_t patternPixel(uint32_t x, uint32_t y, uint32_t seed) {
    return 0xFF000000u | (((x * 2654435761u) ^ (y * 40503u) ^ seed) & 0x00FFFFFFu);
}

FakeDuplicationFrame patternFrame(uint32_t width,
                                  uint32_t height,
                                  uint32_t seed,
                                  std::vector<RECT> dirty = {},
                                  std::vector<DXGI_OUTDUPL_MOVE_RECT> moves = {}) {
    FakeDuplicationFrame frame = FakeDuplicationFrame::presented(width, height, std::move(dirty), std::move(moves));
    frame.pixels.resize(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            frame.pixels[static_cast<size_t>(y) * width + x] = patternPixel(x, y, seed);
    return frame;
}

// Display index -> (adapter ordinal, output ordinal); indexes not listed are not found.
using DisplayTable = std::map<uint32_t, std::pair<uint32_t, uint32_t>>;

DisplayResolver resolverFor(DisplayTable table) {
    return [table](uint32_t index, uint32_t& adapter, uint32_t& output, std::string& error) {
        auto it = table.find(index);
        if (it == table.end()) {
            error = "no display with index " + std::to_string(index);
            return false;
        }
        adapter = it->second.first;
        output = it->second.second;
        return true;
    };
}

// The fake is declared before the capture so that it outlives it.
struct Rig {
    explicit Rig(DisplayTable displays = {{0, {0, 0}}})
        : capture(std::make_unique<DuplicationCapture>(
              fake.factory(),
              [this,
               resolve = resolverFor(
                   std::move(displays))](uint32_t index, uint32_t& adapter, uint32_t& output, std::string& error) {
                  ++resolves;
                  return resolve(index, adapter, output, error);
              })) {}

    // Holds the frame in `lease` (the previous lease stays alive until the acquire returns, as a capture's own
    // acquire ends the previous hold) and copies it into `frame` on Ok.
    AcquireResult acquire(CapturedFrame& frame, bool wantPixels = true) {
        error = "untouched";
        lease = capture->acquire(100, wantPixels, error);
        if (lease.result() == AcquireResult::Ok)
            frame = lease.frame();
        return lease.result();
    }

    FakeOutputDuplication fake;
    int resolves = 0;  // display resolutions: one per fresh open
    std::unique_ptr<DuplicationCapture> capture;
    FrameLease lease;  // ends before the capture goes
    std::string error;
};

class DuplicationCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error = "untouched";
        ASSERT_TRUE(rig.capture->open(0, error)) << error;
        EXPECT_EQ(error, "untouched");
    }
    Rig rig;
};

TEST_F(DuplicationCaptureTest, OpenDescribesWinesOutputAndProtectsTheDevice) {
    DuplicationCapture& capture = *rig.capture;
    EXPECT_TRUE(capture.initialized());
    EXPECT_EQ(capture.displayIndex(), 0u);
    const OutputInfo info = capture.output();
    const DXGI_OUTPUT_DESC expected = firstOutput();
    const RECT& r = expected.DesktopCoordinates;
    EXPECT_EQ(info.outputName, L"\\\\.\\DISPLAY1");
    EXPECT_EQ(info.outputName, expected.DeviceName);
    EXPECT_EQ(info.left, r.left);
    EXPECT_EQ(info.top, r.top);
    EXPECT_EQ(info.width, static_cast<uint32_t>(r.right - r.left));
    EXPECT_EQ(info.height, static_cast<uint32_t>(r.bottom - r.top));
    EXPECT_GT(info.width, 0u);
    EXPECT_TRUE(info.attached);
    EXPECT_FALSE(info.adapterName.empty());

    // The duplication was made for the capture's own device, which is shared with the encoders.
    ASSERT_NE(capture.device(), nullptr);
    ASSERT_NE(capture.context(), nullptr);
    EXPECT_EQ(rig.fake.duplicateCalls, 1);
    EXPECT_EQ(rig.fake.device.Get(), capture.device());
    ComPtr<ID3D10Multithread> multithread;
    if (SUCCEEDED(capture.device()->QueryInterface(IID_PPV_ARGS(&multithread)))) {
        EXPECT_TRUE(multithread->GetMultithreadProtected());
    }
}

TEST_F(DuplicationCaptureTest, StagingCopyGivesTheDesktopPixelsRowByRow) {
    // Two frames with different images: the second reuses the staging texture and must show the new image.
    const uint32_t width = rig.capture->output().width;
    const uint32_t height = rig.capture->output().height;
    for (uint32_t seed : {0x123456u, 0xABCDEFu}) {
        rig.fake.push(patternFrame(width, height, seed, {rect(0, 0, 8, 8)}));
        CapturedFrame frame;
        ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
        ASSERT_NE(frame.pixels, nullptr);
        ASSERT_GE(frame.stride, width * 4);
        EXPECT_EQ(frame.width, width);
        EXPECT_EQ(frame.height, height);
        EXPECT_EQ(frame.texture, rig.fake.desktop.Get());
        std::vector<uint32_t> row(width);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x)
                row[x] = patternPixel(x, y, seed);
            ASSERT_EQ(std::memcmp(frame.pixels + static_cast<size_t>(y) * frame.stride, row.data(), width * 4), 0)
                << "row " << y << " seed " << std::hex << seed;
        }
        rig.lease.end();
    }
}

// The frame never reaches past the mapped surface: a desktop image smaller than the output (whose description
// gives the output's size) gives the frame the image's size, a larger one is cut to the output. All within one
// open, so the staging copy has to follow the image's size as well.
TEST_F(DuplicationCaptureTest, FrameSizeIsTheDesktopImageCutToTheOutput) {
    const uint32_t w = static_cast<uint32_t>(wholeOutput().right);
    const uint32_t h = static_cast<uint32_t>(wholeOutput().bottom);
    struct Case {
        const char* what;
        uint32_t textureWidth, textureHeight;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"half the height", w, h / 2, w, h / 2}, {"the output's size, after a smaller image", w, h, w, h},
        {"half the width", w / 2, h, w / 2, h},  {"larger than the output", w + 8, h + 3, w, h},
        {"small and odd", 37, 19, 37, 19},
    };
    uint32_t seed = 0x5150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.fake.push(patternFrame(c.textureWidth, c.textureHeight, ++seed));  // no rectangles: a full frame
        CapturedFrame frame;
        ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
        ASSERT_EQ(frame.width, c.width);
        ASSERT_EQ(frame.height, c.height);
        ASSERT_NE(frame.pixels, nullptr);
        ASSERT_GE(frame.stride, frame.width * 4);
        EXPECT_TRUE(frame.fullFrame);
        EXPECT_EQ(frame.dirty,
                  (std::vector<Rect>{{0, 0, static_cast<int32_t>(c.width), static_cast<int32_t>(c.height)}}));
        // Reads exactly what the tile encoder may read for the whole frame.
        int wrongRows = 0;
        std::vector<uint32_t> row(frame.width);
        for (uint32_t y = 0; y < frame.height; ++y) {
            for (uint32_t x = 0; x < frame.width; ++x)
                row[x] = patternPixel(x, y, seed);
            if (std::memcmp(frame.pixels + static_cast<size_t>(y) * frame.stride, row.data(), frame.width * 4) != 0)
                ++wrongRows;
        }
        EXPECT_EQ(wrongRows, 0);
        rig.lease.end();
    }
}

TEST_F(DuplicationCaptureTest, WithoutPixelsOnlyTheTextureIsHandedOut) {
    rig.fake.push(patternFrame(64, 32, 7, {rect(1, 1, 2, 2)}));
    CapturedFrame frame;
    ASSERT_EQ(rig.acquire(frame, false), AcquireResult::Ok) << rig.error;
    EXPECT_EQ(frame.pixels, nullptr);
    EXPECT_EQ(frame.stride, 0u);
    ASSERT_NE(rig.fake.desktop.Get(), nullptr);
    EXPECT_EQ(frame.texture, rig.fake.desktop.Get());
    EXPECT_EQ(rig.error, "untouched");
}

TEST_F(DuplicationCaptureTest, FullFrameIsForcedAfterEveryOpenAndWhenDxgiReportsNothing) {
    const RECT small = rect(10, 20, 30, 40);
    const Rect smallRect{10, 20, 30, 40};
    const RECT moved = rect(100, 100, 150, 120);
    struct Step {
        const char* what;
        FakeDuplicationFrame frame;
        bool reopenFirst;
        bool fullFrame;
        std::vector<Rect> dirty;
        size_t moves;
    };
    const Step steps[] = {
        {"first frame after open", outputFrame({small}), false, true, {wholeOutput()}, 0},
        {"DXGI's rectangles", FakeDuplicationFrame::presented(64, 32, {small}), false, false, {smallRect}, 0},
        {"no rectangles at all", outputFrame(), false, true, {wholeOutput()}, 0},
        {"moves only", FakeDuplicationFrame::presented(64, 32, {}, {move(0, 0, moved)}), false, false, {}, 1},
        {"first after reopen keeps moves", outputFrame({small}, {move(0, 0, moved)}), true, true, {wholeOutput()}, 1},
        {"after reopen, DXGI's again", FakeDuplicationFrame::presented(64, 32, {small}), false, false, {smallRect}, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.reopenFirst) {
            std::string error;
            ASSERT_TRUE(rig.capture->reopen(error)) << error;
        }
        rig.fake.push(step.frame);
        CapturedFrame frame;
        ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
        EXPECT_EQ(frame.fullFrame, step.fullFrame);
        EXPECT_EQ(frame.dirty, step.dirty);
        EXPECT_EQ(frame.moves.size(), step.moves);
        EXPECT_NE(frame.pixels, nullptr);
    }
}

TEST_F(DuplicationCaptureTest, MovesAndDirtyRectanglesComeFromTheMetadataInOrder) {
    rig.fake.push(FakeDuplicationFrame::presented(64, 32));  // takes the forced full frame
    FakeDuplicationFrame big =
        FakeDuplicationFrame::presented(64, 32, {rect(1, 2, 3, 4), rect(5, 6, 7, 8), rect(9, 10, 11, 12)},
                                        {move(10, 20, rect(300, 400, 350, 430)), move(-5, 0, rect(0, 0, 5, 1))});
    big.info.AccumulatedFrames = 5;
    big.info.RectsCoalesced = TRUE;
    rig.fake.push(big);
    rig.fake.push(FakeDuplicationFrame::presented(64, 32, {rect(40, 41, 42, 43)}));

    CapturedFrame frame;
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_FALSE(frame.fullFrame);
    EXPECT_EQ(frame.accumulatedFrames, 5u);
    EXPECT_TRUE(frame.rectsCoalesced);
    EXPECT_EQ(frame.dirty, (std::vector<Rect>{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}));
    // Source = DXGI's source point with the destination's size.
    EXPECT_EQ(frame.moves,
              (std::vector<MoveRect>{{{10, 20, 60, 50}, {300, 400, 350, 430}}, {{-5, 0, 0, 1}, {0, 0, 5, 1}}}));

    // The next, smaller frame replaces the lists, and the buffer offered to DXGI does not shrink.
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_EQ(frame.dirty, (std::vector<Rect>{{40, 41, 42, 43}}));
    EXPECT_TRUE(frame.moves.empty());
    EXPECT_EQ(frame.accumulatedFrames, 1u);
    EXPECT_FALSE(frame.rectsCoalesced);
    ASSERT_EQ(rig.fake.moveBufferSizes.size(), 2u);  // the first frame had no metadata to read
    EXPECT_EQ(rig.fake.moveBufferSizes[0], 2 * 24u + 3 * 16u);
    EXPECT_EQ(rig.fake.moveBufferSizes[1], 2 * 24u + 3 * 16u);
}

TEST_F(DuplicationCaptureTest, PointerOnlyFrameHasNoListsPixelsOrTextureAndKeepsTheFullFrameDue) {
    FakeDuplicationFrame pointer = FakeDuplicationFrame::pointerOnly();
    pointer.dirty = {rect(1, 1, 2, 2)};  // even if DXGI reported rectangles, they are dropped
    pointer.info.TotalMetadataBufferSize = sizeof(RECT);
    pointer.width = 64;  // and a desktop resource is not used
    pointer.height = 32;
    rig.fake.push(pointer);
    rig.fake.push(outputFrame({rect(3, 3, 4, 4)}));

    CapturedFrame frame;
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_TRUE(frame.pointerOnly);
    EXPECT_FALSE(frame.fullFrame);
    EXPECT_TRUE(frame.dirty.empty());
    EXPECT_TRUE(frame.moves.empty());
    EXPECT_EQ(frame.pixels, nullptr);
    EXPECT_EQ(frame.texture, nullptr);
    EXPECT_TRUE(rig.fake.held);  // still a held DXGI frame

    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_FALSE(frame.pointerOnly);
    EXPECT_TRUE(frame.fullFrame);
    EXPECT_EQ(frame.dirty, (std::vector<Rect>{wholeOutput()}));
    EXPECT_EQ(rig.fake.refusedAcquires, 0);
}

// A monochrome pointer of 16 x 16 in DXGI's layout (pitch 4, the AND rows then the XOR rows, 32 rows in all):
// transparent but for a white pixel at (2, 3) and an inverting one at (2, 4).
std::vector<uint8_t> monochromePointer() {
    std::vector<uint8_t> bytes(4 * 32, 0x00);
    for (size_t row = 0; row < 16; ++row)
        std::memset(bytes.data() + row * 4, 0xFF, 4);  // AND: leave the screen
    bytes[3 * 4] &= static_cast<uint8_t>(~0x20);       // (2, 3): AND 0 XOR 1, white
    bytes[(16 + 3) * 4] |= 0x20;
    bytes[(16 + 4) * 4] |= 0x20;  // (2, 4): AND 1 XOR 1, inverts
    return bytes;
}

// 0xAARRGGBB; 0xDEADBEEF for a pixel the shape does not have (a failing test must not read past it).
uint32_t shapePixel(const PointerShape& shape, uint32_t x, uint32_t y) {
    const size_t at = (static_cast<size_t>(y) * shape.width + x) * 4;
    if (x >= shape.width || y >= shape.height || at + 4 > shape.pixels.size())
        return 0xDEADBEEF;
    uint32_t v = 0;
    std::memcpy(&v, shape.pixels.data() + at, 4);
    return v;
}

TEST_F(DuplicationCaptureTest, ThePointerFollowsMouseUpdatesWithItsShapeAndHotspot) {
    const PointerState* pointer = rig.capture->pointer();
    ASSERT_NE(pointer, nullptr);
    EXPECT_FALSE(pointer->visible);
    EXPECT_EQ(pointer->shapeSerial, 0u);

    // A new monochrome shape, its top left corner at (100, 200): the hotspot (5, 7) is at (105, 207).
    FakeDuplicationFrame first = FakeDuplicationFrame::pointerOnly();
    first.withPointer({100, 200})
        .withShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 16, 32, 4, {5, 7}, monochromePointer());
    rig.fake.push(first);
    CapturedFrame frame;
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_TRUE(frame.pointerOnly);
    EXPECT_TRUE(pointer->visible);
    EXPECT_EQ(pointer->x, 105);
    EXPECT_EQ(pointer->y, 207);
    EXPECT_EQ(pointer->shape.width, 16u);
    EXPECT_EQ(pointer->shape.height, 16u) << "a monochrome shape's height counts both masks";
    EXPECT_EQ(pointer->shape.hotspotX, 5u);
    EXPECT_EQ(pointer->shape.hotspotY, 7u);
    EXPECT_EQ(shapePixel(pointer->shape, 2, 3), 0xFFFFFFFFu);
    EXPECT_EQ(shapePixel(pointer->shape, 2, 4), 0xFF000000u) << "an inversion is drawn black";
    EXPECT_EQ(shapePixel(pointer->shape, 2, 5), 0xFFFFFFFFu) << "with a white edge";
    EXPECT_EQ(shapePixel(pointer->shape, 9, 9), 0u);
    const uint64_t serial = pointer->shapeSerial;
    EXPECT_NE(serial, 0u);
    EXPECT_EQ(rig.fake.shapeBufferSizes, (std::vector<UINT>{4 * 32}));

    // A picture without a mouse update changes nothing of the pointer, and no shape is asked for.
    rig.fake.push(outputFrame({rect(0, 0, 8, 8)}));
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_FALSE(frame.pointerOnly);
    EXPECT_TRUE(pointer->visible);
    EXPECT_EQ(pointer->x, 105);
    EXPECT_EQ(rig.fake.shapeBufferSizes.size(), 1u);

    // A move without a new shape keeps the shape and its hotspot; a picture can carry the move too.
    FakeDuplicationFrame moved = outputFrame({rect(0, 0, 8, 8)});
    moved.withPointer({300, 10});
    rig.fake.push(moved);
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_EQ(pointer->x, 305);
    EXPECT_EQ(pointer->y, 17);
    EXPECT_EQ(pointer->shapeSerial, serial);
    EXPECT_EQ(rig.fake.shapeBufferSizes.size(), 1u);

    // Colour, then masked colour, shapes: 2 x 1, rows of 8 bytes.
    FakeDuplicationFrame colour = FakeDuplicationFrame::pointerOnly();
    colour.withPointer({300, 10}).withShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 2, 1, 8, {1, 0},
                                            {0x10, 0x20, 0x30, 0x80, 0x40, 0x50, 0x60, 0x00});
    rig.fake.push(colour);
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_EQ(pointer->x, 301) << "the new shape's hotspot";
    EXPECT_EQ(pointer->shape.width, 2u);
    EXPECT_EQ(pointer->shape.height, 1u);
    EXPECT_EQ(shapePixel(pointer->shape, 0, 0), 0x80302010u) << "straight alpha, as it came";
    EXPECT_EQ(shapePixel(pointer->shape, 1, 0), 0x00605040u);
    EXPECT_GT(pointer->shapeSerial, serial);
    FakeDuplicationFrame masked = FakeDuplicationFrame::pointerOnly();
    masked.withPointer({300, 10}).withShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR, 2, 1, 8, {0, 0},
                                            {0x10, 0x20, 0x30, 0x00, 0x00, 0x00, 0x00, 0xFF});
    rig.fake.push(masked);
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_EQ(shapePixel(pointer->shape, 0, 0), 0xFF302010u) << "mask 0: the colour, opaque";
    EXPECT_EQ(shapePixel(pointer->shape, 1, 0), 0u) << "mask 0xFF with black: the screen shows through";

    // Hidden (or on another output).
    FakeDuplicationFrame hidden = FakeDuplicationFrame::pointerOnly();
    hidden.withPointer({0, 0}, false);
    rig.fake.push(hidden);
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_FALSE(pointer->visible);
}

TEST_F(DuplicationCaptureTest, TheHotspotDecidesWhetherThePointerIsOnThisOutput) {
    const int32_t width = static_cast<int32_t>(rig.capture->output().width);
    const int32_t height = static_cast<int32_t>(rig.capture->output().height);
    struct Case {
        const char* what;
        POINT position;  // the shape's top left corner; the hotspot is (5, 7) into it
        bool visible;
    } cases[] = {
        {"the shape partly off the left edge", {-5, 0}, true},
        {"the hotspot off the left edge", {-6, 0}, false},
        {"the hotspot on the last column", {width - 6, 0}, true},
        {"the hotspot past the right edge", {width - 5, 0}, false},
        {"the hotspot on the last row", {0, height - 8}, true},
        {"the hotspot below the output", {0, height - 7}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDuplicationFrame frame = FakeDuplicationFrame::pointerOnly();
        frame.withPointer(c.position)
            .withShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 16, 32, 4, {5, 7}, monochromePointer());
        rig.fake.push(frame);
        CapturedFrame captured;
        ASSERT_EQ(rig.acquire(captured), AcquireResult::Ok) << rig.error;
        EXPECT_EQ(rig.capture->pointer()->visible, c.visible);
        if (c.visible) {
            EXPECT_EQ(rig.capture->pointer()->x, c.position.x + 5);
            EXPECT_EQ(rig.capture->pointer()->y, c.position.y + 7);
        }
    }
}

TEST_F(DuplicationCaptureTest, AShapeLargerThanTheFramesBufferSizeIsReadWithTheSizeDxgiAsksFor) {
    FakeDuplicationFrame frame = FakeDuplicationFrame::pointerOnly();
    frame.withPointer({10, 10}).withShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 16, 32, 4, {0, 0},
                                          monochromePointer());
    frame.info.PointerShapeBufferSize = 64;  // DXGI's frame information understates the shape's size
    rig.fake.push(frame);
    CapturedFrame captured;
    ASSERT_EQ(rig.acquire(captured), AcquireResult::Ok) << rig.error;
    EXPECT_EQ(rig.fake.shapeBufferSizes, (std::vector<UINT>{64, 128}));
    EXPECT_EQ(rig.capture->pointer()->shape.width, 16u);
    EXPECT_NE(rig.capture->pointer()->shapeSerial, 0u);
}

TEST_F(DuplicationCaptureTest, ShapesThatCannotBeReadOrConvertedAreNotTaken) {
    FakeDuplicationFrame good = FakeDuplicationFrame::pointerOnly();
    good.withPointer({10, 10}).withShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 16, 32, 4, {0, 0},
                                         monochromePointer());
    rig.fake.push(good);
    CapturedFrame frame;
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    const PointerShape shape = rig.capture->pointer()->shape;
    const uint64_t serial = rig.capture->pointer()->shapeSerial;

    // A failing read keeps the last shape; the frame is not lost for it (a lost duplication fails the next
    // acquire, which rebuilds).
    FakeDuplicationFrame lost = good;
    lost.shapeResult = DXGI_ERROR_ACCESS_LOST;
    lost.withPointer({20, 10});
    rig.fake.push(lost);
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_EQ(rig.capture->pointer()->shapeSerial, serial);
    EXPECT_EQ(rig.capture->pointer()->shape, shape);
    EXPECT_EQ(rig.capture->pointer()->x, 20) << "the position is still taken";

    // A shape whose description does not fit its bytes, or of an unknown type: no shape is known.
    for (UINT type : {8u, static_cast<UINT>(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR)}) {
        SCOPED_TRACE(type);
        FakeDuplicationFrame bad = FakeDuplicationFrame::pointerOnly();
        bad.withPointer({10, 10}).withShape(type, 16, 32, 4, {0, 0}, monochromePointer());
        rig.fake.push(bad);
        ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
        if (type == 8u) {
            EXPECT_EQ(rig.capture->pointer()->shapeSerial, serial) << "an unknown type is ignored";
        } else {
            EXPECT_EQ(rig.capture->pointer()->shapeSerial, 0u);
            EXPECT_TRUE(rig.capture->pointer()->shape.empty());
        }
    }
}

TEST_F(DuplicationCaptureTest, ReopenAndCloseForgetThePositionAndKeepTheShape) {
    FakeDuplicationFrame frame = FakeDuplicationFrame::pointerOnly();
    frame.withPointer({10, 10}).withShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 16, 32, 4, {0, 0},
                                          monochromePointer());
    rig.fake.push(frame);
    CapturedFrame captured;
    ASSERT_EQ(rig.acquire(captured), AcquireResult::Ok) << rig.error;
    ASSERT_TRUE(rig.capture->pointer()->visible);
    const uint64_t serial = rig.capture->pointer()->shapeSerial;
    std::string error;
    ASSERT_TRUE(rig.capture->reopen(error)) << error;
    EXPECT_FALSE(rig.capture->pointer()->visible);
    EXPECT_EQ(rig.capture->pointer()->shapeSerial, serial) << "DXGI sends a shape only when it changes";
    FakeDuplicationFrame moved = FakeDuplicationFrame::pointerOnly();
    rig.fake.push(moved.withPointer({20, 20}));
    ASSERT_EQ(rig.acquire(captured), AcquireResult::Ok) << rig.error;
    ASSERT_TRUE(rig.capture->pointer()->visible);
    rig.capture->close();
    EXPECT_FALSE(rig.capture->pointer()->visible);
    EXPECT_EQ(rig.capture->pointer()->shapeSerial, serial);
}

// A duplication that claims to have written more rectangles than the buffer holds is read only as far as the
// buffer goes; since rectangles may be missing, the frame is reported whole.
TEST_F(DuplicationCaptureTest, OverstatedMetadataByteCountsStayInsideTheBuffer) {
    rig.fake.push(FakeDuplicationFrame::presented(64, 32));  // takes the forced full frame
    FakeDuplicationFrame dirtyOverstated =
        FakeDuplicationFrame::presented(64, 32, {rect(1, 2, 3, 4), rect(5, 6, 7, 8)});
    dirtyOverstated.reportedDirtyBytes = 100 * sizeof(RECT);
    FakeDuplicationFrame movesOverstated =
        FakeDuplicationFrame::presented(64, 32, {rect(1, 2, 3, 4)}, {move(10, 20, rect(30, 40, 35, 42))});
    movesOverstated.reportedMoveBytes = 50 * sizeof(DXGI_OUTDUPL_MOVE_RECT);
    rig.fake.push(dirtyOverstated);
    rig.fake.push(movesOverstated);
    rig.fake.push(FakeDuplicationFrame::presented(64, 32, {rect(40, 41, 42, 43)}));

    CapturedFrame frame;
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;

    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_TRUE(frame.fullFrame);
    EXPECT_EQ(frame.dirty, (std::vector<Rect>{{0, 0, 64, 32}}));
    EXPECT_TRUE(frame.moves.empty());
    // The whole-frame rectangle replaced what was read; a list once filled from past the buffer (100 rectangles
    // claimed) would have left its capacity behind.
    EXPECT_LE(frame.dirty.capacity(), 2u);

    // The buffer (40 bytes) holds the one move; no room is left for dirty rectangles.
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_TRUE(frame.fullFrame);
    EXPECT_EQ(frame.dirty, (std::vector<Rect>{{0, 0, 64, 32}}));
    EXPECT_EQ(frame.moves, (std::vector<MoveRect>{{{10, 20, 15, 22}, {30, 40, 35, 42}}}));

    // An honest frame afterwards carries its own rectangles again.
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_FALSE(frame.fullFrame);
    EXPECT_EQ(frame.dirty, (std::vector<Rect>{{40, 41, 42, 43}}));
    EXPECT_EQ(rig.fake.refusedAcquires, 0);
}

TEST(DuplicationCaptureFailures, EveryAcquireFailureHasItsResultAndText) {
    auto withMoveResult = [](HRESULT hr) {
        FakeDuplicationFrame f = FakeDuplicationFrame::presented(64, 32, {rect(0, 0, 1, 1)});
        f.moveResult = hr;
        return f;
    };
    auto withDirtyResult = [](HRESULT hr) {
        FakeDuplicationFrame f = FakeDuplicationFrame::presented(64, 32, {rect(0, 0, 1, 1)});
        f.dirtyResult = hr;
        return f;
    };
    FakeDuplicationFrame understated =
        FakeDuplicationFrame::presented(64, 32, {rect(0, 0, 1, 1), rect(2, 2, 3, 3)}, {move(0, 0, rect(5, 5, 6, 6))});
    understated.info.TotalMetadataBufferSize -= sizeof(RECT);
    struct Case {
        FakeDuplicationFrame frame;
        AcquireResult result;
        const char* error;
    };
    const Case cases[] = {
        {FakeDuplicationFrame::failure(DXGI_ERROR_WAIT_TIMEOUT), AcquireResult::Timeout, "untouched"},
        {FakeDuplicationFrame::failure(DXGI_ERROR_ACCESS_LOST), AcquireResult::NeedsRebuild,
         "AcquireNextFrame: DXGI_ERROR_ACCESS_LOST - desktop switch, mode change or driver reset"},
        {FakeDuplicationFrame::failure(DXGI_ERROR_DEVICE_REMOVED), AcquireResult::NeedsRebuild,
         "AcquireNextFrame: DXGI_ERROR_DEVICE_REMOVED - GPU driver reset or update"},
        {FakeDuplicationFrame::failure(DXGI_ERROR_INVALID_CALL), AcquireResult::NeedsRebuild,
         "AcquireNextFrame: DXGI_ERROR_INVALID_CALL - commonly AcquireNextFrame without a matching ReleaseFrame"},
        // DXGI's "possibly other error codes": every one is a rebuild, none ends the session at once.
        {FakeDuplicationFrame::failure(E_FAIL), AcquireResult::NeedsRebuild, "AcquireNextFrame: HRESULT 0x80004005"},
        {FakeDuplicationFrame::failure(E_ACCESSDENIED), AcquireResult::NeedsRebuild,
         "AcquireNextFrame: E_ACCESSDENIED - not permitted on this desktop or session"},
        {FakeDuplicationFrame::failure(DXGI_ERROR_SESSION_DISCONNECTED), AcquireResult::NeedsRebuild,
         "AcquireNextFrame: DXGI_ERROR_SESSION_DISCONNECTED - the session has no attached display"},
        {FakeDuplicationFrame::failure(DXGI_ERROR_DEVICE_RESET), AcquireResult::NeedsRebuild,
         "AcquireNextFrame: HRESULT 0x887A0007"},
        {FakeDuplicationFrame::failure(DXGI_ERROR_DEVICE_HUNG), AcquireResult::NeedsRebuild,
         "AcquireNextFrame: HRESULT 0x887A0006"},
        {FakeDuplicationFrame::failure(DXGI_ERROR_DRIVER_INTERNAL_ERROR), AcquireResult::NeedsRebuild,
         "AcquireNextFrame: HRESULT 0x887A0020"},
        {FakeDuplicationFrame::failure(E_INVALIDARG), AcquireResult::NeedsRebuild,
         "AcquireNextFrame: E_INVALIDARG - commonly a device and output from different DXGI factories"},
        {withMoveResult(E_FAIL), AcquireResult::NeedsRebuild, "GetFrameMoveRects: HRESULT 0x80004005"},
        {withDirtyResult(DXGI_ERROR_ACCESS_LOST), AcquireResult::NeedsRebuild,
         "GetFrameDirtyRects: DXGI_ERROR_ACCESS_LOST - desktop switch, mode change or driver reset"},
        // DXGI's TotalMetadataBufferSize too small for the dirty list: DXGI_ERROR_MORE_DATA.
        {understated, AcquireResult::NeedsRebuild, "GetFrameDirtyRects: HRESULT 0x887A0003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Rig rig;
        ASSERT_TRUE(rig.capture->open(0, rig.error)) << rig.error;
        rig.fake.push(c.frame);
        CapturedFrame frame;
        EXPECT_EQ(rig.acquire(frame), c.result);
        EXPECT_EQ(rig.error, c.error);
        EXPECT_EQ(rig.fake.lastTimeout, 100u);
        // The object stays initialised, and a frame that failed while held is released by the next acquire.
        EXPECT_TRUE(rig.capture->initialized());
        rig.fake.push(FakeDuplicationFrame::presented(64, 32));
        EXPECT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
        EXPECT_EQ(rig.fake.refusedAcquires, 0);
    }
}

TEST(DuplicationCaptureFailures, DesktopResourceThatIsNoTextureFailsOnlyWhenPixelsAreWanted) {
    FakeDuplicationFrame notATexture = FakeDuplicationFrame::presented(64, 32, {rect(0, 0, 1, 1)});
    notATexture.notATexture = true;
    Rig rig;
    ASSERT_TRUE(rig.capture->open(0, rig.error)) << rig.error;
    rig.fake.push(notATexture);
    CapturedFrame frame;
    EXPECT_EQ(rig.acquire(frame), AcquireResult::NeedsRebuild);
    EXPECT_EQ(rig.error, "QueryInterface(ID3D11Texture2D): HRESULT 0x80004002");

    // Without pixels the failed texture query is not reported: the frame simply has no texture.
    rig.fake.push(notATexture);
    ASSERT_EQ(rig.acquire(frame, false), AcquireResult::Ok) << rig.error;
    EXPECT_EQ(rig.error, "untouched");
    EXPECT_EQ(frame.pixels, nullptr);
    EXPECT_EQ(frame.texture, nullptr);
    rig.capture->close();
    EXPECT_EQ(rig.fake.nonTexture.references(), 1u);
    EXPECT_EQ(rig.fake.refusedAcquires, 0);
}

TEST(DuplicationCaptureFailures, AcquireWithoutAnOpenDuplicationIsFatal) {
    Rig rig;
    CapturedFrame frame;
    EXPECT_EQ(rig.acquire(frame), AcquireResult::Fatal);
    EXPECT_EQ(rig.error, "capture is not initialised");

    ASSERT_TRUE(rig.capture->open(0, rig.error)) << rig.error;
    rig.capture->close();
    EXPECT_FALSE(rig.capture->initialized());
    EXPECT_EQ(rig.acquire(frame), AcquireResult::Fatal);
    EXPECT_EQ(rig.error, "capture is not initialised");
    EXPECT_EQ(rig.fake.acquireCalls, 0);
}

TEST_F(DuplicationCaptureTest, ReleaseFrameEndsTheHoldOnceAndCloseGivesBackTheDuplication) {
    rig.fake.push(patternFrame(64, 32, 1));
    CapturedFrame frame;
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_TRUE(rig.fake.held);
    rig.lease.end();
    EXPECT_FALSE(rig.fake.held);
    EXPECT_EQ(rig.fake.releaseCalls, 1);
    rig.lease.end();  // nothing held: DXGI is not asked again
    EXPECT_EQ(rig.fake.releaseCalls, 1);
    EXPECT_EQ(rig.fake.refusedReleases, 0);

    // Acquire releases the previous frame itself; a timeout holds nothing.
    rig.fake.push(patternFrame(64, 32, 2));
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Timeout);
    EXPECT_EQ(rig.fake.releaseCalls, 2);
    rig.fake.push(patternFrame(64, 32, 3));
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_EQ(rig.fake.refusedAcquires, 0);

    // Close while a mapped frame is held: the frame is released and every reference the capture took returns.
    rig.capture->close();
    EXPECT_FALSE(rig.fake.held);
    EXPECT_EQ(rig.fake.releaseCalls, 3);
    EXPECT_EQ(rig.fake.refusedReleases, 0);
    EXPECT_EQ(rig.fake.references(), 1u);
    EXPECT_FALSE(rig.capture->initialized());
    EXPECT_EQ(rig.capture->device(), nullptr);
    EXPECT_EQ(rig.capture->output().width, static_cast<uint32_t>(wholeOutput().right));  // kept after close
}

TEST(DuplicationCaptureFailures, OpenFailuresHaveTheirExactTexts) {
    struct Case {
        const char* what;
        uint32_t index;
        DisplayTable displays;
        HRESULT duplicate;
        const char* error;
        int duplicateCalls;
    };
    const Case cases[] = {
        {"unknown index falls back to the index as output ordinal",
         5,
         {{0, {0, 0}}},
         S_OK,
         "IDXGIAdapter::EnumOutputs(5): DXGI_ERROR_NOT_FOUND - no such output",
         0},
        {"a resolved output ordinal is used",
         1,
         {{1, {0, 4}}},
         S_OK,
         "IDXGIAdapter::EnumOutputs(4): DXGI_ERROR_NOT_FOUND - no such output",
         0},
        // Wine has one adapter: adapter 1 cannot be enumerated, the default adapter can.
        {"second adapter", 2, {{2, {1, 0}}}, S_OK, "display 2 is on adapter 1, which cannot be opened", 0},
        {"duplication refused",
         0,
         {{0, {0, 0}}},
         E_ACCESSDENIED,
         "IDXGIOutput1::DuplicateOutput: E_ACCESSDENIED - not permitted on this desktop or session",
         1},
        {"duplication unsupported",
         0,
         {{0, {0, 0}}},
         DXGI_ERROR_UNSUPPORTED,
         "IDXGIOutput1::DuplicateOutput: DXGI_ERROR_UNSUPPORTED - duplication unsupported by this adapter or driver",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.displays);
        rig.fake.duplicateResults = {c.duplicate};
        rig.error = "untouched";
        EXPECT_FALSE(rig.capture->open(c.index, rig.error));
        EXPECT_EQ(rig.error, c.error);
        EXPECT_EQ(rig.fake.duplicateCalls, c.duplicateCalls);
        EXPECT_FALSE(rig.capture->initialized());
        EXPECT_EQ(rig.capture->displayIndex(), c.index);
        CapturedFrame frame;
        EXPECT_EQ(rig.acquire(frame), AcquireResult::Fatal);
    }
}

TEST(DuplicationCaptureFailures, SwitchDisplayRestoresThePreviousDisplayOrSaysItCouldNot) {
    const char* notFound7 = "IDXGIAdapter::EnumOutputs(7): DXGI_ERROR_NOT_FOUND - no such output";
    struct Case {
        const char* what;
        uint32_t target;
        std::deque<HRESULT> duplicateResults;  // after the first open
        bool result;
        uint32_t displayIndex;
        bool initialized;
        std::string error;
    };
    const Case cases[] = {
        {"switch succeeds", 1, {}, true, 1, true, "untouched"},
        {"no such display, back on the previous one", 7, {}, false, 0, true, notFound7},
        {"new display refuses duplication, previous restored",
         1,
         {DXGI_ERROR_NOT_CURRENTLY_AVAILABLE},
         false,
         0,
         true,
         "IDXGIOutput1::DuplicateOutput: DXGI_ERROR_NOT_CURRENTLY_AVAILABLE - too many duplications already "
         "active"},
        {"previous display cannot be restored",
         7,
         {E_ACCESSDENIED},
         false,
         0,
         false,
         std::string(notFound7) +
             " (and the previous display could not be restored: IDXGIOutput1::DuplicateOutput: E_ACCESSDENIED - not "
             "permitted on this desktop or session)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig({{0, {0, 0}}, {1, {0, 0}}});
        ASSERT_TRUE(rig.capture->open(0, rig.error)) << rig.error;
        CapturedFrame frame;
        rig.fake.push(FakeDuplicationFrame::presented(64, 32, {rect(0, 0, 1, 1)}));  // uses up the full frame
        rig.fake.push(FakeDuplicationFrame::presented(64, 32, {rect(0, 0, 1, 1)}));  // held during the switch
        ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok);
        ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok);
        ASSERT_FALSE(frame.fullFrame);

        rig.fake.duplicateResults = c.duplicateResults;
        rig.error = "untouched";
        EXPECT_EQ(rig.capture->switchDisplay(c.target, rig.error), c.result);
        EXPECT_EQ(rig.error, c.error);
        EXPECT_EQ(rig.capture->displayIndex(), c.displayIndex);
        EXPECT_EQ(rig.capture->initialized(), c.initialized);
        EXPECT_FALSE(rig.fake.held);
        EXPECT_EQ(rig.fake.refusedReleases, 0);
        if (c.initialized) {
            // Whichever display the capture ended on, its first frame is a full frame.
            rig.fake.push(outputFrame({rect(0, 0, 1, 1)}));
            ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
            EXPECT_TRUE(frame.fullFrame);
            EXPECT_EQ(frame.dirty, (std::vector<Rect>{wholeOutput()}));
        }
    }
}

// A retry after a failed DuplicateOutput asks only for the duplication again, on the device and output the failed
// open made; anything else opens afresh (which resolves the display once more).
TEST(DuplicationCaptureFailures, RetryOpenReusesTheFailedOpensDeviceForTheSameDisplayOnly) {
    const char* refused = "IDXGIOutput1::DuplicateOutput: E_ACCESSDENIED - not permitted on this desktop or session";
    Rig rig({{0, {0, 0}}, {1, {0, 0}}});
    rig.fake.duplicateResults = {E_ACCESSDENIED, E_ACCESSDENIED};
    EXPECT_FALSE(rig.capture->open(0, rig.error));
    ASSERT_EQ(rig.resolves, 1);
    const ComPtr<ID3D11Device> device = rig.capture->device();  // kept, and held here so no other takes its address
    ASSERT_NE(device, nullptr);

    rig.error = "untouched";
    EXPECT_FALSE(rig.capture->retryOpen(0, rig.error));
    EXPECT_EQ(rig.error, refused);
    EXPECT_EQ(rig.fake.duplicateCalls, 2);
    EXPECT_EQ(rig.resolves, 1) << "nothing resolved or created again";
    EXPECT_EQ(rig.capture->device(), device.Get());
    EXPECT_FALSE(rig.capture->initialized());

    rig.error = "untouched";
    ASSERT_TRUE(rig.capture->retryOpen(0, rig.error)) << rig.error;
    EXPECT_EQ(rig.error, "untouched");
    EXPECT_EQ(rig.resolves, 1);
    EXPECT_EQ(rig.fake.device, device);
    EXPECT_EQ(rig.capture->device(), device.Get());
    EXPECT_TRUE(rig.capture->initialized());
    CapturedFrame frame;
    rig.fake.push(outputFrame({rect(0, 0, 1, 1)}));
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_TRUE(frame.fullFrame) << "the first frame of a retried duplication is whole";
    rig.lease.end();

    ASSERT_TRUE(rig.capture->retryOpen(0, rig.error)) << "an open capture";
    EXPECT_EQ(rig.resolves, 2) << "a retry of an open capture opens afresh";

    rig.fake.duplicateResults = {E_ACCESSDENIED};
    rig.capture->close();
    EXPECT_FALSE(rig.capture->open(0, rig.error));
    EXPECT_EQ(rig.resolves, 3);
    ASSERT_TRUE(rig.capture->retryOpen(1, rig.error)) << rig.error;
    EXPECT_EQ(rig.resolves, 4) << "another display opens afresh";
    EXPECT_EQ(rig.capture->displayIndex(), 1u);

    rig.fake.duplicateResults = {E_ACCESSDENIED};
    rig.capture->close();
    EXPECT_FALSE(rig.capture->open(1, rig.error));
    rig.capture->close();
    EXPECT_EQ(rig.resolves, 5);
    ASSERT_TRUE(rig.capture->retryOpen(1, rig.error)) << rig.error;
    EXPECT_EQ(rig.resolves, 6) << "close lets go of what a retry could reuse";

    // Display 1's output is kept, then an open of display 5 fails before it gets to an output of its own.
    rig.fake.duplicateResults = {E_ACCESSDENIED};
    rig.capture->close();
    EXPECT_FALSE(rig.capture->open(1, rig.error));
    EXPECT_FALSE(rig.capture->open(5, rig.error));
    EXPECT_EQ(rig.resolves, 8);
    rig.error = "untouched";
    EXPECT_FALSE(rig.capture->retryOpen(5, rig.error)) << "display 1's output is no output of display 5";
    EXPECT_EQ(rig.resolves, 9) << "an open that failed before DuplicateOutput kept nothing to retry on";
    EXPECT_EQ(rig.error, "IDXGIAdapter::EnumOutputs(5): DXGI_ERROR_NOT_FOUND - no such output");
}

// DXGI delivers a rotated display's image, dirty and move rectangles in the display's native orientation. The
// frame carries them in desktop orientation, the orientation of the output's desktop coordinates, which is also
// where input lands.
TEST(DuplicationCaptureRotation, RotatedOutputsDeliverTheDesktopOrientation) {
    const uint32_t w = static_cast<uint32_t>(wholeOutput().right);
    const uint32_t h = static_cast<uint32_t>(wholeOutput().bottom);
    struct Case {
        const char* what;
        DXGI_MODE_ROTATION rotation;
        uint32_t nativeWidth, nativeHeight;  // the delivered texture
        uint32_t width, height;              // the frame
        Rotation textureRotation;
    };
    const Case cases[] = {
        {"identity", DXGI_MODE_ROTATION_IDENTITY, w, h, w, h, Rotation::Identity},
        {"unspecified", DXGI_MODE_ROTATION_UNSPECIFIED, w, h, w, h, Rotation::Identity},
        {"90", DXGI_MODE_ROTATION_ROTATE90, h, w, w, h, Rotation::Rotate90},
        {"180", DXGI_MODE_ROTATION_ROTATE180, w, h, w, h, Rotation::Rotate180},
        {"270", DXGI_MODE_ROTATION_ROTATE270, h, w, w, h, Rotation::Rotate270},
        {"90, a small odd image", DXGI_MODE_ROTATION_ROTATE90, 19, 37, 37, 19, Rotation::Rotate90},
        {"270, a small odd image", DXGI_MODE_ROTATION_ROTATE270, 37, 19, 19, 37, Rotation::Rotate270},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t nw = c.nativeWidth;
        const uint32_t nh = c.nativeHeight;
        // The native pixel shown at desktop (x, y): the native image turned clockwise by the rotation.
        auto nativeOf = [&](uint32_t x, uint32_t y, uint32_t& nx, uint32_t& ny) {
            switch (c.rotation) {
                case DXGI_MODE_ROTATION_ROTATE90:
                    nx = y, ny = nh - 1 - x;
                    return;
                case DXGI_MODE_ROTATION_ROTATE180:
                    nx = nw - 1 - x, ny = nh - 1 - y;
                    return;
                case DXGI_MODE_ROTATION_ROTATE270:
                    nx = nw - 1 - y, ny = x;
                    return;
                default:
                    nx = x, ny = y;
            }
        };
        // A desktop rectangle shows exactly the native one: same area, and each of its pixels comes from inside it.
        auto showsExactly = [&](const Rect& desktop, const RECT& native) {
            const int64_t area = int64_t(desktop.right - desktop.left) * (desktop.bottom - desktop.top);
            if (desktop.empty() || area != int64_t(native.right - native.left) * (native.bottom - native.top))
                return false;
            for (int32_t y = desktop.top; y < desktop.bottom; ++y)
                for (int32_t x = desktop.left; x < desktop.right; ++x) {
                    uint32_t nx = 0, ny = 0;
                    nativeOf(uint32_t(x), uint32_t(y), nx, ny);
                    if (LONG(nx) < native.left || LONG(nx) >= native.right || LONG(ny) < native.top ||
                        LONG(ny) >= native.bottom)
                        return false;
                }
            return true;
        };

        Rig rig;
        rig.fake.desc.Rotation = c.rotation;
        rig.fake.desc.ModeDesc.Width = nw;
        rig.fake.desc.ModeDesc.Height = nh;
        ASSERT_TRUE(rig.capture->open(0, rig.error)) << rig.error;

        const RECT dirty = rect(1, 2, 5, 10);
        const DXGI_OUTDUPL_MOVE_RECT moved = move(3, 4, rect(6, 7, 9, 8));
        uint32_t seed = 0x77;
        for (bool first : {true, false}) {
            rig.fake.push(first ? patternFrame(nw, nh, ++seed) : patternFrame(nw, nh, ++seed, {dirty}, {moved}));
            CapturedFrame frame;
            ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
            ASSERT_EQ(frame.width, c.width);
            ASSERT_EQ(frame.height, c.height);
            ASSERT_NE(frame.pixels, nullptr);
            ASSERT_GE(frame.stride, frame.width * 4);
            EXPECT_EQ(frame.textureRotation, c.textureRotation);
            EXPECT_EQ(frame.texture, rig.fake.desktop.Get());  // the texture itself stays native
            if (first) {
                EXPECT_TRUE(frame.fullFrame);
                EXPECT_EQ(frame.dirty, (std::vector<Rect>{{0, 0, int32_t(c.width), int32_t(c.height)}}));
            } else {
                EXPECT_FALSE(frame.fullFrame);
                ASSERT_EQ(frame.dirty.size(), 1u);
                EXPECT_TRUE(showsExactly(frame.dirty[0], dirty)) << testing::PrintToString(frame.dirty[0]);
                ASSERT_EQ(frame.moves.size(), 1u);
                EXPECT_TRUE(showsExactly(frame.moves[0].destination, moved.DestinationRect))
                    << testing::PrintToString(frame.moves[0]);
                EXPECT_TRUE(showsExactly(frame.moves[0].source, rect(3, 4, 6, 5)))
                    << testing::PrintToString(frame.moves[0]);
            }
            int wrongPixels = 0;
            for (uint32_t y = 0; y < frame.height; ++y) {
                const uint8_t* row = frame.pixels + static_cast<size_t>(y) * frame.stride;
                for (uint32_t x = 0; x < frame.width; ++x) {
                    uint32_t nx = 0, ny = 0;
                    nativeOf(x, y, nx, ny);
                    uint32_t got;
                    std::memcpy(&got, row + x * 4, 4);
                    if (got != patternPixel(nx, ny, seed))
                        ++wrongPixels;
                }
            }
            EXPECT_EQ(wrongPixels, 0) << "seed " << seed;
        }
        rig.capture->close();
        EXPECT_EQ(rig.fake.references(), 1u);
    }
}

// Wine's device, whose removed reason the test sets. Owned by the test: Release never deletes.
class RemovableDevice final : public ForwardingDevice {
  public:
    using ForwardingDevice::ForwardingDevice;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object)
            return E_POINTER;
        if (isOneOf(riid, {__uuidof(IUnknown), __uuidof(ID3D11Device)}))
            return answerQueryInterface<ID3D11Device>(this, true, object);
        return real()->QueryInterface(riid, object);  // DXGI and the multithread switch are Wine's own
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return removedReason; }

    HRESULT removedReason = S_OK;

  private:
    ULONG references_ = 1;
};

// A capture whose every device is a RemovableDevice in front of Wine's.
struct RemovableRig {
    std::vector<std::unique_ptr<RemovableDevice>> devices;  // before the capture, which holds them
    FakeOutputDuplication fake;
    int resolves = 0;
    DuplicationCapture capture{fake.factory(),
                               [this](uint32_t, uint32_t& adapter, uint32_t& output, std::string&) {
                                   ++resolves;
                                   adapter = output = 0;
                                   return true;
                               },
                               [this](ComPtr<ID3D11Device>& device) {
                                   devices.push_back(std::make_unique<RemovableDevice>(device));
                                   device = devices.back().get();
                               }};
};

TEST(DuplicationCaptureFailures, AFailedAcquireOnARemovedDeviceSaysWhyAndTheRetryOpensAfresh) {
    struct Case {
        HRESULT acquire;
        HRESULT removed;
        const char* error;
    };
    const Case cases[] = {
        {DXGI_ERROR_DEVICE_REMOVED, DXGI_ERROR_DEVICE_HUNG,
         "AcquireNextFrame: DXGI_ERROR_DEVICE_REMOVED - GPU driver reset or update (device removed: HRESULT "
         "0x887A0006)"},
        {DXGI_ERROR_ACCESS_LOST, DXGI_ERROR_DEVICE_RESET,
         "AcquireNextFrame: DXGI_ERROR_ACCESS_LOST - desktop switch, mode change or driver reset (device removed: "
         "HRESULT 0x887A0007)"},
        {DXGI_ERROR_ACCESS_LOST, S_OK,
         "AcquireNextFrame: DXGI_ERROR_ACCESS_LOST - desktop switch, mode change or driver reset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        RemovableRig rig;
        std::string error;
        ASSERT_TRUE(rig.capture.open(0, error)) << error;
        ASSERT_EQ(rig.devices.size(), 1u);
        EXPECT_EQ(rig.capture.device(), rig.devices[0].get()) << "the capture works on the hooked device";
        EXPECT_EQ(rig.fake.device.Get(), rig.devices[0].get());
        rig.fake.push(FakeDuplicationFrame::presented(64, 32));
        FrameLease lease = rig.capture.acquire(100, true, error);
        ASSERT_EQ(lease.result(), AcquireResult::Ok) << error;

        rig.devices[0]->removedReason = c.removed;
        rig.fake.push(FakeDuplicationFrame::failure(c.acquire));
        CapturingLog logged(LogLevel::Normal);
        lease = rig.capture.acquire(100, true, error);
        EXPECT_EQ(lease.result(), AcquireResult::NeedsRebuild);
        const std::string out = logged.text();
        EXPECT_EQ(error, c.error);
        if (FAILED(c.removed)) {
            EXPECT_EQ(out, "capture: device removed: " + describeHresult(c.removed) + "\n");
        } else {
            EXPECT_EQ(out, "");
        }

        // The reopen fails at DuplicateOutput and keeps its device; a retry reuses it only while it is not removed.
        rig.fake.duplicateResults = {E_ACCESSDENIED};
        EXPECT_FALSE(rig.capture.reopen(error));
        EXPECT_EQ(rig.capture.openFailure(), E_ACCESSDENIED);
        ASSERT_EQ(rig.devices.size(), 2u);
        rig.devices[1]->removedReason = c.removed;
        const int resolves = rig.resolves;
        ASSERT_TRUE(rig.capture.retryOpen(0, error)) << error;
        EXPECT_EQ(rig.resolves, resolves + (FAILED(c.removed) ? 1 : 0));
        EXPECT_EQ(rig.devices.size(), FAILED(c.removed) ? 3u : 2u);
        rig.capture.close();
        EXPECT_EQ(rig.fake.references(), 1u);
    }
}

// The HRESULT of each failed open, reopen, retry and switch, which tells the session whether to wait for the
// desktop to come back.
TEST(DuplicationCaptureFailures, OpenFailuresReportTheirHresult) {
    Rig rig({{0, {0, 0}}, {1, {0, 0}}, {2, {1, 0}}});
    std::string error;
    rig.fake.duplicateResults = {E_ACCESSDENIED};
    EXPECT_FALSE(rig.capture->open(0, error));
    EXPECT_EQ(rig.capture->openFailure(), E_ACCESSDENIED);
    rig.fake.duplicateResults = {DXGI_ERROR_SESSION_DISCONNECTED};
    EXPECT_FALSE(rig.capture->retryOpen(0, error));
    EXPECT_EQ(rig.capture->openFailure(), DXGI_ERROR_SESSION_DISCONNECTED);
    rig.fake.duplicateResults = {DXGI_ERROR_NOT_CURRENTLY_AVAILABLE};
    EXPECT_FALSE(rig.capture->reopen(error));
    EXPECT_EQ(rig.capture->openFailure(), DXGI_ERROR_NOT_CURRENTLY_AVAILABLE);
    EXPECT_FALSE(rig.capture->open(5, error));
    EXPECT_EQ(rig.capture->openFailure(), DXGI_ERROR_NOT_FOUND) << "EnumOutputs";
    EXPECT_FALSE(rig.capture->open(2, error));
    EXPECT_EQ(rig.capture->openFailure(), S_OK) << "an adapter that cannot be opened has no HRESULT of its own";

    // A failed switch reports the new display's failure, also when the previous display was restored.
    ASSERT_TRUE(rig.capture->open(0, error)) << error;
    rig.fake.duplicateResults = {DXGI_ERROR_UNSUPPORTED};
    EXPECT_FALSE(rig.capture->switchDisplay(1, error));
    EXPECT_TRUE(rig.capture->initialized());
    EXPECT_EQ(rig.capture->openFailure(), DXGI_ERROR_UNSUPPORTED);
    rig.fake.duplicateResults = {DXGI_ERROR_UNSUPPORTED, E_ACCESSDENIED};
    EXPECT_FALSE(rig.capture->switchDisplay(1, error));
    EXPECT_FALSE(rig.capture->initialized()) << "the previous display could not be restored either";
    EXPECT_EQ(rig.capture->openFailure(), DXGI_ERROR_UNSUPPORTED) << "still the new display's";
}

// A window drag as DXGI reports it: one move, and dirty rectangles that leave out where the window went.
TEST_F(DuplicationCaptureTest, AMovedWindowKeepsItsMoveAndTheDirtyListLeavesTheDestinationOut) {
    const uint32_t w = 64, h = 32;
    std::vector<uint32_t> before(w * h, 0xFF101010);
    rig.fake.push(FakeDuplicationFrame::presented(w, h));  // takes the forced full frame
    // Overlapping: the window moves 10 right and 4 down.
    rig.fake.push(FakeDuplicationFrame::moved(w, h, before, rect(10, 5, 30, 15), POINT{20, 9}, 0xFF202020));
    CapturedFrame frame;
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    ASSERT_EQ(rig.acquire(frame), AcquireResult::Ok) << rig.error;
    EXPECT_FALSE(frame.fullFrame);
    EXPECT_EQ(frame.moves, (std::vector<MoveRect>{{{10, 5, 30, 15}, {20, 9, 40, 19}}}));
    EXPECT_EQ(frame.dirty, (std::vector<Rect>{{10, 5, 30, 9}, {10, 9, 20, 15}}));
}

// A session on the duplication double with the real JPEG encoder: a dragged window's new place reaches the
// technician as tiles, and a picture painted from every tile sent equals the desktop.
TEST(DuplicationCaptureSession, ADraggedWindowArrivesAtItsNewPlaceAsTiles) {
    const uint32_t w = static_cast<uint32_t>(wholeOutput().right);
    const uint32_t h = static_cast<uint32_t>(wholeOutput().bottom);
    constexpr uint32_t kDesk = 0xFF3060A0;
    constexpr uint32_t kWindow = 0xFFE0C040;
    const RECT window = rect(100, 100, 400, 300);
    const POINT to{700, 500};
    std::vector<uint32_t> desktop(static_cast<size_t>(w) * h, kDesk);
    for (LONG y = window.top; y < window.bottom; ++y)
        for (LONG x = window.left; x < window.right; ++x)
            desktop[static_cast<size_t>(y) * w + x] = kWindow;

    Session s;
    JpegTileEncoder jpeg;
    FakeOutputDuplication fake;
    fake.clock = &s.clock;
    DuplicationCapture capture(fake.factory(), resolverFor({{0, {0, 0}}}));
    FakeDuplicationFrame first = FakeDuplicationFrame::presented(w, h);
    first.pixels = desktop;
    fake.push(first);
    fake.push(FakeDuplicationFrame::failure(DXGI_ERROR_WAIT_TIMEOUT));
    FakeDuplicationFrame drag = FakeDuplicationFrame::moved(w, h, desktop, window, to, kDesk);
    const std::vector<uint32_t> after = drag.pixels;
    fake.push(drag);
    fake.push(FakeDuplicationFrame::pointerOnly());

    s.control.streaming = true;
    SessionPlatform platform{.clock = s.clock,
                             .system = s.system,
                             .clipboard = s.clipboard,
                             .displays = s.displays,
                             .capture = capture,
                             .jpeg = jpeg,
                             .primerGrab = s.primerGrab,
                             .indicator = s.indicator,
                             .inputSink = &s.inputSink};
    s.run(2, platform);

    // Frame 1 is the whole desktop; frame 2 the drag; the pointer-only frame sent nothing.
    std::vector<uint32_t> canvas(static_cast<size_t>(w) * h, 0);
    std::vector<Rect> dragTiles;
    for (const auto& m : s.transport.sentOfType(kFrame)) {
        const FrameHeaderView header(m.payload);
        ASSERT_LE(header.frameNumber(), 2u);
        const Rect tile{header.x(), header.y(), header.x() + header.width(), header.y() + header.height()};
        if (header.frameNumber() == 2)
            dragTiles.push_back(tile);
        DecodedImage image;
        std::string error;
        ASSERT_TRUE(decodeImage(reinterpret_cast<const uint8_t*>(m.payload.data()) + kFrameHeaderSize,
                                m.payload.size() - kFrameHeaderSize, image, error))
            << error;
        ASSERT_EQ(image.width, static_cast<uint32_t>(tile.right - tile.left));
        for (uint32_t y = 0; y < image.height; ++y)
            std::memcpy(&canvas[(tile.top + y) * w + tile.left], image.at(0, y), image.width * 4);
    }
    ASSERT_FALSE(dragTiles.empty());
    const Rect destination{to.x, to.y, to.x + 300, to.y + 200};
    int64_t covered = 0;
    for (int32_t y = destination.top; y < destination.bottom; ++y)
        for (int32_t x = destination.left; x < destination.right; ++x)
            for (const Rect& t : dragTiles)
                if (x >= t.left && x < t.right && y >= t.top && y < t.bottom) {
                    ++covered;
                    break;
                }
    EXPECT_EQ(covered, int64_t{300} * 200) << "every pixel of the window's new place is in a tile of the drag";
    // The painted picture shows the desktop after the drag (JPEG is close, not exact).
    auto similar = [](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16}) {
            const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
            if (d < -24 || d > 24)
                return false;
        }
        return true;
    };
    // JPEG rings next to an edge of either picture; every other point is compared.
    auto awayFromEdges = [&](uint32_t x, uint32_t y) {
        constexpr uint32_t kMargin = 8;
        if (x < kMargin || y < kMargin || x + kMargin >= w || y + kMargin >= h)
            return false;
        for (const std::vector<uint32_t>* picture : {&std::as_const(desktop), &after})
            for (uint32_t dy = y - kMargin; dy <= y + kMargin; dy += kMargin)
                for (uint32_t dx = x - kMargin; dx <= x + kMargin; dx += kMargin)
                    if ((*picture)[dy * w + dx] != (*picture)[y * w + x])
                        return false;
        return true;
    };
    int wrong = 0;
    int compared = 0;
    for (uint32_t y = 0; y < h; y += 4)
        for (uint32_t x = 0; x < w; x += 4) {
            if (!awayFromEdges(x, y))
                continue;
            ++compared;
            if (!similar(canvas[y * w + x], after[y * w + x]) && wrong++ < 10)
                ADD_FAILURE() << x << "," << y << " " << std::hex << canvas[y * w + x] << " vs " << after[y * w + x];
        }
    EXPECT_GT(compared, static_cast<int>(w * h / 16 * 9 / 10));
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(fake.refusedAcquires, 0);
}

// A session on the duplication double, with the fakes of the session fixture around it.
struct DuplicationSession {
    DuplicationSession() {
        fake.clock = &s.clock;
        s.control.streaming = true;
    }
    void run(int seconds) {
        s.run(seconds, SessionPlatform{.clock = s.clock,
                                       .system = s.system,
                                       .clipboard = s.clipboard,
                                       .displays = s.displays,
                                       .capture = capture,
                                       .jpeg = s.jpeg,
                                       .primerGrab = s.primerGrab,
                                       .indicator = s.indicator,
                                       .inputSink = &s.inputSink});
    }

    Session s;
    FakeOutputDuplication fake;
    int resolves = 0;  // fresh opens
    DuplicationCapture capture{fake.factory(), [this](uint32_t, uint32_t& adapter, uint32_t& output, std::string&) {
                                   ++resolves;
                                   adapter = output = 0;
                                   return true;
                               }};
};

// Every failure of AcquireNextFrame is a rebuild: the session goes on, with no status when the rebuild works.
TEST(DuplicationCaptureSession, AnyAcquireFailureRebuildsAndTheSessionGoesOn) {
    for (HRESULT hr : {DXGI_ERROR_ACCESS_LOST, DXGI_ERROR_DEVICE_HUNG, DXGI_ERROR_DEVICE_RESET,
                       DXGI_ERROR_DRIVER_INTERNAL_ERROR, E_ACCESSDENIED, E_FAIL}) {
        SCOPED_TRACE(describeHresult(hr));
        DuplicationSession d;
        d.fake.push(FakeDuplicationFrame::presented(64, 32));
        d.s.at(1000, [&] { d.fake.push(FakeDuplicationFrame::failure(hr)); });
        d.s.at(1500, [&] { d.fake.push(FakeDuplicationFrame::presented(64, 32, {rect(0, 0, 8, 8)})); });
        d.run(3);
        EXPECT_GE(d.s.clock.nowMs() - FakeClock::kStart, 3000) << "the session went on";
        EXPECT_TRUE(d.s.statuses().empty());
        EXPECT_EQ(d.resolves, 2) << "the open, and one rebuild";
        EXPECT_EQ(d.s.frameNumbers().back(), 3u) << "the first frame, the rebuild's primer, the frame after it";
    }
}

// The lock screen at 1 s: the duplication is lost and DuplicateOutput refused (E_ACCESSDENIED) for a minute. The
// session waits, asks only for the duplication again (no new device) every 500 ms, and the picture comes back.
TEST(DuplicationCaptureSession, TheLockScreenIsWaitedOutAndThePictureComesBack) {
    DuplicationSession d;
    d.s.primerGrab.grabError = "BitBlt failed (GetLastError=5)";
    d.fake.push(FakeDuplicationFrame::presented(64, 32));
    d.s.at(1000, [&] {
        d.fake.duplicateResults.assign(100'000, E_ACCESSDENIED);
        d.fake.push(FakeDuplicationFrame::failure(DXGI_ERROR_ACCESS_LOST));
    });
    int callsAt61s = 0;
    d.s.at(61'000, [&] {
        callsAt61s = d.fake.duplicateCalls;
        d.fake.duplicateResults.clear();
        d.s.primerGrab.grabError.clear();
    });
    d.s.at(65'000, [&] { d.fake.push(FakeDuplicationFrame::presented(64, 32, {rect(0, 0, 8, 8)})); });
    d.run(70);
    EXPECT_GE(d.s.clock.nowMs() - FakeClock::kStart, 70'000) << "the session did not give up";
    EXPECT_EQ(
        d.s.statuses(),
        (std::vector<std::string>{
            R"({"code":"secure_desktop","message":"IDXGIOutput1::DuplicateOutput: E_ACCESSDENIED - not permitted on this desktop or session","recoverable":true})",
            R"({"code":"capture_recovered","message":"","recoverable":true})"}));
    EXPECT_EQ(d.resolves, 3) << "the open, the rebuild at the loss and the first retry; then only DuplicateOutput";
    EXPECT_GE(callsAt61s, 115);
    EXPECT_LE(callsAt61s, 125);
    size_t afterLock = 0;
    for (const auto& m : d.s.transport.sentOfType(kFrame))
        afterLock += FrameHeaderView(m.payload).time() > static_cast<uint64_t>(FakeClock::kStart + 61'000);
    EXPECT_GE(afterLock, 2u) << "the primer after the lock screen and the frame at 65 s";
    EXPECT_EQ(d.fake.refusedAcquires, 0);
}

// The pointer of a session on the duplication double: each shape DXGI hands out reaches the technician once,
// before the first position that wears it, and each position as the hotspot on the output, beside the frames.
TEST(DuplicationCaptureSession, AScriptedPointerReachesTheTechnicianBesideThePicture) {
    DuplicationSession d;
    FakeDuplicationFrame first = outputFrame();
    first.withPointer({100, 200})
        .withShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 16, 32, 4, {5, 7}, monochromePointer());
    d.fake.push(first);
    d.s.at(500, [&] {
        FakeDuplicationFrame moved = FakeDuplicationFrame::pointerOnly();
        d.fake.push(moved.withPointer({110, 200}));
    });
    d.s.at(1000, [&] {
        FakeDuplicationFrame colour = FakeDuplicationFrame::pointerOnly();
        d.fake.push(
            colour.withPointer({110, 200})
                .withShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 2, 1, 8, {1, 0}, {1, 2, 3, 0xFF, 4, 5, 6, 0xFF}));
    });
    d.s.at(1500, [&] {  // the first shape again, read anew
        FakeDuplicationFrame back = FakeDuplicationFrame::pointerOnly();
        d.fake.push(back.withPointer({110, 200})
                        .withShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 16, 32, 4, {5, 7}, monochromePointer()));
    });
    d.run(2);

    const OutputInfo output = d.capture.output();
    std::vector<std::string> seen;
    for (const auto& m : d.s.transport.sent()) {
        const auto* p = reinterpret_cast<const uint8_t*>(m.payload.data());
        const auto u16 = [p](size_t at) { return (p[at] << 8) | p[at + 1]; };
        if (m.type == toByte(MessageType::PointerShape)) {
            ASSERT_GE(m.payload.size(), kPointerShapeHeaderSize);
            seen.push_back("shape " + std::to_string(u16(2)) + " " + std::to_string(u16(4)) + "x" +
                           std::to_string(u16(6)) + " hot " + std::to_string(u16(8)) + "," + std::to_string(u16(10)));
        } else if (m.type == toByte(MessageType::PointerPosition)) {
            ASSERT_EQ(m.payload.size(), kPointerPositionSize);
            EXPECT_EQ(static_cast<uint32_t>(u16(2)), output.width);
            EXPECT_EQ(static_cast<uint32_t>(u16(4)), output.height);
            seen.push_back("at " + std::to_string(u16(18)) + "," + std::to_string(u16(20)) + " shape " +
                           std::to_string(u16(24)) + (p[0] & 1 ? "" : " hidden"));
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"shape 1 16x16 hot 5,7", "at 105,207 shape 1", "at 115,207 shape 1",
                                              "shape 2 2x1 hot 1,0", "at 111,200 shape 2", "at 115,207 shape 1"}));
    EXPECT_FALSE(d.s.frameNumbers().empty()) << "the picture went too";
}

TEST(DuplicationCaptureWine, RealDuplicateOutputIsNotImplemented) {
    DuplicationCapture capture;
    std::string error = "untouched";
    EXPECT_FALSE(capture.open(0, error));
    EXPECT_EQ(error, "IDXGIOutput1::DuplicateOutput: HRESULT 0x80004001");
    EXPECT_FALSE(capture.initialized());
    // The device was made and stays until close; the output was described on the way.
    EXPECT_NE(capture.device(), nullptr);
    EXPECT_EQ(capture.output().outputName, L"\\\\.\\DISPLAY1");
    error = "untouched";
    EXPECT_FALSE(capture.reopen(error));
    EXPECT_EQ(error, "IDXGIOutput1::DuplicateOutput: HRESULT 0x80004001");
    capture.close();
    EXPECT_EQ(capture.device(), nullptr);
}

}  // namespace
