// The steps around the score of each group: the sequence every caller scores a group with,
// tags, process swarms and the suspect hold.
#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "common/arith.hpp"
#include "common/text.hpp"
#include "config/config.hpp"
#include "scoring/grouping.hpp"
#include "scoring/scoring.hpp"

namespace tembrix::scoring {

namespace {

constexpr std::uint64_t kMiB500 = 524288000;
constexpr std::uint64_t kMiB300 = 314572800;
constexpr std::uint64_t kGiB1 = 1073741824;
constexpr std::uint64_t kGiB2 = 2147483648;
// Both counts are compared with a strict "greater than": a storm starts at 21 processes, a browser
// swarm at 6.
constexpr std::uint64_t kStormProcessCount = 20;
constexpr std::uint64_t kBrowserSwarmProcessCount = 5;

// Searched for in lower-cased text, so a needle with a capital letter would never match.
constexpr std::array<std::string_view, 8> kBrowserNeedles{"chrome", "chromium", "firefox", "webkit",
                                                          "arc",    "brave",    "edge",    "opera"};

// CriticalRunaway is left out, so the worst verdict is shown at once instead of waiting out the
// hold.
bool is_held_verdict(Verdict v) { return v == Verdict::LeakSuspect || v == Verdict::ProbableLeak; }

}  // namespace

// Scores from the histories found through the process table. A caller with further points to
// count, such as those of departed processes, passes its own list to the other overload.
ScoreResult score_app_group(const AppGroup& group, const ProcessTable& processes, const BaselineHit* baseline,
                            bool probe, const TembrixConfig& config) {
    return score_app_group(group, group_histories(group, processes), baseline, probe, config);
}

// Thresholds come before tags because compute_tags turns the verdict into a tag. No hold is
// applied here, so the returned verdict is the one the score earned.
ScoreResult score_app_group(const AppGroup& group, std::span<const FootprintHistory* const> histories,
                            const BaselineHit* baseline, bool probe, const TembrixConfig& config) {
    ScoreResult score =
        score_group(histories, group.footprint_bytes, baseline, probe, config.startup_grace_secs, group.age_secs);
    apply_verdict_thresholds(score, config);
    tag_group_score(group, score);
    return score;
}

// The order matters: compute_tags replaces the whole tag list, so a swarm tag added before it
// would be lost.
void tag_group_score(const AppGroup& group, ScoreResult& score) {
    score.tags = compute_tags(score, group.footprint_bytes, group.pids.size(), group.age_secs);
    add_swarm_finding(group, score);
}

// Each tag tests its own limits, so several can apply at once. A 600 MiB group with a release
// ratio of 0.4 and a score of 35 gets CacheBloat, but not HiddenHog, which needs a score of 40.
// With all features at zero, only the verdict, RestartCandidate and RespawnStorm tags remain
// possible.
std::vector<Tag> compute_tags(const ScoreResult& result, std::uint64_t footprint_bytes, std::uint64_t process_count,
                              double age_secs) {
    const std::uint32_t s = result.score;
    const ScoreFeatures& f = result.features;
    const std::uint64_t fp = footprint_bytes;

    std::vector<Tag> tags;
    auto add = [&tags](Tag tag) {
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) {
            tags.push_back(tag);
        }
    };

    switch (result.verdict) {
        case Verdict::LeakSuspect:
            add(Tag::LeakSuspect);
            break;
        case Verdict::ProbableLeak:
            add(Tag::ProbableLeak);
            break;
        case Verdict::CriticalRunaway:
            add(Tag::CriticalRunaway);
            break;
        case Verdict::Normal:
        case Verdict::Watch:
            break;
    }
    if (fp > kMiB500 && f.release_ratio > 0.3 && s >= 30) {
        add(Tag::CacheBloat);
    }
    if (fp > kMiB300 && f.background_growth_fraction > 0.6 && s >= 40) {
        add(Tag::HiddenHog);
    }
    if (fp > kGiB1 && age_secs > 3600.0 && s >= 50) {
        add(Tag::RestartCandidate);
    }
    // Depends on the process count alone, so even a group with a score of 0 can carry this tag.
    if (process_count > kStormProcessCount) {
        add(Tag::RespawnStorm);
    }
    if (f.idle_growth_fraction > 0.7 && s >= 30) {
        add(Tag::IdleRetention);
    }
    if (f.mapped_gpu_discount > 0.0) {
        add(Tag::MappedFileInflation);
    }
    // Repeats the discount test above, so GpuHeavy never appears without MappedFileInflation.
    if (f.mapped_gpu_discount > 0.0 && fp > kGiB2) {
        add(Tag::GpuHeavy);
    }
    return tags;
}

