// An ending that continued a program stopped with Ctrl-Z and stopped it again, since it did not
// end, says so at the end of its outcome, after whatever else the outcome tells (ended in part, not
// started again, the scope first).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/outcome.hpp"

// A namespace of its own: the test programs are built in unity batches.
namespace tembrix::actions::stopped_again_outcome {
namespace {

TEST(StoppedAgainOutcome, TheProcessesStoppedAgainEndTheOutcome) {
    struct Case {
        const char* name;
        ActionKind kind;
        std::string reason;
        std::string summary;
    };
    const std::string one = "python3, pid 42, was stopped (Ctrl-Z) and did not end; Tembrix stopped it again";
    const std::string two = "pids 41 and 42 were stopped (Ctrl-Z) and did not end; Tembrix stopped them again";
    const std::vector<Case> cases{
        {"a restart", ActionKind::RestartApp, "restart app; stopped again: " + one,
         "Restart app did not complete; Tembrix kept monitoring. " + one + "."},
        {"a restart that ended the program in part", ActionKind::RestartApp,
         "restart app: ended in part: pid 41 ended; pid 42 still runs; it was not started again; stopped again: " + one,
         "Restart app ended the program only in part: pid 41 ended; pid 42 still runs; it was not started again; "
         "Tembrix kept monitoring. " +
             one + "."},
        {"a recovery of two instances", ActionKind::TryRecovery,
         "attempt graceful recovery; stopped again: " + two + "; scope: 0 of 2 ended",
         "0 of 2 ended. Try recovery did not complete; Tembrix kept monitoring. " + two + "."},
        {"a wrap", ActionKind::CaptureStrongerEvidence,
         "wrap launch failed: target did not exit before relaunch; stopped again: " + one,
         "Capture stronger evidence did not complete; Tembrix kept monitoring. " + one + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppGroup target;
        target.key = "target.group";
        target.pids = {41, 42};
        ActionRecord record = new_action_record(target, c.kind, c.reason, false);
        complete_action_record(record, {}, PressureLevel::Normal, {}, PressureLevel::Normal);
        EXPECT_EQ(record.outcome_summary, c.summary);
        EXPECT_EQ(build_action_feedback("job.py", record).message, c.summary);
    }
}

}  // namespace
}  // namespace tembrix::actions::stopped_again_outcome
