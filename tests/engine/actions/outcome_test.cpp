/*
 * Checks how the record of an action on a group of processes becomes an outcome summary and the
 * text of a banner. Each test makes a record with new_action_record; the table tests then hand it
 * to complete_action_record with the groups and pressure before and after, and compare the
 * measured footprints, the summary or the banner. Order matters: what the executor ended and
 * started is written into the record between those two calls, because completion uses it to decide
 * which processes to measure. A banner built before completion shows a general message, and one
 * built afterwards shows the summary.
 */
#include "actions/outcome.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"

namespace tembrix::actions {
namespace {

// The summaries print multiples of this value as MB, and of 1024 times it as GB: 500 * kMiB reads
// "500.0 MB" and 4096 * kMiB reads "4.0 GB".
constexpr std::uint64_t kMiB = 1048576;

// Inputs come first, then the expected texts. An absent footprint means that no group holds the
// target's key in that state, which is different from a footprint of zero.
struct Case {
    std::string name;
    ActionKind kind;
    bool success;
    std::optional<std::uint64_t> pre;   // the group's footprint before; absent: not in the earlier state
    std::optional<std::uint64_t> post;  // after; absent: the group is gone
    PressureLevel pre_pressure;
    PressureLevel post_pressure;
    // Expected both as the record's outcome and as the banner's message once the record is
    // complete.
    std::string summary;
    std::string title;
    ActionFeedbackKind banner;
    std::string message_without_summary;  // the banner text for a record that has no outcome yet
};

// The table is static, so the returned reference stays valid for the whole test. Pressure is
// mentioned only beside a measured result: "growth under pressure" adds a sentence for normal to
// high, while the same change adds nothing to a failed restart or to an ignore. Rows with equal
// levels add no sentence either.
const std::vector<Case>& cases() {
    using K = ActionKind;
    using P = PressureLevel;
    using F = ActionFeedbackKind;
    // From 100 MiB, 80 left is a fall of exactly a fifth and counts, while 81 does not. Share
    // alone does not decide: 100 MiB off 4096 counts at about 2.4 percent, but 40 MiB off 500,
    // which is 8 percent, does not. The overflow rows guard the comparison of scaled footprints,
    // where wrapped 64-bit products could turn a rise into a fall. Their figures follow from
    // dividing by 2^30: 2^57 bytes give 134217728.0 GB, and taking 1000 bytes from 2^60 vanishes
    // in the rounding.
    static const std::vector<Case> table{
        {"force quit of a group that is gone", K::ForceTerminate, true, 500 * kMiB, std::nullopt, P::Normal, P::Normal,
         "Force terminate cleared the observed process tree (500.0 MB); keep watching next samples.",
         "Force termination sent", F::Warning, "Tembrix force terminated Grower."},
        {"force quit that also eased pressure", K::ForceTerminate, true, 500 * kMiB, std::nullopt, P::High,
         P::Elevated,
         "Force terminate cleared the observed process tree (500.0 MB); keep watching next samples. Pressure "
         "improved from high to elevated.",
         "Force termination sent", F::Warning, "Tembrix force terminated Grower."},
        {"restart that cleared the tree waits for the relaunch", K::RestartApp, true, 500 * kMiB, std::nullopt,
         P::Normal, P::Normal,
         "Restart app cleared the observed process tree (500.0 MB); keep watching for relaunch.", "Restart completed",
         F::Success, "Tembrix quit and relaunched Grower."},
        {"restart back at once with a little less", K::RestartApp, true, 500 * kMiB, 460 * kMiB, P::Normal, P::Normal,
         "No immediate footprint drop after Restart app; keep watching next samples.", "Restart completed",
         F::Success, "Tembrix quit and relaunched Grower."},
        {"recovery that freed 100 MiB of 4 GiB", K::TryRecovery, true, 4096 * kMiB, 3996 * kMiB, P::Normal,
         P::Normal, "Footprint fell from 4.0 GB to 3.9 GB after Try recovery.", "Recovery completed", F::Success,
         "Tembrix stopped Grower with a graceful recovery pass."},
        {"a fall of exactly a fifth counts", K::TerminateGently, true, 100 * kMiB, 80 * kMiB, P::Normal, P::Normal,
         "Footprint fell from 100.0 MB to 80.0 MB after Terminate gently.", "Terminate gently completed", F::Success,
         "Tembrix completed terminate gently for Grower."},
        {"just short of a fifth is no drop", K::TerminateGently, true, 100 * kMiB, 81 * kMiB, P::Elevated,
         P::Elevated, "No immediate footprint drop after Terminate gently; keep watching next samples.",
         "Terminate gently completed", F::Success, "Tembrix completed terminate gently for Grower."},
        {"growth under pressure", K::TerminateGently, true, 100 * kMiB, 200 * kMiB, P::Normal, P::High,
         "Footprint rose from 100.0 MB to 200.0 MB after Terminate gently; keep watching next samples. Pressure "
         "rose from normal to high.",
         "Terminate gently completed", F::Success, "Tembrix completed terminate gently for Grower."},
        {"both products overflow: equal at the largest value, so it fell", K::TryRecovery, true,
         std::uint64_t{1} << 60, (std::uint64_t{1} << 60) - 1000, P::Normal, P::Normal,
         "Footprint fell from 1073741824.0 GB to 1073741824.0 GB after Try recovery.", "Recovery completed",
         F::Success, "Tembrix stopped Grower with a graceful recovery pass."},
        {"only the after product overflows: it rose, not fell", K::TryRecovery, true, std::uint64_t{1} << 57,
         std::uint64_t{1} << 58, P::Normal, P::Normal,
         "Footprint rose from 134217728.0 GB to 268435456.0 GB after Try recovery; keep watching next samples.",
         "Recovery completed", F::Success, "Tembrix stopped Grower with a graceful recovery pass."},
        {"a target the earlier state did not hold", K::TryRecovery, true, std::nullopt, 256 * kMiB, P::Normal,
         P::Emergency, "Try recovery completed; next samples will confirm outcome.", "Recovery completed", F::Success,
         "Tembrix stopped Grower with a graceful recovery pass."},
        {"failed recovery", K::TryRecovery, false, 300 * kMiB, 300 * kMiB, P::Normal, P::Normal,
         "Try recovery did not complete; Tembrix kept monitoring.", "Recovery did not complete", F::Error,
         "Grower stayed alive after the graceful recovery pass."},
        {"failed restart", K::RestartApp, false, 300 * kMiB, std::nullopt, P::Normal, P::High,
         "Restart app did not complete; Tembrix kept monitoring.", "Restart did not complete", F::Error,
         "Tembrix could not fully restart Grower."},
        {"failed force quit", K::ForceTerminate, false, 300 * kMiB, 300 * kMiB, P::Normal, P::Normal,
         "Force terminate did not complete; Tembrix kept monitoring.", "Force termination failed", F::Error,
         "Tembrix could not force terminate Grower."},
        {"failed stop", K::TerminateGently, false, 300 * kMiB, 300 * kMiB, P::Normal, P::Normal,
         "Terminate gently did not complete; Tembrix kept monitoring.", "Terminate gently failed", F::Error,
         "Tembrix could not complete terminate gently for Grower."},
        {"wrap started", K::CaptureStrongerEvidence, true, 300 * kMiB, std::nullopt, P::Normal, P::Normal,
         "Wrapped probe started; evidence and memory outcome need subsequent samples.", "Wrap session started",
         F::Success,
         "Passive suspicion is not proof; Tembrix relaunched Grower under wrap mode so stronger artifacts can be "
         "captured."},
        {"wrap that did not start shows its reason only without a summary", K::CaptureStrongerEvidence, false,
         300 * kMiB, 300 * kMiB, P::Normal, P::Normal,
         "Capture stronger evidence did not complete; Tembrix kept monitoring.", "Wrap session did not start",
         F::Error, "the reason"},
        {"ignore for a day", K::Ignore24h, true, 300 * kMiB, 300 * kMiB, P::Normal, P::High,
         "Ignored for 24 hours; Tembrix will still monitor local samples.", "Ignored for 24 hours", F::Success,
         "Tembrix will keep Grower out of the suspect lane for the next 24 hours."},
        {"ignore that failed", K::Ignore24h, false, 300 * kMiB, 300 * kMiB, P::Normal, P::Normal,
         "Ignore for 24h did not complete; Tembrix kept monitoring.", "Ignore for 24h failed", F::Error,
         "Tembrix could not complete ignore for 24h for Grower."},
        {"ignore permanently", K::IgnorePermanent, true, std::nullopt, std::nullopt, P::Normal, P::Normal,
         "Ignored permanently; Tembrix will still keep local samples.", "Ignore permanently completed", F::Success,
         "Tembrix completed ignore permanently for Grower."},
        {"watch closely", K::WatchClosely, true, std::nullopt, std::nullopt, P::Normal, P::Normal,
         "Marked for closer watching; memory outcome needs subsequent samples.", "Watch closely completed",
         F::Success, "Tembrix completed watch closely for Grower."},
        {"snapshot", K::CaptureSnapshot, true, 300 * kMiB, 300 * kMiB, P::Normal, P::Normal,
         "Evidence snapshot captured; memory outcome needs subsequent samples.", "Capture snapshot completed",
         F::Success, "Tembrix completed capture snapshot for Grower."},
        {"artifact folder", K::OpenArtifactFolder, true, std::nullopt, std::nullopt, P::Normal, P::Normal,
         "Artifact folder opened; no memory action was taken.", "Open artifact folder completed", F::Success,
         "Tembrix completed open artifact folder for Grower."},
        {"artifact folder that did not open", K::OpenArtifactFolder, false, std::nullopt, std::nullopt, P::Normal,
         P::Normal, "Open artifact folder did not complete; Tembrix kept monitoring.", "Open artifact folder failed",
         F::Error, "Tembrix could not complete open artifact folder for Grower."},
        {"copied command", K::CopyNextCommand, true, std::nullopt, std::nullopt, P::Normal, P::Normal,
         "Command copied; memory outcome needs the next sample.", "Copy next command completed", F::Success,
         "Tembrix completed copy next command for Grower."},
    };
    return table;
}

// Builds the state on one side of an action. The list has two groups either way; without a
// footprint the second one takes a different key, so the target cannot be found.
std::vector<AppGroup> groups_with(const std::string& key, std::optional<std::uint64_t> footprint) {
    std::vector<AppGroup> groups(2);
    // An unrelated group comes first with 77 MiB, so picking by position or adding up all groups
    // would give a wrong figure.
    groups[0].key = "other.group";
    groups[0].footprint_bytes = 77 * kMiB;
    // Tests for presence, not for a value above zero, so a footprint of zero would still place the
    // target in the list.
    if (footprint) {
        groups[1].key = key;
        groups[1].footprint_bytes = *footprint;
        groups[1].pids = {41, 42};  // still the program acted on
    } else {
        groups[1].key = "another.group";
    }
    return groups;
}

// Each row goes through the whole life of a record: made, shown in a banner, completed, then shown
// again. The title and the kind of the banner stay the same throughout; only its message changes.
TEST(ActionOutcome, SummaryAndBannerTable) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        AppGroup target;
        target.key = "target.group";
        target.pids = {41, 42};
        // The lead is the second pid in the list, so finding 42 in the record shows that the lead
        // is preferred to the first pid.
        target.lead_pid = 42;
        // The reason is neutral text here, and the wrap that did not start is the one row that
        // expects it in a message.
        ActionRecord record = new_action_record(target, c.kind, "the reason", c.success);
        EXPECT_EQ(record.pid, 42);
        EXPECT_EQ(record.reason, "the reason");