// Six or more browser-like processes need a sign of a development launch to count as a swarm; from
// 21 on, any group counts. Eight browser processes running from /private/tmp/ are reported with a
// hint, while eight of an installed browser without a workspace are not reported.
std::optional<SwarmInfo> detect_process_swarm(const AppGroup& group) {
    const std::uint64_t count = group.pids.size();
    // Too few processes for either kind of swarm: the names need not be looked at, which most
    // groups of every tick are spared.
    if (count <= std::min(kBrowserSwarmProcessCount, kStormProcessCount)) return std::nullopt;
    // A missing path becomes empty text. It matches none of the path patterns below, and so also
    // counts as lying outside /applications/.
    const std::string path = text::to_lower_unicode(group.executable_path.value_or(std::string{}));
    const std::string key = text::to_lower_unicode(group.key);
    const std::string name = text::to_lower_unicode(group.display_name);

    const bool has_workspace = group.workspace.configured_root.has_value() || group.workspace.project_root.has_value();
    const bool browser_like =
        group.archetype == Archetype::Browser ||
        std::any_of(kBrowserNeedles.begin(), kBrowserNeedles.end(), [&](std::string_view needle) {
            return text::contains(path, needle) || text::contains(key, needle) || text::contains(name, needle);
        });

    auto swarm = [&](std::optional<std::string_view> hint) {
        return SwarmInfo{.display_name = group.display_name, .process_count = count, .hint = hint};
    };

    if (browser_like && count > kBrowserSwarmProcessCount) {
        // The first match wins, so a Playwright browser under /private/tmp/ gets the launch hint,
        // not the ephemeral one. The patterns are lower case because the path has been lowered.
        std::optional<std::string_view> hint;
        if (text::contains(path, "playwright") || text::contains(path, "chromium-")) {
            hint = kHintBrowserLaunch;
        } else if (text::contains(path, "/private/tmp/")) {
            hint = kHintEphemeralPath;
        } else if (has_workspace && !text::contains(path, "/applications/")) {
            hint = kHintWorkspaceBrowser;
        }
        if (hint) {
            return swarm(hint);
        }
        // With a workspace and still no hint, the path must contain /applications/. A missing
        // bundle id is then enough to report the group, without a hint.
        if (has_workspace && !group.bundle_id.has_value()) {
            return swarm(std::nullopt);
        }
    }
    // Also catches large browser groups that showed none of the signs above.
    if (count > kStormProcessCount) {
        return swarm(std::nullopt);
    }
    return std::nullopt;
}

// Adds a reason and a tag but leaves score and verdict alone. It writes to the result passed in,
// since the group's own score may not have been replaced yet.
void add_swarm_finding(const AppGroup& group, ScoreResult& result) {
    const std::optional<SwarmInfo> swarm = detect_process_swarm(group);
    if (!swarm) {
        return;
    }
    const std::string_view plural = swarm->process_count == 1 ? "" : "es";
    const std::string reason =
        swarm->hint ? fmt::format("Detected {} {} process{} in one group; this looks like a dev-launched duplicate "
                                  "swarm ({})",
                                  swarm->process_count, swarm->display_name, plural, *swarm->hint)
                    : fmt::format("Detected {} {} process{} in one group; this looks more like a respawn storm than "
                                  "a single healthy app instance",
                                  swarm->process_count, swarm->display_name, plural);
    // Compares the full text, including count and name, so running it again on the same result
    // adds no second line.
    if (std::find(result.reasons.begin(), result.reasons.end(), reason) == result.reasons.end()) {
        result.reasons.push_back(reason);
    }
    // compute_tags has already set this tag from 21 processes on; a browser swarm of 6 to 20 gets
    // it here.
    if (std::find(result.tags.begin(), result.tags.end(), Tag::RespawnStorm) == result.tags.end()) {
        result.tags.push_back(Tag::RespawnStorm);
    }
}

// Shows a suspect as Watch until it has stayed suspect for the configured time. With a 60-second
// hold and a first sighting at 1,000,000 ms, it shows Watch at 1,030,000 and its real verdict from
// 1,060,000; a hold of 0 never hides it. Call it once per fresh score: a second call would see
// Watch and restart the wait.
void apply_suspect_hold(AppGroup& group, SuspectHolds& holds, std::int64_t now_ms, std::uint64_t suspect_hold_secs) {
    if (!is_held_verdict(group.score.verdict)) {
        holds.erase(group.key);
        return;
    }
    // An existing entry keeps its first time, so moving between LeakSuspect and ProbableLeak does
    // not restart the wait. Any other verdict erases the entry above.
    const auto entry = holds.try_emplace(group.key, now_ms).first;
    const std::int64_t held = saturating_sub(now_ms, entry->second);
    // A hold too long for a signed millisecond count means "for ever", not a negative span that
    // would release at once.
    const std::uint64_t hold_ms = saturating_mul(suspect_hold_secs, 1000);
    const std::int64_t hold = hold_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : static_cast<std::int64_t>(hold_ms);
    // Signed on purpose: a wall clock that stepped back behind the entry keeps the verdict held.
    if (held < hold) {
        group.score.verdict = Verdict::Watch;
        // The tags follow the shown verdict, so the suspect tag goes too, while the score and
        // reasons stay as earned.
        group.score.tags = compute_tags(group.score, group.footprint_bytes, group.pids.size(), group.age_secs);
    }
}

}  // namespace tembrix::scoring
