// Replays recorded footprint series through the collector's own steps: a real sampler over a
// scripted process table, grouping, the per-group bookkeeping (baseline lookup, score,
// thresholds, first scan, tags, hold, findings, baseline learning) and the baseline save, one
// tick per second of a test clock; and through a wrapped run's steps (its own sampler every
// two seconds, the probe score, no baseline and no hold).
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "config/config.hpp"
#include "platform/fake_platform.hpp"
#include "process_meta/sampler.hpp"
#include "scoring/bookkeeping.hpp"
#include "scoring/grouping.hpp"
#include "scoring/scoring.hpp"
#include "store/baselines.hpp"
#include "store/store.hpp"
#include "support/scoped_home.hpp"

namespace tembrix::scoring::testing {

inline constexpr std::uint64_t kReplayMiB = 1048576;
inline constexpr std::uint64_t kReplayGiB = 1073741824;

// One program's recording: its footprint and CPU share at each second since it started.
struct Recording {
    std::string name;  // also the executable's base name, hence the group key
    std::function<std::uint64_t(std::int64_t second)> footprint;
    double cpu_percent = 1.0;
};

// A footprint that wanders between `low` and `high` MiB at random from one second to the next
// (a fixed generator: the same run every time, on every library).
inline std::function<std::uint64_t(std::int64_t)> flat_noise(std::uint64_t low_mib, std::uint64_t high_mib) {
    return [=](std::int64_t second) {
        std::uint64_t x = static_cast<std::uint64_t>(second) * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ULL;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBULL;
        x ^= x >> 31;
        return low_mib * kReplayMiB + x % ((high_mib - low_mib) * kReplayMiB + 1);
    };
}

// Climbs from `low` to `high` MiB over each `period_ms`, then drops back at once.
inline std::function<std::uint64_t(std::int64_t)> sawtooth(double low_mib, double high_mib, std::int64_t period_ms) {
    return [=](std::int64_t second) {
        const double phase = static_cast<double>((second * 1000) % period_ms) / static_cast<double>(period_ms);
        return static_cast<std::uint64_t>((low_mib + (high_mib - low_mib) * phase) * static_cast<double>(kReplayMiB));
    };
}

// Grows steadily from `from` bytes to `to` bytes over `over_secs`, then holds `to`.
inline std::function<std::uint64_t(std::int64_t)> steady_growth(std::uint64_t from, std::uint64_t to,
                                                                std::int64_t over_secs) {
    return [=](std::int64_t second) {
        if (second >= over_secs) return to;
        const double done = static_cast<double>(second) / static_cast<double>(over_secs);
        return from + static_cast<std::uint64_t>(static_cast<double>(to - from) * done);
    };
}

// The scripted machine: every recording is one process, started at the replay's first second.
class ReplayMachine {
public:
    explicit ReplayMachine(std::vector<Recording> recordings, std::int64_t start_ms)
        : recordings_(std::move(recordings)), start_ms_(start_ms) {
        platform_->set_ram(16 * kReplayGiB, 10 * kReplayGiB);
        for (std::size_t i = 0; i < recordings_.size(); ++i) {
            platform::FakeProcess process = platform_->make_process(recordings_[i].name, 0);
            process.bsd->start_secs = static_cast<std::uint64_t>(start_ms / 1000);
            platform_->set_process(pid_of(i), std::move(process));
        }
    }

    // Moves every process to its reading at `now_ms`: footprint, and CPU time used at its share.
    void play(std::int64_t now_ms) {
        const std::int64_t second = (now_ms - start_ms_) / 1000;
        for (std::size_t i = 0; i < recordings_.size(); ++i) {
            const Recording& r = recordings_[i];
            const auto busy_ns = static_cast<std::uint64_t>(r.cpu_percent / 100.0 * 1e6 *
                                                            static_cast<double>(now_ms - start_ms_));
            platform_->update_process(pid_of(i), [&](platform::FakeProcess& p) {
                p.usage->phys_footprint = r.footprint(second);
                p.usage->user_time_ns = busy_ns;
            });
        }
    }