        // The banner of a record that has not been measured yet uses the table's message.
        const FeedbackText early = build_action_feedback("Grower", record);
        EXPECT_EQ(early.title, c.title);
        EXPECT_EQ(early.kind, c.banner);
        // Has to be checked before completion, since the record gets its summary there and the
        // banner then uses that.
        EXPECT_EQ(early.message, c.message_without_summary);

        const auto before = groups_with(target.key, c.pre);
        const auto after = groups_with(target.key, c.post);
        // Fills in the same record, so the fields checked below belong to the record that was made
        // above.
        complete_action_record(record, before, c.pre_pressure, after, c.post_pressure);
        // Compares optionals, so an absent footprint must stay absent and may not turn into zero.
        EXPECT_EQ(record.pre_footprint_bytes, c.pre);
        EXPECT_EQ(record.post_footprint_bytes, c.post);
        EXPECT_EQ(record.pre_pressure_level, c.pre_pressure);
        EXPECT_EQ(record.post_pressure_level, c.post_pressure);
        EXPECT_EQ(record.outcome_summary, c.summary);

        // Built again from the completed record, because the earlier banner holds its own text.
        const FeedbackText banner = build_action_feedback("Grower", record);
        EXPECT_EQ(banner.title, c.title);
        EXPECT_EQ(banner.kind, c.banner);
        EXPECT_EQ(banner.message, c.summary);
    }
}

