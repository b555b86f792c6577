/*
 * Decides whether an automatic capture may go ahead by asking the store for up to two counts,
 * first the session's and then the group's, and comparing each with its cap in the budget. The
 * first cap reached ends the check. Nothing is recorded here, so a yes does not itself use up any
 * allowance.
 */
#include "artifacts/capture_limits.hpp"

#include "common/log.hpp"
#include "store/artifact_metadata.hpp"

namespace tembrix::artifacts {

bool auto_capture_allowed(Store& store, const std::optional<Uuid>& session_id, const std::string& group_key,
                          const StorageBudget& budget) {
    const auto log = log::logger("tembrix::artifacts");
    if (session_id) {
        const std::uint32_t count = count_auto_captures_for_session(store, *session_id);
        // Reaching the cap already refuses: with a cap of 3, counts 0 to 2 pass and 3 does not.
        if (count >= budget.max_auto_captures_per_session) {
            log->info("rate limit: session {} already has {} auto-captures (max {})",
                      session_id->to_string().substr(0, 8), count, budget.max_auto_captures_per_session);
            return false;
        }
    }
    // A sliding 24 hours, not a calendar day; the store takes the cutoff from its own clock read.
    const std::uint32_t count = count_auto_captures_today(store, group_key);
    if (count >= budget.max_auto_captures_per_process_per_day) {
        log->info("rate limit: {} already has {} auto-captures today (max {})", group_key, count,
                  budget.max_auto_captures_per_process_per_day);
        return false;
    }
    return true;
}

}  // namespace tembrix::artifacts
