// The collector thread under faults: exceptions of any type in its set-up or its ticks, and the
// per-key state of groups long gone.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "collector_fixture.hpp"
#include "scoring/pressure.hpp"
#include "store/findings.hpp"

namespace tembrix::app {
namespace {

using namespace collector_test;

// A platform that fails as often as asked when the collector sets itself up (reading its own uid)
// and otherwise reads the scripted table.
class FailingSetUp final : public platform::ProcessPlatform {
public:
    FailingSetUp(std::shared_ptr<platform::FakePlatform> fake, int failures)
        : fake_(std::move(fake)), failures_(failures) {}

    std::vector<platform::Pid> list_pids() const override { return fake_->list_pids(); }
    std::optional<platform::BsdInfo> bsd_info(platform::Pid pid) const override { return fake_->bsd_info(pid); }
    std::optional<platform::UsageInfo> usage(platform::Pid pid) const override { return fake_->usage(pid); }
    std::optional<platform::ProcessReading> read_owned_process(platform::Pid pid, platform::Uid owner) const override {
        return fake_->read_owned_process(pid, owner);
    }
    std::optional<std::string> exe_path(platform::Pid pid) const override { return fake_->exe_path(pid); }
    std::optional<platform::FileIdentity> exe_identity(platform::Pid pid) const override { return fake_->exe_identity(pid); }
    std::optional<std::string> name(platform::Pid pid) const override { return fake_->name(pid); }
    std::optional<platform::ArgsEnv> args_env(platform::Pid pid) const override { return fake_->args_env(pid); }
    std::optional<std::string> cwd(platform::Pid pid) const override { return fake_->cwd(pid); }
    std::uint64_t total_ram_bytes() const override { return fake_->total_ram_bytes(); }
    std::uint64_t available_ram_bytes() const override { return fake_->available_ram_bytes(); }
    platform::Uid own_uid() const override {
        if (failures_.fetch_sub(1) > 0) throw std::runtime_error("scripted set-up failure");
        return fake_->own_uid();
    }
    bool owned(platform::Pid pid) const override { return fake_->owned(pid); }
    bool alive(platform::Pid pid) const override { return fake_->alive(pid); }
    bool still_running(const platform::ProcessIdentity& process) const override {
        return fake_->still_running(process);
    }
    platform::SignalResult signal_process(const platform::ProcessIdentity& process, int sig) override {
        return fake_->signal_process(process, sig);
    }
    Result<std::string> self_exe() const override { return fake_->self_exe(); }

private:
    std::shared_ptr<platform::FakePlatform> fake_;
    mutable std::atomic<int> failures_;
};

// Whatever a tick or the collector's set-up throws, of any type, is logged and costs only that
// tick: the thread goes on ticking, and still stops when told.
TEST_F(CollectorTest, AnExceptionOfAnyTypeCostsOnlyItsTick) {
    config_->config.enumerate_interval_secs = 0.5;
    const log::Capture logs("warn");
    fake_->set_pass_hook([](platform::FakePlatform&, std::uint64_t pass) {
        if (pass == 0) throw std::runtime_error("scripted tick failure");
        if (pass == 1) throw 42;  // not even a std::exception
    });
    auto in = inputs();
    in.platform = std::make_shared<FailingSetUp>(fake_, 2);
    std::promise<void> finished;
    done_ = finished.get_future();
    thread_ = std::thread([in = std::move(in), finished = std::move(finished)]() mutable {
        run_collector(std::move(in));
        finished.set_value();
    });

    const auto state = next_state(60s);
    ASSERT_TRUE(state) << logs.text();
    EXPECT_EQ(state->group_count, 3u);
    EXPECT_EQ(fake_->pass_count(), 3u) << "the state comes from the first tick that did not fail";
    const std::string logged = logs.text();
    for (const char* line : {"WARN tembrix::app: collector tick failed: scripted set-up failure\n",
                             "WARN tembrix::app: collector tick failed: scripted tick failure\n",
                             "WARN tembrix::app: collector tick failed: unknown exception\n"}) {
        EXPECT_NE(logged.find(line), std::string::npos) << line << logged;
    }
    stop();
    EXPECT_TRUE(ended(0s));
    fake_->set_pass_hook({});
}

// A memory reading that fails (/proc/meminfo cannot be opened for want of descriptors) is no
// measurement: before the first reading there is no pressure, later the last one stays; the
// failure is logged once per run of failures with its cause; no evidence is taken for it, and
// the first-scan assessment does not weigh groups against an unread machine.
TEST_F(CollectorTest, AFailedMemoryReadingIsNoMeasurement) {
    const auto count_of = [](const std::string& text, const std::string& needle) {
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    };
    const std::string failure_line =
        "WARN tembrix::app: memory reading failed, pressure keeps its last reading: "
        "reading /proc/meminfo: Too many open files (os error 24)\n";
    // Two groups large enough for pressure evidence; the tools only count their runs.
    fake_->set_footprint(100, 12 * kGiB);
    fake_->set_footprint(200, 11 * kGiB);
    set_config([](TembrixConfig& c) { c.auto_capture_wrapped = true; });
    auto captures = std::make_shared<std::atomic<int>>(0);
    auto in = inputs();
    in.capture_tools.specs = [captures](platform::Pid) {
        ++*captures;
        return std::vector<platform::CaptureToolSpec>{};
    };
    ASSERT_TRUE(scoring::read_memory(*fake_));  // a success first: the failures below start a run
    fake_->set_ram_failure(Error("Too many open files (os error 24)").context("reading /proc/meminfo"));
    const log::Capture logs("warn");
    std::promise<void> finished;
    done_ = finished.get_future();
    thread_ = std::thread([in = std::move(in), finished = std::move(finished)]() mutable {
        run_collector(std::move(in));
        finished.set_value();
    });

    for (int tick = 0; tick < 3; ++tick) {
        const auto state = tick == 0 ? next_state() : woken_state();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->pressure, scoring::PressureState{}) << "tick " << tick;
        EXPECT_EQ(state->total_ram_bytes, 0U);
        EXPECT_EQ(state->available_ram_bytes, 0U);
        EXPECT_EQ(state->group_count, 3U);
        for (const AppGroup& group : state->groups) {
            for (const std::string& reason : group.score.reasons) {
                EXPECT_EQ(reason.find("Initial scan"), std::string::npos) << group.key << ": " << reason;
            }
        }
    }
    EXPECT_EQ(count_of(logs.text(), failure_line), 1U) << logs.text();
    EXPECT_EQ(captures->load(), 0);

