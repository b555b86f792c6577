/*
 * Names a thread and reads the name back from the system, which on Linux keeps at most 15 bytes.
 */
#include "platform/thread_name.hpp"

#include <pthread.h>

#include <thread>

#include <gtest/gtest.h>

namespace tembrix::platform {
namespace {

// A thread of its own leaves the test runner's name alone; join() completes the write to seen.
std::string name_seen_by_the_system(std::string_view wanted) {
    std::string seen;
    std::thread([&] {
        set_current_thread_name(wanted);
        char buffer[64] = {};
        ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
        seen = buffer;
    }).join();
    return seen;
}

TEST(ThreadName, LongNamesAreCutForTheSystemOnly) {
    struct Case {
        const char* wanted;
        const char* seen;
    };
    // The last name is 8 + 4 × 2 = 16 bytes; cutting at 15 would split the fourth character, so 14
    // remain.
    const Case cases[] = {
        {"tembrix-collector", "tembrix-collect"},  // 17 bytes: the system would refuse it whole
        {"short", "short"},
        {"tembrix-sampler", "tembrix-sampler"},  // exactly 15
        {"tembrix-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "tembrix-\xC3\xA9\xC3\xA9\xC3\xA9"},  // no half character
    };
    for (const auto& c : cases) EXPECT_EQ(name_seen_by_the_system(c.wanted), c.seen) << c.wanted;
}

}  // namespace
}  // namespace tembrix::platform
