#include "encode/win/jpeg_tile_encoder.h"

#include <windows.h>

#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/win/windows_clock.h"
#include "encode/tile_encode_pool.h"
#include "testing/win/fake_wic_factory.h"
#include "testing/win/wic_decode.h"

namespace {

using Microsoft::WRL::ComPtr;

struct Colour {
    uint8_t b, g, r;
};

// A 96 x 64 surface in four quadrants of distinct colours, with 16 bytes of junk after each row and alpha 0
// everywhere (as GDI leaves it), so that reading past a row or trusting alpha shows in the picture.
constexpr uint32_t kWidth = 96;
constexpr uint32_t kHeight = 64;
constexpr uint32_t kStride = kWidth * 4 + 16;
constexpr Colour kTopLeft{0x20, 0x30, 0xD0};      // red
constexpr Colour kTopRight{0x30, 0xC0, 0x30};     // green
constexpr Colour kBottomLeft{0xD0, 0x40, 0x20};   // blue
constexpr Colour kBottomRight{0xF0, 0xF0, 0xF0};  // white

Colour colourAt(uint32_t x, uint32_t y) {
    if (y < kHeight / 2)
        return x < kWidth / 2 ? kTopLeft : kTopRight;
    return x < kWidth / 2 ? kBottomLeft : kBottomRight;
}

std::vector<uint8_t> makeSurface() {
    std::vector<uint8_t> surface(static_cast<size_t>(kStride) * kHeight, 0x99);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = surface.data() + y * kStride + x * 4;
            const Colour c = colourAt(x, y);
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = 0;
        }
    }
    return surface;
}

// JPEG blurs edges and shifts colours a little; away from an edge each channel stays close.
void expectNear(const uint8_t* pixel, Colour expected, const std::string& where) {
    constexpr int kTolerance = 24;
    EXPECT_LE(std::abs(pixel[0] - expected.b), kTolerance) << where << " blue " << int(pixel[0]);
    EXPECT_LE(std::abs(pixel[1] - expected.g), kTolerance) << where << " green " << int(pixel[1]);
    EXPECT_LE(std::abs(pixel[2] - expected.r), kTolerance) << where << " red " << int(pixel[2]);
}

class JpegTileEncoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(encoder.init(error)) << error;
    }
    bool encode(const Rect& rect, EncodedTile& tile, std::string& error, uint8_t quality = 75) {
        return encoder.encode(surface.data(), kStride, kHeight, rect, 2, quality, tile, error);
    }

    std::vector<uint8_t> surface = makeSurface();
    JpegTileEncoder encoder;
};

TEST_F(JpegTileEncoderTest, TilesDecodeToTheirRectangleOfTheSurface) {
    const struct {
        const char* name;
        Rect rect;
    } cases[] = {
        {"whole surface", {0, 0, 96, 64}},
        {"across all four quadrants", {16, 8, 80, 56}},
        {"right edge", {64, 0, 96, 32}},
        {"bottom right corner", {80, 48, 96, 64}},
        {"bottom edge, full width", {0, 40, 96, 64}},
        {"one pixel", {95, 63, 96, 64}},
        {"one pixel top left", {0, 0, 1, 1}},
        {"one column", {10, 0, 11, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncodedTile tile;
        tile.bytes.assign(5, 0xEE);  // replaced, not appended to
        std::string error = "untouched";
        ASSERT_TRUE(encode(c.rect, tile, error)) << error;
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(tile.rect, c.rect);
        ASSERT_GE(tile.bytes.size(), 4u);
        // A complete file: start-of-image and end-of-image markers.
        EXPECT_EQ(tile.bytes[0], 0xFF);
        EXPECT_EQ(tile.bytes[1], 0xD8);
        EXPECT_EQ(tile.bytes[tile.bytes.size() - 2], 0xFF);
        EXPECT_EQ(tile.bytes[tile.bytes.size() - 1], 0xD9);

        DecodedImage image;
        ASSERT_TRUE(decodeImage(tile.bytes.data(), tile.bytes.size(), image, error)) << error;
        const uint32_t width = static_cast<uint32_t>(c.rect.right - c.rect.left);
        const uint32_t height = static_cast<uint32_t>(c.rect.bottom - c.rect.top);
        ASSERT_EQ(image.width, width);
        ASSERT_EQ(image.height, height);
        // Sample points at least 4 pixels from any colour edge inside the tile (or the only pixel there is).
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t sx = c.rect.left + x, sy = c.rect.top + y;
                const auto nearEdge = [](uint32_t v, uint32_t mid, uint32_t extent) {
                    return extent > 8 && (v + 4 > mid && v < mid + 4);
                };
                if (nearEdge(sx, kWidth / 2, width) || nearEdge(sy, kHeight / 2, height))
                    continue;
                if ((x % 7) != 0 && (y % 7) != 0 && width > 1 && height > 1)
                    continue;
                expectNear(image.at(x, y), colourAt(sx, sy), "x " + std::to_string(sx) + " y " + std::to_string(sy));
            }
        }
    }
}