    // Real readings: an emergency held for two readings takes evidence of the largest group.
    fake_->set_ram_failure(std::nullopt);
    fake_->set_ram(32 * kGiB, 512 * kMiB);
    (void)woken_state();
    const auto measured = woken_state();
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured->pressure.level, PressureLevel::Emergency);
    EXPECT_EQ(measured->pressure.raw_streak, 2U);
    EXPECT_EQ(measured->total_ram_bytes, 32 * kGiB);
    ASSERT_TRUE(wait_until([&] { return captures->load() > 0; }));
    const int captured = captures->load();

    // Failing again: the last reading stands, and the other large group is not captured for it.
    fake_->set_ram_failure(Error("Too many open files (os error 24)").context("reading /proc/meminfo"));
    const auto held = woken_state();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->pressure, measured->pressure);
    EXPECT_EQ(held->total_ram_bytes, measured->total_ram_bytes);
    EXPECT_EQ(held->available_ram_bytes, measured->available_ram_bytes);
    EXPECT_EQ(captures->load(), captured);
    EXPECT_EQ(count_of(logs.text(), failure_line), 2U) << "a new run of failures is logged again\n" << logs.text();
}

// The collector remembers per group key what it has logged and held; a group unseen for an hour
// is forgotten, so a collector running for weeks does not gather every key it ever saw. A group
// back after a shorter absence is still known.
TEST_F(CollectorTest, GroupsLongGoneAreForgotten) {
    set_config([](TembrixConfig& c) {
        c.suspect_threshold = 0;  // every group is a suspect and logs a finding on its first tick
        c.suspect_hold_secs = 0;
    });
    const auto findings_of = [&](const std::string& key) {
        int count = 0;
        with_store([&](Store& store) {
            store.with_connection([&](SQLite::Database& db) {
                SQLite::Statement q(db, "SELECT COUNT(*) FROM findings_log WHERE app_group_key = ?1");
                q.bind(1, key);
                q.executeStep();
                count = q.getColumn(0).getInt();
            });
        });
        return count;
    };
    const auto gamma = fake_->make_process("gamma", 100 * kMiB);
    start();
    ASSERT_TRUE(next_state());
    EXPECT_EQ(findings_of(kGamma), 1);

    struct Absence {
        std::int64_t ms;
        int findings_after_return;
    };
    for (const Absence& absence : {Absence{59 * 60 * kSecondMs, 1}, Absence{60 * 60 * kSecondMs + 1, 2}}) {
        SCOPED_TRACE(absence.ms);
        fake_->remove_process(300);
        ASSERT_TRUE(woken_state());
        clock_.advance(absence.ms);
        ASSERT_TRUE(woken_state());
        fake_->set_process(300, gamma);
        ASSERT_TRUE(woken_state());
        EXPECT_EQ(findings_of(kGamma), absence.findings_after_return);
    }
    EXPECT_EQ(findings_of(kAlpha), 1) << "a group seen in every tick keeps its state";
}

}  // namespace
}  // namespace tembrix::app
