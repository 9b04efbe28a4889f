#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/input_event.h"

// Where the injection thread delivers batches: the platform's record builder and SendInput on Windows, a
// fake in tests. Every call comes only from the injection thread, one at a time and never under the
// injector's lock, so an implementation may keep per-thread state (held keys and buttons) unlocked.
// Implementations should not throw; an exception that escapes is swallowed by the injection thread (see
// InputInjector). The sink is borrowed by the injector and must outlive it.
class InputSink {
  public:
    virtual ~InputSink() = default;
    // Called on the injection thread for each batch, with the target current when the batch was taken.
    // Returns the number of system input records the platform accepted.
    virtual uint64_t inject(const InputBatch& batch, const InputTarget& target) = 0;
    // Called once on the injection thread as it ends, after the last batch: releases keys and buttons
    // still held.
    virtual void releaseHeld() = 0;
    // Called on the injection thread after each inject(): appends to `out`, oldest first, the texts the
    // technician should be told about the input injected so far (a window it cannot reach), each once.
    virtual void takeNotices(std::vector<std::string>& out) { (void)out; }
};
