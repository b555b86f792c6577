// The collector thread under faults: exceptions of any type in its set-up or its ticks, and the
// per-key state of groups long gone.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "collector_fixture.hpp"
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
