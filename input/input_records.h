#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "input/input_event.h"
#include "input/input_sink.h"
#include "input/window_reach.h"

// A portable mirror of the platform's INPUT record, mouse or keyboard variant. The mouse fields (dx, dy,
// mouseData) and the keyboard fields (wVk, wScan) share `flags`; the time stamp and the extra-information
// word of the real record are always 0 and so are not mirrored.
struct InputRecord {
    uint32_t type = 0;  // kInputMouse or kInputKeyboard
    int32_t dx = 0;
    int32_t dy = 0;
    uint32_t mouseData = 0;  // wheel delta (sign-extended) or XBUTTON1/XBUTTON2
    uint32_t flags = 0;      // MOUSEEVENTF_* or KEYEVENTF_*
    uint16_t wVk = 0;
    uint16_t wScan = 0;

    friend bool operator==(const InputRecord&, const InputRecord&) = default;
};

// The platform's published values.
inline constexpr uint32_t kInputMouse = 0;     // INPUT_MOUSE
inline constexpr uint32_t kInputKeyboard = 1;  // INPUT_KEYBOARD

inline constexpr uint32_t kMouseMove = 0x0001;         // MOUSEEVENTF_MOVE
inline constexpr uint32_t kMouseLeftDown = 0x0002;     // MOUSEEVENTF_LEFTDOWN
inline constexpr uint32_t kMouseLeftUp = 0x0004;       // MOUSEEVENTF_LEFTUP
inline constexpr uint32_t kMouseRightDown = 0x0008;    // MOUSEEVENTF_RIGHTDOWN
inline constexpr uint32_t kMouseRightUp = 0x0010;      // MOUSEEVENTF_RIGHTUP
inline constexpr uint32_t kMouseMiddleDown = 0x0020;   // MOUSEEVENTF_MIDDLEDOWN
inline constexpr uint32_t kMouseMiddleUp = 0x0040;     // MOUSEEVENTF_MIDDLEUP
inline constexpr uint32_t kMouseXDown = 0x0080;        // MOUSEEVENTF_XDOWN
inline constexpr uint32_t kMouseXUp = 0x0100;          // MOUSEEVENTF_XUP
inline constexpr uint32_t kMouseWheel = 0x0800;        // MOUSEEVENTF_WHEEL
inline constexpr uint32_t kMouseHWheel = 0x1000;       // MOUSEEVENTF_HWHEEL
inline constexpr uint32_t kMouseVirtualDesk = 0x4000;  // MOUSEEVENTF_VIRTUALDESK
inline constexpr uint32_t kMouseAbsolute = 0x8000;     // MOUSEEVENTF_ABSOLUTE
inline constexpr uint32_t kXButton1 = 1;               // XBUTTON1
inline constexpr uint32_t kXButton2 = 2;               // XBUTTON2

inline constexpr uint32_t kKeyExtended = 0x0001;  // KEYEVENTF_EXTENDEDKEY
inline constexpr uint32_t kKeyUp = 0x0002;        // KEYEVENTF_KEYUP
inline constexpr uint32_t kKeyUnicode = 0x0004;   // KEYEVENTF_UNICODE
inline constexpr uint32_t kKeyScanCode = 0x0008;  // KEYEVENTF_SCANCODE

// The virtual desktop, the bounding rectangle of all displays, in pixels.
struct VirtualScreen {
    int32_t left = 0;    // SM_XVIRTUALSCREEN
    int32_t top = 0;     // SM_YVIRTUALSCREEN
    int32_t width = 0;   // SM_CXVIRTUALSCREEN
    int32_t height = 0;  // SM_CYVIRTUALSCREEN

    friend bool operator==(const VirtualScreen&, const VirtualScreen&) = default;
};

// What the record builder needs from the system: SendInput, the virtual-desktop metrics, the
// scan-code-to-virtual-key table, and which window the input lands in and whether it can reach it. Called
// only from the injection thread.
class InputPlatform {
  public:
    virtual ~InputPlatform() = default;
    // Submits the records in one call; returns how many the system accepted.
    virtual uint32_t sendInput(const std::vector<InputRecord>& records) = 0;
    // The calling thread's last error code, read right after a sendInput() that accepted fewer records
    // than offered.
    virtual uint32_t lastError() = 0;
    virtual VirtualScreen virtualScreen() = 0;
    // The virtual key of a scan code, 0 when there is none; extended keys carry the 0xE0 prefix in the
    // high byte (0xE01D is right Ctrl). Goes into the wVk of scan-code records, for Wine's sake.
    virtual uint16_t mapScanToVirtualKey(uint16_t scanWithE0Prefix) = 0;

