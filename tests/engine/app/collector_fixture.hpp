// The collector thread against a scripted process table and a real store under a fresh HOME: the
// fixture its tests share.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "app/collector.hpp"
#include "common/clock.hpp"
#include "common/log.hpp"
#include "config/data_dir.hpp"
#include "platform/fake_platform.hpp"
#include "support/scoped_home.hpp"
#include "store/action_log.hpp"
#include "store/sessions.hpp"
#include "store/store.hpp"

namespace tembrix::app::collector_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::uint64_t kMiB = 1048576;
// The 64-bit type carries through products such as 16 * kGiB = 17179869184, which would not fit in
// 32 bits.
inline constexpr std::uint64_t kGiB = 1024 * kMiB;
inline constexpr std::int64_t kSecondMs = 1000;
inline constexpr std::int64_t kDayMs = 86400000;

// The group key under which the collector reports a scripted process made with the name "alpha";
// the next two match "beta" and "gamma".
inline const std::string kAlpha = "/usr/bin/alpha";
inline const std::string kBeta = "/usr/bin/beta";
inline const std::string kGamma = "/usr/bin/gamma";

// Drops the fraction of the second: 1700000000987 becomes 1700000000000, so times set whole
// seconds away stay multiples of 1000.
inline std::int64_t current_second_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count() * 1000;
}

// Polls every 20 ms on the steady clock, so holding or moving the test clock does not affect the
// bound. The condition is tested before the deadline, so it runs at least once, and a slow one can
// overrun the bound.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::seconds bound = 60s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

inline std::vector<std::string> keys_of(const std::vector<AppGroup>& groups) {
    std::vector<std::string> keys;
    for (const auto& g : groups) keys.push_back(g.key);
    return keys;
}

// A collector over three scripted processes (alpha 300 MiB, beta 200 MiB, gamma 100 MiB) on a
// machine with 12 of 16 GiB available, its wall clock held at `now_` unless a test moves it.
class CollectorTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so now_ must stay declared above clock_, which
    // reads it here.
    CollectorTest() : now_(current_second_ms()), clock_(now_) {}

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tembrix-collector-XXXXXX").string();
        // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds
        // the real path.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("HOME")) old_home_ = old;
        ::setenv("HOME", home_.c_str(), 1);
        xdg_data_home_.emplace("XDG_DATA_HOME", std::nullopt);
        xdg_config_home_.emplace("XDG_CONFIG_HOME", std::nullopt);
        ASSERT_TRUE(ensure_data_dirs());

        fake_->set_ram(16 * kGiB, 12 * kGiB);
        fake_->set_process(100, fake_->make_process("alpha", 300 * kMiB));
        fake_->set_process(200, fake_->make_process("beta", 200 * kMiB));
        fake_->set_process(300, fake_->make_process("gamma", 100 * kMiB));

        auto opened = open_store();
        ASSERT_TRUE(opened) << opened.error().to_string();
        store_.emplace(std::move(*opened));
        // Long enough that a test's next tick normally comes from a wake, not from the interval.
        // No lock is needed, as no collector thread runs yet.
        config_->config.enumerate_interval_secs = 10.0;
    }

    void TearDown() override {
        // The thread must be gone before the environment changes and the directory is removed,
        // since it works with both.
        stop();
        xdg_data_home_.reset();
        xdg_config_home_.reset();
        if (old_home_) {
            ::setenv("HOME", old_home_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    // The handles are shared with the fixture, so a test can change the configuration or the
    // process table while the collector runs. Tests that need another platform or tool change the
    // returned value before starting the thread.
    CollectorInputs inputs() {
        return CollectorInputs{
            .updates = updates_,
            .shutdown = channels_.shutdown_rx,
            .wake = channels_.wake_rx,
            .config = config_,
            .frontmost_pid = process_meta::make_frontmost_pid_cell(0),
            .store = *store_,
            .baselines = baselines_,
            .platform = fake_,
            .started_by_action = started_by_action_,
        };
    }

    void start() {
        std::promise<void> finished;
        // Taken before the promise moves into the thread; afterwards this one no longer has a
        // shared state.
        done_ = finished.get_future();
        thread_ = std::thread([in = inputs(), finished = std::move(finished)]() mutable {
            run_collector(std::move(in));
            finished.set_value();
        });
    }

    // True once the thread has returned (within the bound).
    bool ended(std::chrono::seconds bound = 30s) {
        // Waiting on a future without a shared state is undefined, hence valid() first. The result
        // is never fetched, so this can be asked repeatedly.
        return done_.valid() && done_.wait_for(bound) == std::future_status::ready;
    }

    void stop() {
        // Covers a thread never started or already joined, so a test may call stop() itself before
        // TearDown does.
        if (!thread_.joinable()) return;
        (void)channels_.shutdown_tx.send();
        if (!ended(60s)) {
            ADD_FAILURE() << "the collector did not stop on a shutdown message";
            // Closing is the second way to end the collector's wait, tried so that the join below
            // can return.
            channels_.shutdown_tx.close();
        }
        thread_.join();
    }

    // Takes the oldest state still queued, or nothing once the bound passes. Unread states
    // therefore come out before the one a wake produces.
    std::optional<MonitorState> next_state(std::chrono::seconds bound = 30s) { return updates_->recv_for(bound); }

    // The next tick's state, started at once by a wake message.
    std::optional<MonitorState> woken_state() {
        (void)channels_.wake_tx.send();
        return next_state();
    }

    void with_store(const std::function<void(Store&)>& body) {
        // Held for the whole body, so a body must not wait for a collector state: the tick may
        // need this lock.
        const auto guard = store_->lock();
        body(guard.store());
    }

    void set_config(const std::function<void(TembrixConfig&)>& change) {
        const std::lock_guard lock(config_->mutex);
        change(config_->config);
    }

    fs::path logs_dir() const { return data_dir() / "logs"; }

    void write_log(const std::string& name, std::size_t bytes, std::int64_t age_ms) const {
        const fs::path path = logs_dir() / name;
        // The temporary stream closes at the end of this statement; a later flush would overwrite
        // the modification time set below.
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
        const std::int64_t mtime_ms = now_ - age_ms;
        // Access time, then modification time, each split into seconds and nanoseconds:
        // 1700000000123 ms gives 1700000000 s and 123000000 ns.
        const timespec times[2] = {{mtime_ms / 1000, (mtime_ms % 1000) * 1000000},
                                   {mtime_ms / 1000, (mtime_ms % 1000) * 1000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    const std::int64_t now_;
    clock::ScopedTestClock clock_;
    fs::path home_;
    std::optional<std::string> old_home_;
    // Cleared while the test runs, so the data directory follows HOME.
    std::optional<::tembrix::testing::ScopedEnv> xdg_data_home_;
    std::optional<::tembrix::testing::ScopedEnv> xdg_config_home_;
    std::shared_ptr<platform::FakePlatform> fake_ = std::make_shared<platform::FakePlatform>();
    // Empty until SetUp has pointed HOME at the fresh directory, because opening the store depends
    // on it.
    std::optional<SharedStore> store_;
    ConfigHandle config_ = std::make_shared<SharedConfig>();
    BaselineIndexHandle baselines_ = std::make_shared<scoring::SharedBaselineIndex>();
    MonitorUpdateChannel updates_ = make_update_channel();
    StartedByActionHandle started_by_action_ = std::make_shared<StartedByAction>();
    ControlChannels channels_ = make_control_channels();
    std::thread thread_;
    std::future<void> done_;
};

}  // namespace tembrix::app::collector_test
