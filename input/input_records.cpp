#include "input/input_records.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/log_line.h"

namespace {

constexpr uint32_t kAbsoluteMove = kMouseMove | kMouseVirtualDesk | kMouseAbsolute;  // 0xC001
constexpr uint8_t kMaxButton = 4;
// The prefix byte of extended scan codes, in the high byte where MapVirtualKey's MAPVK_VSC_TO_VK_EX expects it.
constexpr uint16_t kExtendedPrefix = 0xE000;

// Pause and Num Lock share scan code 0x45: Windows reports Num Lock as the extended 0x45 and Pause as the
// plain one, and the viewer sends them so. But the keyboard layout reads an injected 0x45 as Num Lock, with
// or without the prefix: the Pause key itself sends the sequence E1 1D 45, and SendInput has a flag for the
// 0xE0 prefix only. So these two go by their virtual keys, with the scan code and extended flag that
// Windows reports for them, which is what a keyboard hook or a window then sees.
constexpr uint16_t kSharedScan = 0x45;
constexpr uint16_t kVkPause = 0x13;    // VK_PAUSE
constexpr uint16_t kVkNumLock = 0x90;  // VK_NUMLOCK

struct ButtonFlags {
    uint32_t down;
    uint32_t up;
    uint32_t data;
};

// Indexed by the event's button number, 0..4.
constexpr ButtonFlags kButtons[kMaxButton + 1] = {
    {kMouseLeftDown, kMouseLeftUp, 0},   {kMouseMiddleDown, kMouseMiddleUp, 0}, {kMouseRightDown, kMouseRightUp, 0},
    {kMouseXDown, kMouseXUp, kXButton1}, {kMouseXDown, kMouseXUp, kXButton2},
};

// One axis: the normalised position becomes a pixel of the target (0 its first pixel, 65535 its last),
// counted from the virtual desktop's first pixel. Everything is in double, so no intermediate can overflow.
double desktopPixel(uint16_t position, int32_t targetOrigin, uint32_t targetExtent, int32_t screenOrigin) {
    return (static_cast<double>(targetExtent) - 1.0) * (position / 65535.0) + static_cast<double>(targetOrigin) -
           static_cast<double>(screenOrigin);
}

// That pixel expressed in the 0..65535 range spanning the virtual desktop. std::round takes halves away
// from zero.
int32_t mapAxis(uint16_t position,
                int32_t targetOrigin,
                uint32_t targetExtent,
                int32_t screenOrigin,
                int32_t screenExtent) {
    const double pixel = desktopPixel(position, targetOrigin, targetExtent, screenOrigin);
    const double mapped = std::round(pixel * 65535.0 / (static_cast<double>(screenExtent) - 1.0));
    return static_cast<int32_t>(std::clamp(mapped, 0.0, 65535.0));
}

// The same position as the virtual-desktop pixel the pointer lands on (clamped to the desktop, as the
// mapping is).
int32_t pointerPixel(uint16_t position,
                     int32_t targetOrigin,
                     uint32_t targetExtent,
                     int32_t screenOrigin,
                     int32_t screenExtent) {
    const double pixel = std::round(desktopPixel(position, targetOrigin, targetExtent, screenOrigin));
    return static_cast<int32_t>(std::clamp(pixel, 0.0, static_cast<double>(screenExtent) - 1.0)) + screenOrigin;
}

InputRecord mouseRecord(uint32_t flags, uint32_t data = 0) {
    InputRecord record;
    record.type = kInputMouse;
    record.flags = flags;
    record.mouseData = data;
    return record;
}

// The wheel delta as SendInput's 32-bit mouse data: sign-extended, then reinterpreted as unsigned.
uint32_t wheelData(int16_t delta) {
    return static_cast<uint32_t>(static_cast<int32_t>(delta));
}

template <typename T>
void addUnlessPresent(std::vector<T>& list, const T& value) {
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

template <typename T>
void removeAll(std::vector<T>& list, const T& value) {
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

}  // namespace

SendInputSink::SendInputSink(InputPlatform& platform) : platform_(platform) {}

InputRecord SendInputSink::keyRecord(uint16_t scan, bool extended, uint32_t flags) {
    InputRecord record;
    record.type = kInputKeyboard;
    record.wScan = scan;
    if (scan == kSharedScan) {
        record.wVk = extended ? kVkNumLock : kVkPause;
        record.flags = flags | (extended ? kKeyExtended : 0);
        return record;
    }
    record.flags = kKeyScanCode | flags | (extended ? kKeyExtended : 0);
    // Windows ignores wVk when KEYEVENTF_SCANCODE is set; Wine 8 accepts a scan-code record whose wVk is 0
    // but types nothing, so the virtual key goes along. The 0xE0 prefix keeps right Ctrl, right Alt and
    // the keypad's extended keys apart from their main-block twins.
    record.wVk = platform_.mapScanToVirtualKey(extended ? static_cast<uint16_t>(kExtendedPrefix | scan) : scan);
    return record;
}

void SendInputSink::appendRecords(const InputEvent& event,
                                  const InputTarget& target,
                                  const VirtualScreen& screen,
                                  bool mappable,
                                  Destinations& destinations) {
    auto positioned = [&](InputRecord record) {
        if (mappable) {
            record.dx = mapAxis(event.x, target.left, target.width, screen.left, screen.width);
            record.dy = mapAxis(event.y, target.top, target.height, screen.top, screen.height);
            record.flags |= kAbsoluteMove;
            destinations.pointerAt =
                Destinations::Pixel{pointerPixel(event.x, target.left, target.width, screen.left, screen.width),
                                    pointerPixel(event.y, target.top, target.height, screen.top, screen.height)};
        }
        return record;
    };

    switch (static_cast<InputEventKind>(event.kind)) {
        case InputEventKind::MouseMove:
            // Without a mapping there is nowhere to move to.
            if (mappable)
                records_.push_back(positioned(mouseRecord(0)));
            break;
        case InputEventKind::MouseButton: {
            if (event.button > kMaxButton)
                break;
            const ButtonFlags& button = kButtons[event.button];
            if (event.down)
                addUnlessPresent(heldButtons_, event.button);
            else
                removeAll(heldButtons_, event.button);
            // Without a mapping the button acts at the current pointer position.
            records_.push_back(positioned(mouseRecord(event.down ? button.down : button.up, button.data)));
            destinations.pointer = true;
            break;
        }
        case InputEventKind::MouseWheel:
            if (event.wheelY != 0)
                records_.push_back(mouseRecord(kMouseWheel, wheelData(event.wheelY)));
            if (event.wheelX != 0)
                records_.push_back(mouseRecord(kMouseHWheel, wheelData(event.wheelX)));
            destinations.pointer = destinations.pointer || event.wheelX != 0 || event.wheelY != 0;
            break;
        case InputEventKind::KeyScan: {
            if (event.code == 0)
                break;
            const HeldKey key{event.code, event.extended};
            if (event.down)
                addUnlessPresent(heldKeys_, key);
            else
                removeAll(heldKeys_, key);
            // Repeated downs (key repeat) are all injected.
            records_.push_back(keyRecord(event.code, event.extended, event.down ? 0 : kKeyUp));
            destinations.keys = true;
            break;
        }
        case InputEventKind::KeyText: {
            if (event.code == 0)
                break;
            InputRecord record;
            record.type = kInputKeyboard;
            record.wScan = event.code;
            record.flags = kKeyUnicode;
            records_.push_back(record);
            record.flags = kKeyUnicode | kKeyUp;
            records_.push_back(record);
            destinations.keys = true;
            break;
        }
        default:
            break;
    }
}

uint64_t SendInputSink::inject(const InputBatch& batch, const InputTarget& target) {
    // Read once per batch, so every event of the batch maps onto the same desktop.
    const VirtualScreen screen = platform_.virtualScreen();
    const bool mappable = target.width != 0 && target.height != 0 && screen.width > 1 && screen.height > 1;

    records_.clear();
    records_.reserve(batch.size());
    Destinations destinations;
    for (const InputEvent& event : batch)
        appendRecords(event, target, screen, mappable, destinations);
    if (records_.empty())
        return 0;

    const uint32_t accepted = platform_.sendInput(records_);
    const uint32_t error = accepted < records_.size() ? platform_.lastError() : 0;
    ++batchesSent_;
    // Only the first batches speak, so a long session does not flood standard output.
    if (error != 0 && batchesSent_ <= 5) {
        logLine("input: SendInput accepted %u of %zu, error %lu\n", static_cast<unsigned>(accepted), records_.size(),
                static_cast<unsigned long>(error));
    } else if (error == 0 && batchesSent_ <= 3) {
        logLine("input: injected %zu events on desktop %s\n", records_.size(), "<none>");
    }
    checkDestinations(destinations);
    return accepted;
}

void SendInputSink::checkDestinations(const Destinations& destinations) {
    if (destinations.keys)
        checkWindow(platform_.foregroundWindow());
    if (destinations.pointer) {
        // Where the batch moved the pointer, not where the system reports it now: SendInput returns before
        // the pointer has moved.
        checkWindow(destinations.pointerAt ? platform_.windowAt(destinations.pointerAt->x, destinations.pointerAt->y)
                                           : platform_.windowUnderPointer());
    }
}

void SendInputSink::checkWindow(WindowId window) {
    if (window == 0 || knownWindows_.count(window) != 0)
        return;
    if (knownWindows_.size() >= kMaxKnownWindows)
        knownWindows_.clear();
    const WindowReach reach = platform_.windowReach(window);
    knownWindows_.emplace(window, reach);
    if (reach != WindowReach::Reachable)
        notices_.push_back(unreachableWindowMessage(reach, platform_.windowTitle(window)));
}

void SendInputSink::takeNotices(std::vector<std::string>& out) {
    for (std::string& notice : notices_)
        out.push_back(std::move(notice));
    notices_.clear();
}

void SendInputSink::releaseHeld() {
    records_.clear();
    for (const HeldKey& key : heldKeys_)
        records_.push_back(keyRecord(key.scan, key.extended, kKeyUp));
    for (uint8_t button : heldButtons_)
        records_.push_back(mouseRecord(kButtons[button].up, kButtons[button].data));
    heldKeys_.clear();
    heldButtons_.clear();
    if (!records_.empty())
        platform_.sendInput(records_);
}