// What an action ended of a program that runs as several instances, or beside other programs of
// its group, leads its outcome; a refusal of an action that ends without starting again says only
// that the program was left running.
TEST(ActionOutcome, TheScopeOfAnEndingLeadsItsOutcome) {
    // There is no column for the earlier footprint, because the test uses 300 MiB for all rows.
    struct ScopeCase {
        const char* name;
        ActionKind kind;
        bool success;
        // The only place where a row says what was ended, refused or started again. The summary
        // has to be drawn from the wording of this text, so a change to the phrases written there
        // must be matched where they are read.
        std::string reason;
        std::optional<std::uint64_t> post;
        std::string summary;
    };
    // Starts with a space because it is appended to the action's name.
    const std::string cleared = " cleared the observed process tree (300.0 MB); keep watching next samples.";
    // The text after "scope: " leads the summary up to its end, including any semicolon within it:
    // "2 of 2 restarted; python3 -m http.server (pid 20) keeps running" stays whole. A leading
    // "ended" becomes "Ended", but "bash" and "instance 10" keep their small letters. When both
    // are present, the scope comes first and what started the program again follows. For the wrap
    // that could not relaunch, the cause between "not started again: " and "; scope: " is placed
    // inside the sentence, and the log path of a successful wrap is left out.
    const std::vector<ScopeCase> cases{
        {"two copies force quit", ActionKind::ForceTerminate, true, "force terminate; scope: 2 of 2 ended",
         std::nullopt, "2 of 2 ended. Force terminate" + cleared},
        {"a leaker beside a server", ActionKind::ForceTerminate, true,
         "force terminate; scope: ended python3 -m leakmod (pid 10); python3 -m http.server (pid 20) keeps running",
         40 * kMiB,
         "Ended python3 -m leakmod (pid 10); python3 -m http.server (pid 20) keeps running. Footprint fell from "
         "300.0 MB to 40.0 MB after Force terminate."},
        {"a recovery that ended one of two", ActionKind::TryRecovery, false,
         "attempt graceful recovery; scope: 1 of 2 ended", 150 * kMiB,
         "1 of 2 ended. Try recovery did not complete; Tembrix kept monitoring."},
        {"a force quit refused", ActionKind::ForceTerminate, false,
         "force terminate: refused, left running: its 2 processes were started by family.sh, pid 7, which waits "
         "for them",
         300 * kMiB,
         "Force terminate was refused: its 2 processes were started by family.sh, pid 7, which waits for them; it "
         "was left running."},
        {"a wrap of one of two", ActionKind::CaptureStrongerEvidence, true,
         "wrapped session launched; artifacts will appear in this detail when captured; logs: /l/w.log; scope: "
         "ended one of 2 instances of eater.py (pid 10); the other keeps running",
         std::nullopt,
         "Ended one of 2 instances of eater.py (pid 10); the other keeps running. Wrapped probe started; evidence "
         "and memory outcome need subsequent samples."},
        {"a wrap whose relaunch failed after it ended one", ActionKind::CaptureStrongerEvidence, false,
         "wrap launch failed: ended, not started again: the relaunched program exited at once with status 2; scope: "
         "ended one of 2 instances of eater.py (pid 10); the other keeps running",
         std::nullopt,
         "Ended one of 2 instances of eater.py (pid 10); the other keeps running. Capture stronger evidence ended "
         "the program but could not start it again: the relaunched program exited at once with status 2; Tembrix "
         "kept monitoring."},
        {"two copies restarted beside a server", ActionKind::RestartApp, true,
         "restart app; scope: 2 of 2 restarted; python3 -m http.server (pid 20) keeps running", std::nullopt,
         "2 of 2 restarted; python3 -m http.server (pid 20) keeps running. Restart app cleared the observed process "
         "tree (300.0 MB); keep watching for relaunch."},
        // What started the program started it again: who did comes first, then how it does.
        {"a copy its shell started again", ActionKind::RestartApp, true,
         "restart app: started again by what started it: bash, pid 7, started prog again as pid 50; Tembrix started "
         "no other copy",
         280 * kMiB,
         "bash, pid 7, started prog again as pid 50; Tembrix started no other copy. No immediate footprint drop "
         "after Restart app; keep watching next samples."},
        {"two copies, one started again by its shell", ActionKind::RestartApp, true,
         "restart app: started again by what started it: instance 10: bash, pid 7, started prog again as pid 50; "
         "Tembrix started no other copy of it; scope: 2 of 2 restarted",
         std::nullopt,
         "2 of 2 restarted. instance 10: bash, pid 7, started prog again as pid 50; Tembrix started no other copy of "
         "it. Restart app cleared the observed process tree (300.0 MB); keep watching for relaunch."},
        {"a wrap whose program its shell started again", ActionKind::CaptureStrongerEvidence, false,
         "wrap launch: started again by what started it: no wrapped run started because bash, pid 7, started prog "
         "again as pid 50; to run it under the tracer, run in its place: tembrix wrap -- /p/prog",
         std::nullopt,
         "No wrapped run started because bash, pid 7, started prog again as pid 50; to run it under the tracer, run "
         "in its place: tembrix wrap -- /p/prog"},
    };
    for (const ScopeCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppGroup target;
        target.key = "target.group";
        // The same pids that groups_with gives the target, so a group still present afterwards
        // counts as the program acted on.
        target.pids = {41, 42};
        ActionRecord record = new_action_record(target, c.kind, c.reason, c.success);
        // Pressure is normal on both sides, so no pressure sentence can mix with the scope text
        // under test.
        complete_action_record(record, groups_with(target.key, 300 * kMiB), PressureLevel::Normal,
                               groups_with(target.key, c.post), PressureLevel::Normal);
        EXPECT_EQ(record.outcome_summary, c.summary);
        // The banner must repeat the summary with its scope, and not fall back to the general
        // message.
        EXPECT_EQ(build_action_feedback("Grower", record).message, c.summary);
    }
}