    [[nodiscard]] std::shared_ptr<platform::FakePlatform> platform() const { return platform_; }
    [[nodiscard]] static std::int32_t pid_of(std::size_t index) { return static_cast<std::int32_t>(1000 + index); }
    [[nodiscard]] const std::vector<Recording>& recordings() const { return recordings_; }

private:
    std::vector<Recording> recordings_;
    std::int64_t start_ms_;
    std::shared_ptr<platform::FakePlatform> platform_ = std::make_shared<platform::FakePlatform>();
};

// What the collector showed for one group after one tick.
struct Shown {
    std::uint32_t score = 0;
    Verdict verdict = Verdict::Normal;
    ScoreResult result;
    AppGroup group;
};

// The collector's steps, one tick per call, over its own sampler, bookkeeping and store.
class ReplayCollector {
public:
    ReplayCollector(const ReplayMachine& machine, const SharedStore& store, SharedBaselineIndex& baselines,
                    TembrixConfig config)
        : store_(store), baselines_(baselines), config_(std::move(config)),
          sampler_(process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell(0), machine.platform())),
          platform_(machine.platform()) {
        // What a new engine's service does: the index from the store, then the collector's start.
        {
            const auto guard = store_.lock();
            const std::lock_guard lock(baselines_.mutex);
            baselines_.index.records = index_baselines(load_baselines(guard.store()));
        }
        books_ = start_bookkeeping(store_);
    }

    // One tick; the groups by executable name.
    std::map<std::string, Shown> tick() {
        process_meta::sample_processes(sampler_, config_.footprint_floor_mb * kReplayMiB);
        process_meta::evict_stale_processes(sampler_);
        std::vector<AppGroup> groups = build_app_groups(sampler_);
        const std::int64_t now = clock::now_ms();
        const GroupTick context{.config = config_,
                                .processes = sampler_.process_table,
                                .flags = compute_bootstrap_flags(books_, now),
                                .ram = {platform_->total_ram_bytes(), platform_->available_ram_bytes()},
                                .sampled_at_ms = now};
        bookkeep_groups(groups, context, books_, baselines_, store_);
        save_dirty_baselines(baselines_, store_);
        std::map<std::string, Shown> shown;
        for (AppGroup& group : groups) {
            const std::string name = std::filesystem::path(group.executable_path.value_or("")).filename().string();
            shown[name] = Shown{group.score.score, group.score.verdict, group.score, group};
        }
        return shown;
    }

    [[nodiscard]] const BookkeepingState& books() const { return books_; }

private:
    const SharedStore& store_;
    SharedBaselineIndex& baselines_;
    TembrixConfig config_;
    process_meta::ProcessSampler sampler_;
    std::shared_ptr<platform::FakePlatform> platform_;
    BookkeepingState books_;
};

// A wrapped run's steps for one program: its own sampler, never evicted, scoring the program's
// group with the probe on and neither baseline nor hold.
class ReplayWrap {
public:
    ReplayWrap(const ReplayMachine& machine, std::string name, TembrixConfig config)
        : name_(std::move(name)), config_(std::move(config)),
          sampler_(process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell(0), machine.platform())) {}

    ScoreResult cycle() {
        process_meta::sample_processes(sampler_, config_.footprint_floor_mb * kReplayMiB);
        for (const AppGroup& group : build_app_groups(sampler_)) {
            if (std::filesystem::path(group.executable_path.value_or("")).filename() == name_) {
                return score_app_group(group, sampler_.process_table, nullptr, /*probe=*/true, config_);
            }
        }
        throw std::runtime_error("the wrapped program has no group");
    }

private:
    std::string name_;
    TembrixConfig config_;
    process_meta::ProcessSampler sampler_;
};

inline SharedStore open_replay_store(const std::filesystem::path& dir) {
    auto opened = open_store_at(dir / kDatabaseFileName);
    if (!opened) throw std::runtime_error(opened.error().to_string());
    return SharedStore(std::move(*opened));
}

}  // namespace tembrix::scoring::testing
