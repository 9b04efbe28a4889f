#include "capture/win/displays.h"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>

#include "capture/capture.h"

static void PrintTo(const DisplayInfo& d, std::ostream* os) {
    *os << "{" << d.id << ", \"" << d.name << "\", " << d.x << ", " << d.y << ", " << d.width << "x" << d.height
        << ", primary " << d.primary << ", attached " << d.attached << ", " << d.scalePercent << "%}";
}

static bool operator==(const DisplayInfo& a, const DisplayInfo& b) {
    return a.id == b.id && a.name == b.name && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
           a.primary == b.primary && a.attached == b.attached && a.scalePercent == b.scalePercent;
}

namespace {

// Wine 8 on a 1920x1080 Xvfb screen has one adapter with one output, \\.\DISPLAY1, at the origin, and
// GetDpiForMonitor answers 96.
const DisplayInfo kWineDisplay{0, "\\\\.\\DISPLAY1", 0, 0, 1920, 1080, true, true, 100};

TEST(Displays, EnumeratesTheOneOutput) {
    // Stale entries from an earlier call must go.
    std::vector<DisplayInfo> displays{DisplayInfo{}, DisplayInfo{}};
    std::string error = "untouched";
    ASSERT_TRUE(enumerateDisplays(displays, error)) << error;
    EXPECT_EQ(error, "untouched");
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0], kWineDisplay);
}

TEST(Displays, ConcurrentCallsAgree) {
    // The first calls race for the one-time GetDpiForMonitor lookup.
    constexpr int kThreads = 4;
    std::vector<DisplayInfo> results[kThreads];
    bool ok[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string error;
            ok[t] = enumerateDisplays(results[t], error);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(ok[t]) << t;
        ASSERT_EQ(results[t].size(), 1u) << t;
        EXPECT_EQ(results[t][0], kWineDisplay) << t;
    }
}

// Each factory costs an OpenGL context under Wine; a storm of display selections must not make one each.
TEST(Displays, OneFactoryServesEveryCall) {
    Microsoft::WRL::ComPtr<IDXGIFactory1> first;
    ASSERT_TRUE(currentDxgiFactory(first));
    std::vector<DisplayInfo> displays;
    std::string error;
    uint32_t adapter = 0;
    uint32_t output = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(enumerateDisplays(displays, error)) << error;
        ASSERT_TRUE(resolveDisplay(0, adapter, output, error)) << error;
    }
    Microsoft::WRL::ComPtr<IDXGIFactory1> later;
    ASSERT_TRUE(currentDxgiFactory(later));
    EXPECT_EQ(later.Get(), first.Get());
    EXPECT_TRUE(later->IsCurrent());
}

TEST(Displays, ResolvesEveryEnumeratedIndex) {
    std::vector<DisplayInfo> displays;
    std::string error;
    ASSERT_TRUE(enumerateDisplays(displays, error)) << error;
    for (const DisplayInfo& d : displays) {
        uint32_t adapter = 99;
        uint32_t output = 99;
        error = "untouched";
        ASSERT_TRUE(resolveDisplay(d.id, adapter, output, error)) << d.id << ": " << error;
        EXPECT_EQ(error, "untouched");
        if (d.id == 0) {
            EXPECT_EQ(adapter, 0u);
            EXPECT_EQ(output, 0u);
        }
    }
}

TEST(Displays, MissingIndexFails) {
    struct Case {
        uint32_t index;
        const char* error;
    };
    const Case cases[] = {
        {1, "no display with index 1"},
        {3, "no display with index 3"},
        {4294967295u, "no display with index 4294967295"},
    };
    for (const Case& c : cases) {
        uint32_t adapter = 7;
        uint32_t output = 8;
        std::string error = "old text";
        EXPECT_FALSE(resolveDisplay(c.index, adapter, output, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(adapter, 7u);
        EXPECT_EQ(output, 8u);
    }
}

// The GDI capture's view of a display: where it is and the device name GDI opens, and the bounds read back
// by that name. A name that no monitor has fails with a text that can go into a Status object as it is
// (no backslash, no quote).
TEST(Displays, LocatesTheOutputAndReadsItsBoundsByName) {
    OutputInfo output;
    std::string error;
    ASSERT_TRUE(locateDisplay(0, output, error)) << error;
    EXPECT_EQ(output.outputName, L"\\\\.\\DISPLAY1");
    EXPECT_EQ(output.width, 1920u);
    EXPECT_EQ(output.height, 1080u);
    EXPECT_FALSE(locateDisplay(1, output, error));
    EXPECT_EQ(error, "no display with index 1");

    struct Case {
        const wchar_t* name;
        bool found;
        const char* error;
    };
    const Case cases[] = {
        {L"\\\\.\\DISPLAY1", true, "untouched"},
        {L"", true, "untouched"},  // the primary monitor
        {L"\\\\.\\DISPLAY7", false, "no monitor named DISPLAY7"},
        {L"DISPLAY9", false, "no monitor named DISPLAY9"},
    };
    for (const Case& c : cases) {
        OutputInfo named;
        named.outputName = c.name;
        Rect bounds{1, 2, 3, 4};
        error = "untouched";
        EXPECT_EQ(readDisplayBounds(named, bounds, error), c.found) << c.error;
        EXPECT_EQ(error, c.error);
        if (c.found) {
            EXPECT_EQ(bounds, (Rect{0, 0, 1920, 1080}));
        }
    }
}

}  // namespace