TEST_F(JpegTileEncoderTest, BadRegionsFailWithTheirTextAndTheEncoderStaysUsable) {
    const struct {
        Rect rect;
        const char* text;
    } cases[] = {
        {{10, 10, 10, 20}, "empty region"},
        {{10, 10, 20, 10}, "empty region"},
        {{20, 10, 10, 20}, "empty region"},
        {{-5, -5, -10, 80}, "empty region"},  // empty wins even though it also lies outside
        {{INT32_MIN, 0, INT32_MAX, 0}, "empty region"},
        {{-1, 0, 8, 8}, "region is outside the surface"},
        {{0, -1, 8, 8}, "region is outside the surface"},
        {{0, 60, 8, 65}, "region is outside the surface"},
    };
    for (const auto& c : cases) {
        EncodedTile tile;
        std::string error = "earlier";
        EXPECT_FALSE(encode(c.rect, tile, error));
        EXPECT_EQ(error, c.text) << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom;
    }
    EncodedTile tile;
    std::string error;
    EXPECT_TRUE(encode({0, 56, 8, 64}, tile, error)) << error;
}

TEST(JpegTileEncoder, EncodeBeforeInitFails) {
    std::vector<uint8_t> surface = makeSurface();
    JpegTileEncoder encoder;
    EncodedTile tile;
    std::string error;
    EXPECT_FALSE(encoder.encode(surface.data(), kStride, kHeight, {0, 0, 8, 8}, 2, 75, tile, error));
    EXPECT_EQ(error, "encoder is not initialised");
}

// The JPEG encoder writes 24-bit pixels only, so it answers the 32-bit request with another format and the
// encoder's converter path is the one that runs (on Windows and under Wine alike).
TEST(JpegTileEncoder, WicAnswersAnotherPixelFormatForBgra) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    {
        ComPtr<IWICImagingFactory> factory;
        ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)),
                  S_OK);
        ComPtr<IStream> stream;
        *stream.ReleaseAndGetAddressOf() = SHCreateMemStream(nullptr, 0);  // adopted, not Attach (it AddRefs)
        ComPtr<IWICBitmapEncoder> encoder;
        ASSERT_EQ(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder), S_OK);
        ASSERT_EQ(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), S_OK);
        ComPtr<IWICBitmapFrameEncode> frame;
        ComPtr<IPropertyBag2> options;
        ASSERT_EQ(encoder->CreateNewFrame(&frame, &options), S_OK);
        ASSERT_EQ(frame->Initialize(options.Get()), S_OK);
        ASSERT_EQ(frame->SetSize(8, 8), S_OK);
        WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
        ASSERT_EQ(frame->SetPixelFormat(&format), S_OK);
        EXPECT_NE(format, GUID_WICPixelFormat32bppBGRA);
        EXPECT_EQ(format, GUID_WICPixelFormat24bppBGR);
    }
    CoUninitialize();
}