// After the action the key may be held by another program than the one acted on: one started
// later, or the one a relaunch started. Only the program acted on, or what the relaunch started,
// is measured.
struct LaterProgramCase {
    const char* name;
    ActionKind kind;
    std::vector<platform::ProcessIdentity> after;  // the processes under the key after the action
    // The expected footprint after the action; absent when what runs under the key is not the
    // program concerned.
    std::optional<std::uint64_t> post;
    // What the record should list as started once it is completed, which can be more than the
    // executor knew beforehand.
    std::vector<platform::ProcessIdentity> started;
    const char* summary;
    // What the executor knew it started, before the rescan.
    std::vector<platform::ProcessIdentity> spawned = {};
};

// An identity is a pid with a second number, and both must match. {41, 9000} has the target's pid,
// yet it is not the target {41, 1000}, so the force quit still counts as having cleared the tree.
TEST(ActionOutcome, OnlyTheProgramActedOnOrStartedIsMeasured) {
    // A new process under the key is taken as the result of the action only for a restart or a
    // wrap, and only when the executor named none itself. {90, 6000} is therefore recorded and
    // measured for a restart that named nothing. {77, 9000} is ignored after a recovery, and also
    // after a restart that had named {90, 6000}, which stays recorded although it has not been
    // seen. When the named process is also seen, it is listed once.
    const LaterProgramCase cases[] = {
        {"recovery ended it; another instance already runs", ActionKind::TryRecovery, {{77, 9000}}, std::nullopt, {},
         "Try recovery cleared the observed process tree (51.7 MB); keep watching next samples."},
        {"the pid came back for another program", ActionKind::ForceTerminate, {{41, 9000}}, std::nullopt, {},
         "Force terminate cleared the observed process tree (51.7 MB); keep watching next samples."},
        {"stop left it running", ActionKind::TerminateGently, {{41, 1000}, {43, 1200}}, 20 * kMiB, {},
         "Footprint fell from 51.7 MB to 20.0 MB after Terminate gently."},
        {"restart measures what it started", ActionKind::RestartApp, {{90, 6000}}, 20 * kMiB, {{90, 6000}},
         "Footprint fell from 51.7 MB to 20.0 MB after Restart app."},
        {"a wrapped relaunch keeps what it started", ActionKind::CaptureStrongerEvidence, {{91, 6100}}, 20 * kMiB,
         {{91, 6100}}, "Wrapped probe started; evidence and memory outcome need subsequent samples."},
        {"a restarted program not seen yet is kept for later, not another instance", ActionKind::RestartApp,
         {{77, 9000}}, std::nullopt, {{90, 6000}},
         "Restart app cleared the observed process tree (51.7 MB); keep watching for relaunch.", {{90, 6000}}},
        {"a restarted program seen at once is kept once", ActionKind::RestartApp, {{90, 6000}}, 20 * kMiB,
         {{90, 6000}}, "Footprint fell from 51.7 MB to 20.0 MB after Restart app.", {{90, 6000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppGroup target;
        target.key = "slowleak";
        target.pids = {41};
        target.identities = {{41, 1000}};
        // Not a whole number of MiB, so the summary also shows the rounding to one decimal.
        target.footprint_bytes = 54'200'000;  // 51.7 MB
        ActionRecord record = new_action_record(target, c.kind, "r", true);
        // What the executor ended.
        record.acted_on = target.identities;
        // Must be set before completion, which compares this list with the processes found under
        // the key.
        record.started = c.spawned;

        // A copy of the target keeps the same key, so identities are what tell the later program
        // from the earlier one.
        AppGroup later = target;
        later.identities = c.after;
        // The copy brought the old pid along. The list is rebuilt from the row so that pids and
        // identities describe the same processes in the same order.
        later.pids.clear();
        for (const auto& p : c.after) later.pids.push_back(p.pid);
        // The key holds 20 MiB in all rows, including those that expect no footprint afterwards.
        // An absent result therefore shows that the program was left out by its identity, not that
        // there was nothing to measure.
        later.footprint_bytes = 20 * kMiB;
        complete_action_record(record, std::vector{target}, PressureLevel::Normal, std::vector{later},
                               PressureLevel::Normal);
        // The earlier figure is the target's own in all rows, whatever holds the key later.
        EXPECT_EQ(record.pre_footprint_bytes, 54'200'000U);
        EXPECT_EQ(record.post_footprint_bytes, c.post);
        // Compares the whole list, so a program recorded twice would fail here.
        EXPECT_EQ(record.started, c.started);
        EXPECT_EQ(record.outcome_summary, c.summary);
    }
}

// One process of the key: its identity, footprint and parent.
struct Member {
    platform::ProcessIdentity process;
    std::uint64_t footprint;
    // The default is not the pid of another member, so a process belongs to one of them only where
    // a row says so.
    std::int32_t parent = 1;
};

// Builds a group whose lists run in parallel: the same index gives the pid, identity, footprint
// and parent of one process. That makes it possible to measure part of a group.
AppGroup app_group(const std::vector<Member>& members) {
    AppGroup group;
    group.key = "app";
    for (const Member& m : members) {
        group.pids.push_back(m.process.pid);
        group.identities.push_back(m.process);
        group.footprints.push_back(m.footprint);
        group.parent_pids.push_back(m.parent);
        // The group's total is the sum of its members. An action on one of them must not report
        // this total.
        group.footprint_bytes += m.footprint;
    }
    return group;
}

// Two programs under one key, a (247 MiB) and b (265 MiB): an action on a is measured on a before
// and, after, on what of it still runs and on what was started in its place (a′, with the
// workers a′ started), never on b, which the action left alone.
TEST(ActionOutcome, AnActionIsMeasuredOnWhatItActedOnAndWhatReplacedIt) {
    const Member a{{10, 1000}, 247 * kMiB};
    const Member b{{20, 2000}, 265 * kMiB};
    // Its parent is b's pid, 20, so it belongs to the program that was left alone and its 30 MiB
    // must not be counted.
    const Member b_worker{{21, 2100}, 30 * kMiB, 20};
    const Member a_again{{30, 3000}, 12 * kMiB};
    // Its parent is 30, the pid of the restarted program, and that link alone ties it to the
    // restart, since the executor does not name it.
    const Member a_again_worker{{31, 3100}, 4 * kMiB, 30};
    struct ActedCase {
        const char* name;
        ActionKind kind;
        std::vector<platform::ProcessIdentity> spawned;  // what the executor knew it started
        std::vector<Member> after;
        // The expected figure is 247 MiB in all rows: what a used, not the 512 MiB of the whole
        // group.
        std::optional<std::uint64_t> pre;
        std::optional<std::uint64_t> post;
        const char* summary;
        std::vector<platform::ProcessIdentity> started = {};  // as recorded; `spawned` when empty
    };
    // With workers, the figure is 12 + 4 = 16 MiB; b's 265 and its worker's 30 are left out, and
    // the mixed order of the members shows that position plays no part. In the start that handed
    // over, the executor names nothing, so the new program is found by comparison: b was in the
    // group before, {30, 3000} was not. Where the restarted program is named but not yet seen, b
    // is not taken in its place and the footprint stays absent.
    const ActedCase cases[] = {
        {"restart of a: a's figure, then a′'s", ActionKind::RestartApp, {a_again.process}, {a_again, b}, 247 * kMiB,
         12 * kMiB, "Footprint fell from 247.0 MB to 12.0 MB after Restart app."},
        {"the workers a′ started are a′'s, b's are not", ActionKind::RestartApp, {a_again.process},
         {b, a_again, b_worker, a_again_worker}, 247 * kMiB, 16 * kMiB,
         "Footprint fell from 247.0 MB to 16.0 MB after Restart app."},
        {"a start that handed over: what was not there before, not b", ActionKind::RestartApp, {}, {b, a_again},
         247 * kMiB, 12 * kMiB, "Footprint fell from 247.0 MB to 12.0 MB after Restart app.", {a_again.process}},
        {"a restarted program not seen yet", ActionKind::RestartApp, {a_again.process}, {b}, 247 * kMiB,
         std::nullopt, "Restart app cleared the observed process tree (247.0 MB); keep watching for relaunch."},
        {"force quit of a while b runs on", ActionKind::ForceTerminate, {}, {b}, 247 * kMiB, std::nullopt,
         "Force terminate cleared the observed process tree (247.0 MB); keep watching next samples."},
        {"recovery of a while b runs on", ActionKind::TryRecovery, {}, {b}, 247 * kMiB, std::nullopt,
         "Try recovery cleared the observed process tree (247.0 MB); keep watching next samples."},
        {"a stopped a still runs", ActionKind::TerminateGently, {}, {Member{a.process, 150 * kMiB}, b}, 247 * kMiB,
         150 * kMiB, "Footprint fell from 247.0 MB to 150.0 MB after Terminate gently."},
    };
    // One earlier state serves all rows, since they differ in the action and in what runs
    // afterwards.
    const AppGroup before = app_group({a, b});
    for (const ActedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ActionRecord record = new_action_record(before, c.kind, "r", true);
        // These kinds can end part of a group, so a new record must not claim that the whole group
        // was acted on.
        EXPECT_TRUE(record.acted_on.empty()) << "the executor says what it ended";
        // Narrows the action to a. Completion reads this list for the figure before and for what
        // still runs after.
        record.acted_on = {a.process};
        record.started = c.spawned;
        complete_action_record(record, std::vector{before}, PressureLevel::Normal, std::vector{app_group(c.after)},
                               PressureLevel::Normal);
        EXPECT_EQ(record.pre_footprint_bytes, c.pre);
        EXPECT_EQ(record.post_footprint_bytes, c.post);
        EXPECT_EQ(record.outcome_summary, c.summary);
        // A row that gives no list of its own expects the executor's list to come through
        // completion unchanged.
        EXPECT_EQ(record.started, c.started.empty() ? c.spawned : c.started);
    }

    // An action on the group as a whole acts on all it runs.
    ActionRecord capture = new_action_record(before, ActionKind::CaptureSnapshot, "capture snapshot", true);
    // Unlike the kinds above, a snapshot has its processes filled in when the record is made.
    EXPECT_EQ(capture.acted_on, before.identities);
    complete_action_record(capture, std::vector{before}, PressureLevel::Normal, std::vector{before},
                           PressureLevel::Normal);
    // Both programs count here: 247 + 265 = 512 MiB.
    EXPECT_EQ(capture.pre_footprint_bytes, 512 * kMiB);
}

// Covers the pid and the time that a new record takes, and the id that a feedback builds from the
// same clock.
TEST(ActionOutcome, RecordTakesLeadThenFirstPidAndTheClock) {
    // Holds the time fixed for the whole test, so that the timestamps and the id can be compared
    // with exact values.
    const clock::ScopedTestClock clock(1'700'000'000'123);
    AppGroup group;
    group.key = "k";
    // No lead is set and the pids are not in rising order, so 9 is taken as the first in the list
    // and not as the lowest.
    group.pids = {9, 8};
    EXPECT_EQ(new_action_record(group, ActionKind::TryRecovery, "r", true).pid, 9);
    group.pids.clear();
    const ActionRecord none = new_action_record(group, ActionKind::TryRecovery, "r", true);
    // With neither a lead nor pids the record holds no pid at all, and zero does not take its
    // place.
    EXPECT_EQ(none.pid, std::nullopt);
    EXPECT_EQ(none.timestamp_ms, 1'700'000'000'123);
    // The outcome stays unset until the record is completed, which is how a banner can tell the
    // two stages apart.
    EXPECT_FALSE(none.outcome_summary.has_value());

    const ActionFeedback feedback = make_action_feedback(ActionFeedbackKind::Warning, "T", "M");
    // The id is "feedback-" followed by the clock's milliseconds. The outer parentheses are needed
    // because the preprocessor would otherwise split the macro's arguments at the commas inside
    // the braces.
    EXPECT_EQ(feedback, (ActionFeedback{"feedback-1700000000123", "T", "M", 1'700'000'000'123, ActionFeedbackKind::Warning}));
}

}  // namespace
}  // namespace tembrix::actions
