#pragma once

// Gives the calling thread a name that debuggers and process tools show (Windows: the thread's description;
// Wine passes it on to the Linux thread, cut to 15 bytes, where /proc/<pid>/task/<tid>/comm shows it). A
// system without thread names, or a name it refuses, leaves the thread as it was. `name` is ASCII.
void nameThisThread(const char* name) noexcept;
