#pragma once
// A test that runs its programs on one core holds that core alone among the tests that do the
// same: tests started side by side (ctest's parallel runs) each pin to the first core, and two of
// them at once starve each other's programs far beyond what either test means to show.
#include <sched.h>

#include <optional>
#include <string>

#include "platform/spawn.hpp"
#include "platform/unique_fd.hpp"

namespace tembrix::test {

class OneCore {
public:
    // The file every test process on the machine takes its hold on, whatever its home or
    // temporary folder.
    static constexpr const char* kHoldFile = "/tmp/tembrix-tests-one-core.lock";

    // Waits for the other tests' hold on `hold_file` to end, then pins this process (and so what
    // it starts) to its first allowed core; with `busy`, a loop keeps that core busy meanwhile.
    // A hold that cannot be taken fails the test, naming the file and the error, and leaves the
    // process unpinned.
    explicit OneCore(bool busy = false, std::string hold_file = kHoldFile);
    ~OneCore();
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

    [[nodiscard]] bool pinned() const { return pinned_; }
    // This process runs on all its cores again; the hold on the core lasts until destruction, so
    // that programs started while pinned keep it to themselves.
    void unpin_self();

private:
    platform::UniqueFd hold_;
    cpu_set_t saved_{};
    bool pinned_ = false;
    std::optional<platform::Child> busy_;
};

}  // namespace tembrix::test