// The encoder against a WIC factory that records what it is asked and fails the calls a case names.
class JpegTileEncoderScriptedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        fake = std::make_unique<ScopedFakeWicFactory>(script);
        ASSERT_EQ(fake->registration(), S_OK);
    }
    void TearDown() override {
        encoder.reset();
        fake.reset();
        CoUninitialize();
    }
    bool encode(uint8_t quality, EncodedTile& tile, std::string& error) {
        return encoder->encode(surface.data(), kStride, kHeight, {8, 8, 40, 24}, 2, quality, tile, error);
    }

    WicScript script;
    std::unique_ptr<ScopedFakeWicFactory> fake;
    std::unique_ptr<JpegTileEncoder> encoder = std::make_unique<JpegTileEncoder>();
    std::vector<uint8_t> surface = makeSurface();
};

TEST_F(JpegTileEncoderScriptedTest, OffersImageQualityAsAFractionAndConvertsToTheAnsweredFormat) {
    std::string error;
    ASSERT_TRUE(encoder->init(error)) << error;
    for (const uint8_t quality : {0, 1, 75, 100}) {
        SCOPED_TRACE(int(quality));
        script.written.clear();
        script.formatConverters = 0;
        EncodedTile tile;
        ASSERT_TRUE(encode(quality, tile, error)) << error;
        ASSERT_EQ(script.written.size(), 1u);
        EXPECT_EQ(script.written[0].name, L"ImageQuality");
        EXPECT_EQ(script.written[0].type, VT_R4);
        EXPECT_FLOAT_EQ(script.written[0].value, quality / 100.0f);
        // The JPEG encoder answers 24bppBGR, so the pixels go through one format converter.
        EXPECT_EQ(script.formatConverters, 1);
        DecodedImage image;
        ASSERT_TRUE(decodeImage(tile.bytes.data(), tile.bytes.size(), image, error)) << error;
        EXPECT_EQ(image.width, 32u);
        EXPECT_EQ(image.height, 16u);
    }
}

