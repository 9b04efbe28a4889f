#include "base/thread_name.h"

#include <pthread.h>

#include <cstring>

void nameThisThread(const char* name) noexcept {
    // Linux takes at most 15 bytes and refuses longer names.
    char cut[16] = {};
    std::strncpy(cut, name, sizeof cut - 1);
    pthread_setname_np(pthread_self(), cut);
}