    // The foreground window, which keys go to; 0 when there is none.
    virtual WindowId foregroundWindow() = 0;
    // The top-level window at a pixel of the virtual desktop, or under the pointer where it is now; 0 when
    // there is none.
    virtual WindowId windowAt(int32_t x, int32_t y) = 0;
    virtual WindowId windowUnderPointer() = 0;
    // The integrity level of the process that owns `window` against the agent's own. A window that no longer
    // exists is Reachable: there is nothing to tell.
    virtual WindowReach windowReach(WindowId window) = 0;
    // The window's title in UTF-8; empty when it has none.
    virtual std::string windowTitle(WindowId window) = 0;
};

// Turns each batch into system input records and submits them with one SendInput call; keeps the keys
// (KeyScan) and mouse buttons it pressed and has not released, and releases them in releaseHeld(). The
// held lists follow what each batch described, whatever SendInput then accepted.
//
// Pointer positions are mapped onto the virtual desktop (read once per batch) through the target when the
// target has a width and a height and the desktop is more than one pixel wide and high; otherwise moves
// are dropped and buttons act where the pointer is. Scan-code records carry the key's virtual key as well,
// which Windows ignores and Wine needs. Pause (scan code 0x45) and Num Lock (0x45, extended) are sent by
// virtual key, since scan-code input cannot tell them apart.
//
// After each SendInput call it looks at the windows the batch went to: the foreground window when the batch
// has keys, the top-level window under the pointer (where the batch left it) when it has clicks or wheel
// turns. The first time a window turns out to be one that input cannot reach (see WindowReach), one notice
// for the technician is queued for takeNotices(). The answer is kept per window, so a batch costs a lookup,
// not a query of the window's process; the first kMaxKnownWindows windows are remembered, then the memory
// starts again (and a window might then be reported a second time).
//
// Used only from the injection thread (see InputSink), so nothing here is locked. The platform is
// borrowed and must outlive the sink. Logs the first three successful batches and failing batches among
// the first five to standard output, each line flushed; batches without records neither call SendInput
// nor count.
class SendInputSink : public InputSink {
  public:
    explicit SendInputSink(InputPlatform& platform);

    // Returns the records SendInput accepted; 0 and no call at all when the batch yields no record.
    uint64_t inject(const InputBatch& batch, const InputTarget& target) override;
    // Releases held keys (in press order), then held buttons, in one SendInput call whose result is
    // neither counted nor logged; no call when nothing is held.
    void releaseHeld() override;
    // Moves out the texts of the windows found unreachable since the last call (unreachableWindowMessage()).
    void takeNotices(std::vector<std::string>& out) override;

    static constexpr size_t kMaxKnownWindows = 256;

    // SendInput calls made for batches (the release call is not one). Read it from the injection thread
    // or after that thread ended.
    uint64_t batchesSent() const { return batchesSent_; }

  private:
    struct HeldKey {
        uint16_t scan = 0;
        bool extended = false;
        friend bool operator==(const HeldKey&, const HeldKey&) = default;
    };

    // Where the batch's input went, gathered while its records are built.
    struct Destinations {
        bool keys = false;     // a key pressed, released or typed: the foreground window
        bool pointer = false;  // a button or the wheel: the window under the pointer
        struct Pixel {
            int32_t x, y;
        };
        std::optional<Pixel> pointerAt;  // where the batch's mapped moves and clicks left the pointer
    };

    // `mappable`: pointer positions can be mapped onto `screen` (see the .cpp).
    void appendRecords(const InputEvent& event,
                       const InputTarget& target,
                       const VirtualScreen& screen,
                       bool mappable,
                       Destinations& destinations);
    void checkDestinations(const Destinations& destinations);
    void checkWindow(WindowId window);
    // The record of a KeyScan press or release (`flags` 0 or kKeyUp): by scan code, with the virtual key along
    // for Wine, except for Pause and Num Lock, which go by virtual key (see the .cpp).
    InputRecord keyRecord(uint16_t scan, bool extended, uint32_t flags);

    InputPlatform& platform_;
    std::vector<InputRecord> records_;  // the batch being built; kept to reuse its storage
    uint64_t batchesSent_ = 0;
    std::vector<HeldKey> heldKeys_;     // no duplicates
    std::vector<uint8_t> heldButtons_;  // 0..4, press order, no duplicates
    std::unordered_map<WindowId, WindowReach> knownWindows_;
    std::vector<std::string> notices_;  // not yet taken
};