TEST_F(JpegTileEncoderScriptedTest, FailingStepsReportTheirTextAndLeaveTheEncoderUsable) {
    std::string error;
    ASSERT_TRUE(encoder->init(error)) << error;
    const struct {
        const char* call;
        HRESULT hr;
        const char* text;
    } cases[] = {
        {"CreateEncoder", E_FAIL, "CreateEncoder failed with HRESULT 0x80004005"},
        {"Initialize", WINCODEC_ERR_WRONGSTATE, "IWICBitmapEncoder::Initialize failed with HRESULT 0x88982F04"},
        {"CreateNewFrame", E_OUTOFMEMORY, "CreateNewFrame failed with HRESULT 0x8007000E"},
        {"CreateBitmapFromMemory", E_INVALIDARG, "CreateBitmapFromMemory failed with HRESULT 0x80070057"},
        {"CreateFormatConverter", E_NOINTERFACE, "CreateFormatConverter failed with HRESULT 0x80004002"},
        {"Commit", WINCODEC_ERR_STREAMWRITE, "IWICBitmapEncoder::Commit failed with HRESULT 0x88982F71"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        script.failures = {{c.call, c.hr}};
        EncodedTile tile;
        error = "earlier";
        EXPECT_FALSE(encode(75, tile, error));
        EXPECT_EQ(error, c.text);
        script.failures.clear();
        EXPECT_TRUE(encode(75, tile, error)) << error;
    }
}

TEST_F(JpegTileEncoderScriptedTest, AFactoryThatCannotBeMadeLeavesTheEncoderUninitialised) {
    script.failures = {{"CoCreateInstance", REGDB_E_CLASSNOTREG}};
    std::string error;
    EXPECT_FALSE(encoder->init(error));
    EXPECT_EQ(error, "CoCreateInstance(WICImagingFactory) failed with HRESULT 0x80040154");
    EncodedTile tile;
    EXPECT_FALSE(encode(75, tile, error));
    EXPECT_EQ(error, "encoder is not initialised");
}

// What the thread's COM state is after an encoder was initialised and destroyed on it: CoInitializeEx with
// `probe` tells whether the thread is still in an apartment, and which.
struct ApartmentCase {
    const char* name;
    bool preinitialise;
    DWORD preinitMode;
    HRESULT probeAfterDestruction;  // CoInitializeEx(probe) after the encoder is gone
    DWORD probe;
};

TEST(JpegTileEncoder, UndoesOnlyItsOwnComInitialisation) {
    const ApartmentCase cases[] = {
        // The session thread's case: already multithreaded. init works there; the destructor must leave the
        // thread in the multithreaded apartment, so a single-threaded request is still refused.
        {"multithreaded thread", true, COINIT_MULTITHREADED, RPC_E_CHANGED_MODE, COINIT_APARTMENTTHREADED},
        // A fresh thread: init enters a single-threaded apartment and the destructor leaves it again, so the
        // thread is free to join the multithreaded one.
        {"fresh thread", false, 0, S_OK, COINIT_MULTITHREADED},
        // Already single-threaded: init's S_FALSE counts too and is balanced; the caller's own one remains.
        {"single-threaded thread", true, COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE, COINIT_MULTITHREADED},
    };
    for (const ApartmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool initOk = false, encodeOk = false;
        std::string error;
        HRESULT after = E_FAIL;
        std::thread worker([&] {
            if (c.preinitialise && FAILED(CoInitializeEx(nullptr, c.preinitMode)))
                return;
            {
                JpegTileEncoder encoder;
                initOk = encoder.init(error);
                std::vector<uint8_t> surface = makeSurface();
                EncodedTile tile;
                encodeOk =
                    initOk && encoder.encode(surface.data(), kStride, kHeight, {0, 0, 16, 16}, 2, 75, tile, error);
            }
            after = CoInitializeEx(nullptr, c.probe);
            if (SUCCEEDED(after))
                CoUninitialize();
            if (c.preinitialise)
                CoUninitialize();
        });
        worker.join();
        EXPECT_TRUE(initOk) << error;
        EXPECT_TRUE(encodeOk) << error;
        EXPECT_EQ(static_cast<uint32_t>(after), static_cast<uint32_t>(c.probeAfterDestruction));
    }
}

// The session's tile workers, each with a WIC encoder made and initialised on its own thread, write the same
// files as one encoder on the calling thread, in tile order, frame after frame.
TEST(JpegTileEncoder, TileWorkersWriteTheSameFilesAsOneEncoder) {
    const std::vector<uint8_t> surface = makeSurface();
    std::vector<Rect> rects;
    for (int32_t top = 0; top < static_cast<int32_t>(kHeight); top += 16)
        rects.push_back({0, top, static_cast<int32_t>(kWidth), top + 16});
    rects.push_back({8, 8, 88, 56});
    rects.push_back({95, 63, 96, 64});

    JpegTileEncoder own;
    std::string error;
    ASSERT_TRUE(own.init(error)) << error;
    std::vector<std::vector<uint8_t>> expected;
    for (const Rect& rect : rects) {
        EncodedTile tile;
        ASSERT_TRUE(own.encode(surface.data(), kStride, kHeight, rect, 2, 75, tile, error)) << error;
        expected.push_back(tile.bytes);
    }

    WindowsClock clock;
    TileEncodePool pool(clock);
    ASSERT_EQ(pool.start({3, [] { return std::make_unique<JpegTileEncoder>(); }}, error), 3u) << error;
    for (int frame = 0; frame < 20; ++frame) {
        std::vector<std::vector<uint8_t>> files;
        pool.encodeFrame({surface.data(), kStride, kHeight, 2, 75}, rects, own,
                         [&](size_t index, const TileResult& result) {
                             EXPECT_TRUE(result.ok) << result.error;
                             EXPECT_EQ(index, files.size());
                             files.push_back(result.tile.bytes);
                             return true;
                         });
        ASSERT_EQ(files, expected) << "frame " << frame;
    }
    pool.stop();
}

}  // namespace
