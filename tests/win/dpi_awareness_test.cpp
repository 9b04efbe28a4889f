// Declaring the process DPI-aware on systems that offer more or fewer of the calls, through scripted calls.
#include "app/win/dpi_awareness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the scripted calls answer and what they were asked, in order. Plain functions cannot capture, so the
// script lives here; each case starts from a fresh one.
struct Script {
    bool v2 = false;  // SetProcessDpiAwarenessContext(-4) succeeds
    bool v1 = false;  // SetProcessDpiAwarenessContext(-3) succeeds
    HRESULT awareness = E_ACCESSDENIED;
    BOOL aware = FALSE;
    std::vector<std::string> calls;
};
Script script;

BOOL WINAPI setContext(HANDLE context) {
    const INT_PTR value = reinterpret_cast<INT_PTR>(context);
    script.calls.push_back("context(" + std::to_string(value) + ")");
    return (value == -4 && script.v2) || (value == -3 && script.v1);
}
HRESULT WINAPI setAwareness(int awareness) {
    script.calls.push_back("awareness(" + std::to_string(awareness) + ")");
    return script.awareness;
}
BOOL WINAPI setAware() {
    script.calls.push_back("aware");
    return script.aware;
}

TEST(DpiAwareness, TriesPerMonitorV2ThenV1ThenSystemAware) {
    struct Case {
        const char* what;
        bool hasContext, hasAwareness;
        Script answers;
        std::vector<std::string> calls;
        DpiAwareness result;
    };
    const Case cases[] = {
        {"Windows 10 1703 and later",
         true,
         true,
         {true, true, S_OK, TRUE, {}},
         {"context(-4)"},
         DpiAwareness::PerMonitorV2},
        {"Windows 10 1607: no v2 context",
         true,
         true,
         {false, true, S_OK, TRUE, {}},
         {"context(-4)", "context(-3)"},
         DpiAwareness::PerMonitor},
        {"contexts refused, shcore's call takes per-monitor",
         true,
         true,
         {false, false, S_OK, TRUE, {}},
         {"context(-4)", "context(-3)", "awareness(2)"},
         DpiAwareness::PerMonitor},
        {"Windows 8.1: no context call",
         false,
         true,
         {false, false, S_OK, TRUE, {}},
         {"awareness(2)"},
         DpiAwareness::PerMonitor},
        {"Windows 8 and 7: only system-aware",
         false,
         false,
         {false, false, S_OK, TRUE, {}},
         {"aware"},
         DpiAwareness::System},
        {"per-monitor refused everywhere",
         true,
         true,
         {false, false, E_ACCESSDENIED, TRUE, {}},
         {"context(-4)", "context(-3)", "awareness(2)", "aware"},
         DpiAwareness::System},
        {"the awareness was fixed before (a manifest)",
         true,
         true,
         {false, false, E_ACCESSDENIED, FALSE, {}},
         {"context(-4)", "context(-3)", "awareness(2)", "aware"},
         DpiAwareness::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script = c.answers;
        DpiAwarenessCalls calls;
        calls.setContext = c.hasContext ? setContext : nullptr;
        calls.setAwareness = c.hasAwareness ? setAwareness : nullptr;
        calls.setAware = setAware;
        EXPECT_EQ(declareDpiAware(calls), c.result);
        EXPECT_EQ(script.calls, c.calls);
    }
}

TEST(DpiAwareness, TheSystemsCallsAreFound) {
    const DpiAwarenessCalls calls = systemDpiAwarenessCalls();
    EXPECT_NE(calls.setAware, nullptr);
    // Wine 8 has both newer calls (and refuses the v2 context).
    EXPECT_NE(calls.setContext, nullptr);
    EXPECT_NE(calls.setAwareness, nullptr);
}

}  // namespace
